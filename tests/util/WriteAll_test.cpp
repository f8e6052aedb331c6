/*
 * Checks that a write to a pipe either delivers all its bytes in order or fails with errno set,
 * and that a descriptor handle has one owner at a time. A reader thread drains the pipe while the
 * test writes, and closing the write end tells it to finish.
 */
#include "util/WriteAll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "util/FdHandle.h"

namespace {

// If pipe2 fails, both handles stay as constructed, which the tests check before relying on them.
struct Pipe {
    FdHandle readEnd, writeEnd;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
};

}  // namespace

TEST(WriteAll, LargeWriteToANonBlockingPipeArrivesWholeAndInOrder) {
    Pipe p;
    ASSERT_TRUE(p.writeEnd);
    // A full non-blocking pipe gives short writes and EAGAIN: both are continued.
    ASSERT_EQ(fcntl(p.writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
    std::string data(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 4096 makes neighbouring blocks differ, so
    // byte 0 is 0 and byte 4096 is 1. A lost or swapped block is then noticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string got;
    std::thread reader([&] {
        char buf[3000];
        ssize_t n;
        while ((n = read(p.readEnd.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(writeAll(p.writeEnd.get(), data));
    // Gives the reader its end of file; without it, read would block and the join would hang.
    p.writeEnd.reset();
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(WriteAll, PipeWithoutReaderFailsWithItsErrno) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // By default SIGPIPE would end the test process before EPIPE could be returned.
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    Pipe p;
    p.readEnd.reset();
    errno = 0;
    EXPECT_FALSE(writeAll(p.writeEnd.get(), std::string_view("x")));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(writeAll(p.writeEnd.get(), std::string_view()));  // nothing to write is no error
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(FdHandle, ClosesOnceAndMovesOwnership) {
    Pipe p;
    const int fd = p.readEnd.get();
    ASSERT_GE(fd, 0);
    FdHandle moved(std::move(p.readEnd));
    EXPECT_FALSE(p.readEnd);
    EXPECT_EQ(moved.get(), fd);
    FdHandle other;
    other = std::move(moved);
    EXPECT_EQ(other.get(), fd);
    other.reset();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed by the last owner
}
