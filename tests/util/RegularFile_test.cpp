#include "util/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/OddFiles.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ODD_FILES;
using testsupport::OddFile;

struct Opened {
    bool ok;
    int err;
    std::string why;
};

Opened openAs(const std::string& path, int flags) {
    std::string why;
    const FdHandle fd = openRegularFile(path, flags, why);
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
            const std::string path = dir.file(std::string(use.what) + "-" + std::to_string(&odd - ODD_FILES));
            ASSERT_TRUE(odd.make(path)) << strerror(errno);
            bool timedOut = false;
            const Opened got = testsupport::callWithin(5000ms, path, timedOut, [&] { return openAs(path, use.flags); });
            EXPECT_FALSE(timedOut) << "the open waited";
            EXPECT_FALSE(got.ok);
            const std::string kind = odd.link && (use.flags & O_NOFOLLOW) ? "a symbolic link" : odd.kind;
            EXPECT_EQ(got.why, "not a regular file (" + kind + ")");
            EXPECT_EQ(got.err, kind == "a directory" ? EISDIR : kind == "a symbolic link" ? ELOOP : EINVAL);
        }
    }
}

TEST(RegularFile, DevicesNamedDirectlyAreRefused) {
    for (const Use& use : USES) {
        SCOPED_TRACE(use.what);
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
        std::string why = "stale";
        const FdHandle fd = openRegularFile(c.path, c.flags, why, 0640);
        ASSERT_TRUE(fd) << why;
        EXPECT_EQ(why, "");
        const int status = fcntl(fd.get(), F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0);
        EXPECT_EQ(status & O_APPEND, c.flags & O_APPEND);
        EXPECT_EQ(status & O_ACCMODE, c.flags & O_ACCMODE);
        EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(RegularFile, OtherFailuresKeepTheSystemsReason) {
    testsupport::TempDir dir("kelvo-regular");
    ASSERT_TRUE(dir.ok());
    const Opened missing = openAs(dir.file("absent"), O_RDONLY);
    EXPECT_EQ(missing.err, ENOENT);
    EXPECT_EQ(missing.why, strerror(ENOENT));
    const Opened noDir = openAs(dir.file("absent/x"), O_RDWR | O_CREAT);
    EXPECT_EQ(noDir.err, ENOENT);
}

}  // namespace
