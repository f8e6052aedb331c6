/*
 * Checks two ways of opening a path: one that accepts regular files only, and one that also
 * accepts pipes. Both return an owning descriptor handle, empty on failure, with the reason in a
 * string; openRegularFile also leaves errno for the caller. Refusals are tried on a table of odd
 * files, under a time limit where an open could wait for a peer. Pipe contents are then read to
 * their end through readPipe, with a writer that arrives late or has already gone.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/OddFiles.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ODD_FILES;
using testsupport::OddFile;

// Only the outcome is kept: openAs closes the descriptor on return. The error number is 0 on
// success.
struct Opened {
    bool ok;
    int err;
    std::string why;
};

Opened openAs(const std::string& path, int flags) {
    std::string why;
    const FdHandle fd = openRegularFile(path, flags, why);
    // Braced initialisers run left to right, so errno is saved before the string is copied and
    // before the handle is destroyed; either could change it.
    return {static_cast<bool>(fd), fd ? 0 : errno, why};
}

// The ways the program opens its files: the configuration and meta files
// (read, links followed), the log (append, made when missing, no link) and
// the PID file (read and write, made when missing, no link).
struct Use {
    const char* what;
    int flags;
};
const Use USES[] = {
    {"read", O_RDONLY},
    {"append", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW},
    {"read and write", O_RDWR | O_CREAT | O_NOFOLLOW},
};

TEST(RegularFile, EveryOtherKindIsRefusedAtOnceAndNamed) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    for (const Use& use : USES) {
        for (const OddFile& odd : ODD_FILES) {
            SCOPED_TRACE(std::string(use.what) + ", " + odd.what);
            // The use and the entry's index in the table make the name unique, so each combination
            // starts from a path that does not exist yet.
            const std::string path = dir.file(std::string(use.what) + "-" + std::to_string(&odd - ODD_FILES));
            ASSERT_TRUE(odd.make(path)) << strerror(errno);
            bool timedOut = false;
            // A plain open of a FIFO waits for its other end. The limit turns such a wait into a
            // failed check instead of a hung run.
            const Opened got = testsupport::callWithin(5000ms, path, timedOut, [&] { return openAs(path, use.flags); });
            EXPECT_FALSE(timedOut) << "the open waited";
            EXPECT_FALSE(got.ok);
            // With O_NOFOLLOW the link itself is refused and named; without it the link is
            // followed and the kind of its target is reported. The same entry can therefore expect
            // ELOOP under "append" and another error under "read".
            const std::string kind = odd.link && (use.flags & O_NOFOLLOW) ? "a symbolic link" : odd.kind;
            EXPECT_EQ(got.why, "not a regular file (" + kind + ")");
            EXPECT_EQ(got.err, kind == "a directory" ? EISDIR : kind == "a symbolic link" ? ELOOP : EINVAL);
        }
    }
}

TEST(RegularFile, DevicesNamedDirectlyAreRefused) {
    for (const Use& use : USES) {
        SCOPED_TRACE(use.what);
        // Without O_CREAT the call can only open what is already there.
        const Opened got = openAs("/dev/zero", use.flags & ~O_CREAT);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.why, "not a regular file (a character device)");
        EXPECT_EQ(got.err, EINVAL);
    }
}

TEST(RegularFile, ARegularFileOpensBlockingAndCloseOnExec) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("plain", "text\n"));
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("link").c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        int flags;
    } cases[] = {
        {"existing, read", dir.file("plain"), O_RDONLY},
        {"through a link, read", dir.file("link"), O_RDONLY},
        {"made when missing", dir.file("made"), O_RDWR | O_CREAT | O_NOFOLLOW},
        {"append", dir.file("plain"), O_WRONLY | O_APPEND | O_NOFOLLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Success must clear the reason, so it starts with leftover text.
        std::string why = "stale";
        const FdHandle fd = openRegularFile(c.path, c.flags, why, 0640);
        ASSERT_TRUE(fd) << why;
        EXPECT_EQ(why, "");
        const int status = fcntl(fd.get(), F_GETFL);
        // The caller did not ask for non-blocking mode, so it must not remain on the descriptor,
        // where later reads and writes would meet it.
        EXPECT_EQ(status & O_NONBLOCK, 0);
        EXPECT_EQ(status & O_APPEND, c.flags & O_APPEND);
        // The access mode is a field and not a set of flags, and O_RDONLY is 0, so it has to be
        // compared through the mask.
        EXPECT_EQ(status & O_ACCMODE, c.flags & O_ACCMODE);
        EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("made").c_str(), &st), 0);
    // The mode argument applies only to the file the call creates. The umask still acts on it: 022
    // leaves 0640 whole, while 077 would leave 0600 and fail this check.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(RegularFile, OtherFailuresKeepTheSystemsReason) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    const Opened missing = openAs(dir.file("absent"), O_RDONLY);
    EXPECT_EQ(missing.err, ENOENT);
    EXPECT_EQ(missing.why, strerror(ENOENT));
    // O_CREAT makes the file but not its parent directory, so this is still ENOENT.
    const Opened noDir = openAs(dir.file("absent/x"), O_RDWR | O_CREAT);
    EXPECT_EQ(noDir.err, ENOENT);
}

// Reads a pipe opened by openRegularFileOrPipe to its end.
std::string readWholePipe(int fd) {
    std::string text;
    // Smaller than the 25 bytes the FIFO test sends, so that text cannot arrive in a single read.
    char buffer[16];
    ssize_t got;
    while ((got = readPipe(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    // Zero is the end of the data. A negative result becomes text that no test expects, so the
    // failed comparison prints the system's reason.
    return got == 0 ? text : "<read failed: " + std::string(strerror(errno)) + ">";
}

// A FIFO a tool's user names opens at once; the reads then wait for its
// writer, who comes after the reader is already waiting, and for each piece,
// up to the end.
TEST(RegularFileOrPipe, AFifoIsReadToItsEndOnceItsWriterCame) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir.file("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    bool isPipe = false;
    // No writer exists yet, so the open itself must not wait for one.
    const FdHandle fd = openRegularFileOrPipe(fifo, why, isPipe);
    ASSERT_TRUE(fd) << why;
    EXPECT_TRUE(isPipe);
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);

    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        const int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // the reader is there
        if (out < 0) return;
        // The empty piece writes no bytes, and the pauses leave the pipe dry while its writer is
        // still there. The reader must take neither for the end.
        for (const char* piece : {"first piece, ", "", "second piece"}) {
            if (write(out, piece, strlen(piece)) < 0) break;
            std::this_thread::sleep_for(50ms);
        }
        // Closing the only write end is what gives the reader its end of file.
        close(out);
    });
    bool timedOut = false;
    const std::string text = testsupport::callWithin(60000ms, fifo, timedOut, [&] { return readWholePipe(fd.get()); });
    writer.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(text, "first piece, second piece");
}

// /dev/stdin or a process substitution's /dev/fd/N over a pipe: what its
// writer left before it went is read, then the end.
TEST(RegularFileOrPipe, APipeNamedThroughItsDescriptorIsRead) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    FdHandle readEnd(ends[0]), writeEnd(ends[1]);
    // Ten bytes fit in the pipe's buffer, so the write completes although nobody is reading yet.
    ASSERT_EQ(write(writeEnd.get(), "piped text", 10), 10);
    // This process holds the only write end; if it stayed open, the read below would wait for more
    // data instead of reaching the end.
    writeEnd.reset();
    std::string why;
    bool isPipe = false;
    // The path names a descriptor of this process, so readEnd has to be open when the call is
    // made.
    const FdHandle fd = openRegularFileOrPipe("/dev/fd/" + std::to_string(readEnd.get()), why, isPipe);
    ASSERT_TRUE(fd) << why;
    EXPECT_TRUE(isPipe);
    EXPECT_EQ(readWholePipe(fd.get()), "piped text");
}

// Everything else stands as it does for openRegularFile: a regular file
// opens blocking and is no pipe; a device or a directory is refused at once.
TEST(RegularFileOrPipe, OtherKindsAreTakenOrRefusedAsForARegularFile) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("plain", "text\n"));
    std::string why;
    // Starts true so that the check below proves the call sets it to false for a regular file.
    bool isPipe = true;
    const FdHandle plain = openRegularFileOrPipe(dir.file("plain"), why, isPipe);
    ASSERT_TRUE(plain) << why;
    EXPECT_FALSE(isPipe);
    EXPECT_EQ(fcntl(plain.get(), F_GETFL) & O_NONBLOCK, 0);

    for (const OddFile& odd : ODD_FILES) {
        // Selected by kind, so an entry that is a link to a FIFO is skipped as well.
        if (std::string(odd.kind) == "a FIFO") continue;
        SCOPED_TRACE(odd.what);
        const std::string path = dir.file(std::string("odd-") + std::to_string(&odd - ODD_FILES));
        ASSERT_TRUE(odd.make(path)) << strerror(errno);
        const FdHandle fd = openRegularFileOrPipe(path, why, isPipe);
        EXPECT_FALSE(fd);
        // Links are followed here, so the reason names the target's kind and never a symbolic
        // link.
        EXPECT_EQ(why, "not a regular file (" + std::string(odd.kind) + ")");
    }
}

}  // namespace
