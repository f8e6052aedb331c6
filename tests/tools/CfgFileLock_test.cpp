/*
 * Drives CfgFileLock on real files in a temporary directory made anew for each test, with a
 * capturing logger that shows why a lock was refused. The tests follow the lock file from acquire
 * to release, put entries in its place that must be refused, and unlink it while a waiter blocks
 * on it. In that last test plain flock calls play the competing holders, and the order of the
 * steps decides what gets tested.
 */
#include "sensors/veskCfgCmds/CfgFileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"
#include "tools/ToolTestSupport.h"
#include "util/DaemonUtil.h"

namespace {

// Works on the descriptor, so it still identifies a file whose name has been unlinked; 0 means
// fstat failed.
unsigned long inodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

class LockFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::vector<std::string> errors() const { return tooltest::loggedTexts(logger); }

    testsupport::TempDir dir{"cfglock"};
    // Initialised from dir, so it must stay declared after it.
    std::string path = dir.file("KelvoSensors.lck");
    CapturingLogger logger;
};

TEST_F(LockFile, CreatedPrivateAndGoneAfterRelease) {
    CfgFileLock lock;
    ASSERT_TRUE(lock.acquire(path, logger));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lock.release(logger);
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(errors().empty());
}

TEST_F(LockFile, RefusesALinkAFifoAndAnotherUsersFile) {
    ASSERT_TRUE(dir.write("target", "keep"));
    ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
    CfgFileLock viaLink;
    EXPECT_FALSE(viaLink.acquire(path, logger));
    // 40 is ELOOP on Linux, the error of the open itself; the FIFO and owner refusals below carry
    // 22 (EINVAL) and 1 (EPERM).
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open file for locking: Too many levels of symbolic links (40)"});
    EXPECT_EQ(testsupport::readText(dir.file("target")), "keep");
    unlink(path.c_str());

    logger.clear();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    CfgFileLock viaFifo;
    EXPECT_FALSE(viaFifo.acquire(path, logger));  // and does not hang
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open file for locking: not a regular file (22)"});
    unlink(path.c_str());

    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    logger.clear();
    ASSERT_TRUE(dir.write("KelvoSensors.lck", ""));
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    CfgFileLock foreign;
    EXPECT_FALSE(foreign.acquire(path, logger));
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open file for locking: owned by another user (1)"});
    // Releasing after a failed acquire must leave the file alone.
    foreign.release(logger);
    EXPECT_TRUE(fileExists(path));  // not ours to delete
}

// A run that waited on a lock file which the holder then deleted must not
// go on under that lock while a newer run holds the new file.
TEST_F(LockFile, ALockOnADeletedFileIsTakenAgainOnTheNewOne) {
    // A separate open() gives a separate flock owner, so this descriptor blocks the waiter even
    // though both are in one process.
    int first = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(first, 0);
    ASSERT_EQ(flock(first, LOCK_EX), 0);

    std::atomic<bool> acquired{false};
    CfgFileLock waiter;
    std::thread run([&] { acquired = waiter.acquire(path, logger); });
    // The waiter must already block on the first file before the unlink; otherwise it would open
    // the new file directly and never have to start again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tooltest::flockWaiterOn(inodeOf(first)); },
                                       std::chrono::seconds(10)));

    // The holder leaves and deletes its file; a newer run creates and locks another.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The first descriptor is still open, so its inode cannot be reused and the second file has a
    // different number.
    int second = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(second, 0);
    ASSERT_EQ(flock(second, LOCK_EX), 0);
    // Let go only after the second file is locked, or the waiter could take that one at once.
    flock(first, LOCK_UN);
    close(first);

    EXPECT_TRUE(testsupport::waitUntil([&] { return tooltest::flockWaiterOn(inodeOf(second)); },
                                       std::chrono::seconds(10)));
    EXPECT_FALSE(acquired);
    flock(second, LOCK_UN);
    run.join();
    EXPECT_TRUE(acquired);
    struct stat byName;
    ASSERT_EQ(stat(path.c_str(), &byName), 0);
    // The waiter locked the newer run's file rather than putting a third one in its place.
    EXPECT_EQ(byName.st_ino, inodeOf(second));
    waiter.release(logger);
    EXPECT_FALSE(fileExists(path));
    close(second);
}

}  // namespace
