#include "sensors/veskCfgCmds/ConfigFileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "sensors/veskCfgCmds/OwnTemporaryFile.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/StopSignalHold.h"
#include "support/CaseName.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "tools/ToolTestSupport.h"
#include "util/CfgFileParser.h"
#include "util/FdHandle.h"
#include "util/WriteAll.h"

namespace {

// Restores the process's umask when it goes.
class Umask {
public:
    explicit Umask(mode_t mask) : old(umask(mask)) {}
    ~Umask() { umask(old); }

private:
    mode_t old;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, NewFileWithPlainPermissionsAndNoLeftovers) {
    testsupport::TempDir dir("replacefile");
    {
        Umask mask(022);
        ASSERT_TRUE(replaceFile(dir.file("cfg"), "new text\n"));
    }
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "new text\n");
    EXPECT_EQ(modeOf(dir.file("cfg")), 0644u);
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"cfg"});
}

TEST(ReplaceFile, KeepsTheOldModeWhateverTheUmask) {
    const struct {
        mode_t oldMode;
        mode_t mask;
    } cases[] = {{0600, 022}, {0640, 022}, {0755, 022}, {0640, 077}, {0664, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "old " << c.oldMode << " umask " << c.mask);
        testsupport::TempDir dir("replacefile");
        ASSERT_TRUE(dir.write("cfg", "old"));
        ASSERT_EQ(chmod(dir.file("cfg").c_str(), c.oldMode), 0);
        {
            Umask mask(c.mask);
            ASSERT_TRUE(replaceFile(dir.file("cfg"), "new"));
        }
        EXPECT_EQ(testsupport::readText(dir.file("cfg")), "new");
        EXPECT_EQ(modeOf(dir.file("cfg")), c.oldMode);
        EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"cfg"});
    }
}

TEST(ReplaceFile, KeepsTheOldOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    testsupport::TempDir dir("replacefile");
    ASSERT_TRUE(dir.write("cfg", "old"));
    ASSERT_EQ(chown(dir.file("cfg").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(dir.file("cfg").c_str(), 0640), 0);
    ASSERT_TRUE(replaceFile(dir.file("cfg"), "new"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

std::string linkText(const std::string& path) {
    char buf[256];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

TEST(ReplaceFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    testsupport::TempDir dir("replacefile");
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("real/cfg", "old"));
    ASSERT_EQ(chmod(dir.file("real/cfg").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/cfg", dir.file("cfg").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("cfg").c_str(), dir.file("chain").c_str()), 0);  // absolute, to the link above
    ASSERT_EQ(symlink("real/fresh", dir.file("dangling").c_str()), 0);

    ASSERT_TRUE(replaceFile(dir.file("cfg"), "first"));
    EXPECT_EQ(linkText(dir.file("cfg")), "real/cfg");
    EXPECT_EQ(testsupport::readText(dir.file("real/cfg")), "first");
    EXPECT_EQ(modeOf(dir.file("real/cfg")), 0640u);

    ASSERT_TRUE(replaceFile(dir.file("chain"), "second"));
    EXPECT_EQ(linkText(dir.file("chain")), dir.file("cfg"));
    EXPECT_EQ(linkText(dir.file("cfg")), "real/cfg");
    EXPECT_EQ(testsupport::readText(dir.file("real/cfg")), "second");

    // A write through a dangling link creates the file it names.
    ASSERT_TRUE(replaceFile(dir.file("dangling"), "third"));
    EXPECT_EQ(linkText(dir.file("dangling")), "real/fresh");
    EXPECT_EQ(testsupport::readText(dir.file("real/fresh")), "third");

    EXPECT_EQ(testsupport::listDir(dir.path()), (std::vector<std::string>{"cfg", "chain", "dangling", "real"}));
    EXPECT_EQ(testsupport::listDir(dir.file("real")), (std::vector<std::string>{"cfg", "fresh"}));

    // Links in a loop lead to no file: nothing is written.
    ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_FALSE(replaceFile(dir.file("loop-a"), "x"));
    EXPECT_EQ(testsupport::listDir(dir.path()).size(), 6u);
}

// Whether the file is replaced by a new one or written where it is (a
// second name), a write that cannot finish leaves the old text on every name
// and says why.
TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWhole) {
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "hard link" : "one name");
        testsupport::TempDir dir("replacefile");
        ASSERT_TRUE(dir.write("cfg", "old"));
        if (secondName) {
            ASSERT_EQ(link(dir.file("cfg").c_str(), dir.file("other").c_str()), 0);
        }
        bool ok;
        std::string problem;
        {
            tooltest::FileSizeLimit limit(10);
            ok = replaceFile(dir.file("cfg"), std::string(4096, 'x'), &problem);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(problem, "File too large");
        EXPECT_EQ(testsupport::readText(dir.file("cfg")), "old");
        if (secondName) {
            EXPECT_EQ(testsupport::readText(dir.file("other")), "old");
        }
        const std::vector<std::string> names = secondName ? std::vector<std::string>{"cfg", "other"}
                                                          : std::vector<std::string>{"cfg"};
        EXPECT_EQ(testsupport::listDir(dir.path()), names);
    }
    testsupport::TempDir dir("replacefile");
    std::string problem;
    EXPECT_FALSE(replaceFile(dir.file("missing-dir/cfg"), "x", &problem));
    EXPECT_EQ(problem, "No such file or directory");
}

// What the pause inside a write does: raise a signal there, or look at the
// file through its second name.
int signalInsideTheWrite = 0;
std::string fileSeenAtThePause;
std::string secondNameToRead;

void atThePause() {
    if (signalInsideTheWrite != 0) raise(signalInsideTheWrite);
    if (!secondNameToRead.empty()) fileSeenAtThePause = testsupport::readText(secondNameToRead);
}

// Sets the pause for one write and clears it again.
class PauseInsideTheWrite {
public:
    PauseInsideTheWrite(int sig, const std::string& nameToRead) {
        signalInsideTheWrite = sig;
        secondNameToRead = nameToRead;
        fileSeenAtThePause = "<no pause>";
        setReplaceFilePause(atThePause);
    }
    ~PauseInsideTheWrite() {
        setReplaceFilePause(nullptr);
        signalInsideTheWrite = 0;
        secondNameToRead.clear();
    }
};

// A signal held meanwhile (as telvarctl holds them to the end of its run)
// stops a write whose text is not yet in place, with the old file whole and
// no temporary file; one that comes once a write in place has begun lets it
// finish. Either way the signal stays pending for the caller.
TEST(ReplaceFile, AHeldStopSignalUndoesOnlyAWriteNotYetInPlace) {
    const struct {
        const char* name;
        bool secondName;
        bool pendingBefore;  // else raised at the pause inside the write
        bool written;
    } cases[] = {
        {"one name, inside the write", false, false, false},
        {"one name, before the write", false, true, false},
        {"second name, inside the write", true, false, true},
        {"second name, before the write", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("replacefile");
        ASSERT_TRUE(dir.write("cfg", "old text\n"));
        std::vector<std::string> names = {"cfg"};
        if (c.secondName) {
            ASSERT_EQ(link(dir.file("cfg").c_str(), dir.file("other").c_str()), 0);
            names.push_back("other");
        }
        bool ok;
        int err;
        int taken;
        std::string problem;
        {
            const StopSignalHold wholeRun;
            if (c.pendingBefore) raise(SIGUSR1);
            const PauseInsideTheWrite pause(c.pendingBefore ? 0 : SIGUSR1, "");
            ok = replaceFile(dir.file("cfg"), "a longer new text\n", &problem);
            err = errno;
            taken = StopSignalHold::takePending();
        }
        EXPECT_EQ(taken, SIGUSR1);
        EXPECT_EQ(ok, c.written);
        const std::string expected = c.written ? "a longer new text\n" : "old text\n";
        for (const std::string& name : names) EXPECT_EQ(testsupport::readText(dir.file(name)), expected) << name;
        if (!c.written) {
            EXPECT_EQ(err, EINTR);
            EXPECT_EQ(problem, strerror(EINTR));
        }
        EXPECT_EQ(testsupport::listDir(dir.path()), names);
    }
}

// A file system without fallocate, while the object lives (when on).
class NoReservation {
public:
    explicit NoReservation(bool on) {
        if (on) setReserveRoom(unsupported);
    }
    ~NoReservation() { setReserveRoom(nullptr); }

private:
    static int unsupported(int, off_t) {
        errno = EOPNOTSUPP;
        return -1;
    }
};

Cfg::ParamValStore parsed(const std::string& text) {
    Cfg::SensorDefaultConfig::init_static();
    Cfg::ParamValStore store;
    std::istringstream in(text);
    Cfg::CfgFileParser parser;
    EXPECT_TRUE(parser.parse(in, store, Cfg::SensorDefaultConfig::get_KelvoSensorsDefinition())) << text;
    return store;
}

// A file written in place (it has a second name) holds a whole
// configuration from the end of the write to the cut: a shorter new text is
// filled up to the old length with a comment until then.
TEST(ReplaceFile, AShorterTextWrittenInPlaceIsFilledWithACommentUntilTheCut) {
    const std::string longOld = "colRedundancy = 1\nhostname = \"an-old-host\"\n";
    const std::string shortNew = "colRedundancy = 2\n";
    const struct {
        const char* name;
        std::string old;
        std::string text;
        std::string atThePause;
        unsigned long sizeLimit;  // 0: none
        bool canReserve = true;   // else the file system has no fallocate
    } cases[] = {
        {"shorter", longOld, shortNew, shortNew + "\n" + std::string(longOld.size() - shortNew.size() - 1, '#'), 0},
        {"one byte shorter", shortNew + " ", shortNew, shortNew + "\n", 0},
        {"same length", "colRedundancy = 3\n", shortNew, shortNew, 0},
        {"longer", shortNew, longOld, longOld, 0},
        {"shorter, without fallocate", longOld, shortNew,
         shortNew + "\n" + std::string(longOld.size() - shortNew.size() - 1, '#'), 0, false},
        {"longer, without fallocate", shortNew, longOld, longOld, 0, false},
        // No room for the filling under the limit: the text goes in bare.
        {"shorter, size limit below the old length", longOld, shortNew, shortNew + longOld.substr(shortNew.size()),
         longOld.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("replacefile");
        ASSERT_TRUE(dir.write("cfg", c.old));
        ASSERT_EQ(link(dir.file("cfg").c_str(), dir.file("other").c_str()), 0);
        bool ok;
        {
            const PauseInsideTheWrite pause(0, dir.file("other"));
            const NoReservation noFallocate(!c.canReserve);
            std::unique_ptr<tooltest::FileSizeLimit> limit;
            if (c.sizeLimit != 0) limit.reset(new tooltest::FileSizeLimit(c.sizeLimit));
            ok = replaceFile(dir.file("cfg"), c.text);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(fileSeenAtThePause, c.atThePause);
        if (c.sizeLimit == 0) {
            EXPECT_TRUE(parsed(fileSeenAtThePause) == parsed(c.text));
        }
        EXPECT_EQ(testsupport::readText(dir.file("cfg")), c.text);
        EXPECT_EQ(testsupport::readText(dir.file("other")), c.text);
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// On a full disk, a file written in place (it has a second name) keeps its
// old text on both names, whether the file system can reserve room or not
// (the new text, longer than a page, needs more room than the old one).
TEST(ReplaceFile, AWriteInPlaceOnAFullDiskLeavesTheOldTextWhole) {
    const std::string old = "colRedundancy = 1\n";
    std::string longer = "colRedundancy = 2\n";
    while (longer.size() < 3 * 4096) longer += "# a comment that makes the text longer than a page\n";
    for (const bool canReserve : {true, false}) {
        SCOPED_TRACE(canReserve ? "with fallocate" : "without fallocate");
        testsupport::TempDir dir("replacefile-full");
        bool skipped = false;
        const std::string seen = tooltest::onSmallDisk(
            dir.path(), "64k",
            [&] {
                const NoReservation noFallocate(!canReserve);
                if (!dir.write("cfg", old) || link(dir.file("cfg").c_str(), dir.file("other").c_str()) != 0 ||
                    !tooltest::fillUp(dir.file("pad"))) {
                    return std::string("setup failed: ") + strerror(errno);
                }
                std::string problem;
                const bool ok = replaceFile(dir.file("cfg"), longer, &problem);
                const auto textOf = [&](const std::string& name) {
                    const std::string text = testsupport::readText(dir.file(name));
                    return text == old ? std::string("the old text") : std::to_string(text.size()) + " other bytes";
                };
                return std::string(ok ? "written" : "failed") + "; " + problem + "; cfg: " + textOf("cfg") +
                       "; other: " + textOf("other") + "; names: " + joined(testsupport::listDir(dir.path()));
            },
            skipped);
        if (skipped) GTEST_SKIP() << "no file system of its own can be mounted here";
        EXPECT_EQ(seen, "failed; No space left on device; cfg: the old text; other: the old text; names: cfg other pad");
    }
}

// A writer of directory/fileName in a process of its own, with its temporary
// file made: killed inside its write (gone at once, its lock with it), or
// still writing while the object lives.
class WriterProcess {
public:
    WriterProcess(const std::string& directory, bool staysAlive, const std::string& fileName = "node.cfg") {
        int report[2], hold[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        FdHandle reportRead(report[0]), reportWrite(report[1]), holdRead(hold[0]);
        release.reset(hold[1]);
        pid = fork();
        if (pid == 0) {
            reportRead.reset();
            release.reset();
            OwnTemporaryFile temporary;
            if (!temporary.create(directory, fileName) || !writeAll(temporary.fd(), "partial") ||
                !writeAll(reportWrite.get(), temporary.path())) {
                _exit(1);
            }
            reportWrite.reset();
            char byte;
            while (staysAlive && read(holdRead.get(), &byte, 1) != 0) {
            }
            _exit(0);
        }
        reportWrite.reset();
        holdRead.reset();
        char buffer[4096];
        ssize_t got;
        while ((got = read(reportRead.get(), buffer, sizeof buffer)) > 0) path.append(buffer, static_cast<size_t>(got));
        if (!staysAlive) finish();
    }
    ~WriterProcess() { finish(); }
    // The path of its temporary file; empty when it could not make one.
    std::string path;

private:
    void finish() {
        release.reset();
        if (pid > 0) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
    }
    pid_t pid = -1;
    FdHandle release;  // its end lets the writer go
};

const std::string OWN_NAME = ".node.cfg.telvarctl-";

// Makes a file of telvarctl's name under path.
bool ownNameFile(const std::string& path, mode_t mode) {
    return testsupport::writeFile(path, "partial") && chmod(path.c_str(), mode) == 0;
}

struct StaleCase {
    const char* what;
    bool goes;
    // Puts the entry into the folder real (beside real/node.cfg) and gives
    // its name; a writer, when it needs one, is kept in writer.
    std::string (*make)(const std::string& real, std::unique_ptr<WriterProcess>& writer);
};

std::string plainFile(const std::string& real, const std::string& name) {
    return testsupport::writeFile(real + "/" + name, "keep") ? name : "";
}

// The name of the temporary file a writer started in real made.
std::string writersFile(const std::string& real, std::unique_ptr<WriterProcess>& writer, bool staysAlive) {
    writer.reset(new WriterProcess(real, staysAlive));
    return writer->path.empty() ? std::string() : writer->path.substr(real.size() + 1);
}

const StaleCase STALE_CASES[] = {
    {"left by a writer that was killed", true,
     [](const std::string& real, std::unique_ptr<WriterProcess>& writer) { return writersFile(real, writer, false); }},
    {"of its name, unlocked", true,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return ownNameFile(real + "/" + OWN_NAME + "Ab3dE9", 0600) ? OWN_NAME + "Ab3dE9" : "";
     }},
    {"held by a live writer in another process", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>& writer) { return writersFile(real, writer, true); }},
    {"a second name of a file", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         const std::string name = OWN_NAME + "Link01";
         return ownNameFile(real + "/" + name, 0600) && link((real + "/" + name).c_str(), (real + "/saved").c_str()) == 0
                    ? name
                    : "";
     }},
    {"setuid", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return ownNameFile(real + "/" + OWN_NAME + "SetUid", 04755) ? OWN_NAME + "SetUid" : "";
     }},
    {"setgid", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return ownNameFile(real + "/" + OWN_NAME + "SetGid", 02755) ? OWN_NAME + "SetGid" : "";
     }},
    {"another user's", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         const passwd* nobody = getpwnam("nobody");
         const std::string path = real + "/" + OWN_NAME + "Others";
         return nobody != nullptr && geteuid() == 0 && ownNameFile(path, 0600) &&
                        chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0
                    ? OWN_NAME + "Others"
                    : "";
     }},
    {"a link to a stale file", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return ownNameFile(real + "/victim", 0600) && symlink("victim", (real + "/" + OWN_NAME + "Linked").c_str()) == 0
                    ? OWN_NAME + "Linked"
                    : "";
     }},
    {"a directory", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return mkdir((real + "/" + OWN_NAME + "Direct").c_str(), 0700) == 0 ? OWN_NAME + "Direct" : "";
     }},
    {"a FIFO", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return mkfifo((real + "/" + OWN_NAME + "NoPeer").c_str(), 0600) == 0 ? OWN_NAME + "NoPeer" : "";
     }},
    {"the name an earlier version gave", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, "node.cfg.tmpAb3dE9"); }},
    {"another program's backup", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, "node.cfg.tmpbackup"); }},
    {"another program's copy", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, "node.cfg.tmpcopy01"); }},
    {"five random characters", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, OWN_NAME + "ABCDE"); }},
    {"seven random characters", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, OWN_NAME + "ABCDEFG"); }},
    {"not a letter or digit", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) { return plainFile(real, OWN_NAME + "AB-DEF"); }},
    {"without the leading dot", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return plainFile(real, "node.cfg.telvarctl-ABCDEF");
     }},
    {"another file's", false,
     [](const std::string& real, std::unique_ptr<WriterProcess>&) {
         return plainFile(real, ".other.cfg.telvarctl-ABCDEF");
     }},
};

class RemoveStaleTemporaryFilesTable : public ::testing::TestWithParam<StaleCase> {};

// The configuration is reached through a link (real/node.cfg by cfg): the
// clean-up looks beside the file it leads to and removes only a temporary
// file of its own that a writer left when it was killed, and says which.
TEST_P(RemoveStaleTemporaryFilesTable, OnlyItsOwnStaleTemporaryFileGoes) {
    const StaleCase& c = GetParam();
    testsupport::TempDir dir("replacefile-stale");
    const std::string real = dir.file("real");
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("real/node.cfg", "old"));
    ASSERT_EQ(symlink("real/node.cfg", dir.file("cfg").c_str()), 0);
    ASSERT_TRUE(dir.write(".cfg.telvarctl-ABCDEF", "named after the link"));
    std::unique_ptr<WriterProcess> writer;
    const std::string entry = c.make(real, writer);
    if (entry.empty() && std::string(c.what) == "another user's") GTEST_SKIP() << "needs root and user nobody";
    ASSERT_FALSE(entry.empty()) << strerror(errno);
    const std::vector<std::string> before = testsupport::listDir(real);

    bool timedOut = false;
    const std::vector<std::string> removed = testsupport::callWithin(
        std::chrono::seconds(10), real + "/" + entry, timedOut, [&] { return removeStaleTemporaryFiles(dir.file("cfg")); });
    EXPECT_FALSE(timedOut);

    std::vector<std::string> expected = before;
    if (c.goes) expected.erase(std::find(expected.begin(), expected.end(), entry));
    EXPECT_EQ(testsupport::listDir(real), expected);
    EXPECT_EQ(removed, c.goes ? std::vector<std::string>{real + "/" + entry} : std::vector<std::string>{});
    EXPECT_EQ(testsupport::readText(dir.file("real/node.cfg")), "old");
    std::string text;
    EXPECT_TRUE(testsupport::readFile(dir.file(".cfg.telvarctl-ABCDEF"), text));
}

INSTANTIATE_TEST_SUITE_P(Entries, RemoveStaleTemporaryFilesTable, ::testing::ValuesIn(STALE_CASES),
                         testsupport::NameFromWhat());

TEST(RemoveStaleTemporaryFiles, AMissingFolderRemovesNothing) {
    testsupport::TempDir dir("replacefile-stale");
    EXPECT_TRUE(removeStaleTemporaryFiles(dir.file("missing-dir/cfg")).empty());
}

// Two writers with no lock between them (runs that use different lock
// files): the clean-up of one leaves the other's file in flight, which it
// then puts in place.
TEST(RemoveStaleTemporaryFiles, AWriterInFlightKeepsItsFileBesideAnotherWriter) {
    testsupport::TempDir dir("replacefile-stale");
    ASSERT_TRUE(dir.write("node.cfg", "old"));
    WriterProcess inFlight(dir.path(), true);
    ASSERT_FALSE(inFlight.path.empty());
    EXPECT_TRUE(removeStaleTemporaryFiles(dir.file("node.cfg")).empty());
    ASSERT_TRUE(replaceFile(dir.file("node.cfg"), "this writer's\n"));
    EXPECT_EQ(rename(inFlight.path.c_str(), dir.file("node.cfg").c_str()), 0) << strerror(errno);
    EXPECT_EQ(testsupport::readText(dir.file("node.cfg")), "partial");
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"node.cfg"});
}

// A program that writes a message into a FIFO: it waits in open() until a
// reader comes.
class WaitingFifoWriter {
public:
    static constexpr const char* MESSAGE = "a message for the FIFO's reader\n";

    explicit WaitingFifoWriter(std::string fifo) : path(std::move(fifo)), thread([this] { run(); }) {}
    ~WaitingFifoWriter() {
        if (!opened()) FdHandle(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        thread.join();
    }
    bool opened() const { return openReturned.load(); }
    // Opens the FIFO to read, which lets the writer go, and reads what it
    // writes, up to its end (5 s at most).
    std::string letGoAndRead() {
        const FdHandle reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::string text;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd ready = {reader.get(), POLLIN, 0};
            if (!reader || left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            const ssize_t got = read(reader.get(), buffer, sizeof buffer);
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
            if (got == 0 || (got < 0 && errno != EAGAIN)) break;
        }
        return text;
    }

private:
    void run() {
        // A reader gone before the write: EPIPE, not the end of the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const FdHandle writer(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        openReturned = true;
        if (writer) writeAll(writer.get(), MESSAGE);
    }

    const std::string path;
    std::atomic<bool> openReturned{false};
    std::thread thread;
};

// A FIFO of the temporary files' name, a writer waiting to open it: the
// clean-up must not be the reader that lets it go, or its message is lost.
TEST(RemoveStaleTemporaryFiles, AFifoOfItsNameIsNeverOpened) {
    testsupport::TempDir dir("replacefile-stale");
    ASSERT_TRUE(dir.write("node.cfg", "old"));
    const std::string fifo = dir.file(OWN_NAME + "Ab3dE9");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WaitingFifoWriter writer(fifo);
    // The writer is in its open(), or about to be: either way it must not
    // get past it now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(removeStaleTemporaryFiles(dir.file("node.cfg")).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(writer.opened()) << "the clean-up opened the FIFO";
    EXPECT_EQ(writer.letGoAndRead(), WaitingFifoWriter::MESSAGE);
}

// Names up to the longest the file system takes, also cut inside a
// character, reached directly or through a link: the write goes through a
// temporary file of the tool's form that fits, and the clean-up knows such a
// file left by a killed writer as its own.
TEST(ReplaceFile, ANameAsLongAsTheFileSystemTakesIsWritten) {
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"237 bytes", std::string(237, 'n')},
        {"238 bytes", std::string(238, 'n')},
        {"246 bytes", std::string(246, 'n')},
        {"255 bytes", std::string(255, 'n')},
        {"255 bytes of two-byte characters and one more", [] {
             std::string name;
             while (name.size() < 254) name += "\xc3\xa9";
             return name + "x";
         }()},
    };
    for (const auto& c : cases) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (throughLink ? ", through a link" : ""));
            testsupport::TempDir dir("replacefile-long");
            ASSERT_TRUE(dir.write(c.name, "old"));
            if (throughLink) {
                ASSERT_EQ(symlink(c.name.c_str(), dir.file("cfg").c_str()), 0);
            }
            const std::string path = dir.file(throughLink ? "cfg" : c.name);
            std::string problem;
            EXPECT_TRUE(replaceFile(path, "new", &problem)) << problem;
            EXPECT_EQ(testsupport::readText(dir.file(c.name)), "new");
            const std::vector<std::string> names = testsupport::listDir(dir.path());
            EXPECT_EQ(names.size(), throughLink ? 2u : 1u);

            WriterProcess killed(dir.path(), false, c.name);
            ASSERT_FALSE(killed.path.empty()) << "no temporary file made";
            const std::string left = killed.path.substr(dir.path().size() + 1);
            EXPECT_LE(left.size(), 255u);
            EXPECT_EQ(left.find(".telvarctl-"), left.size() - 17) << left;
            EXPECT_EQ(removeStaleTemporaryFiles(path), std::vector<std::string>{killed.path});
            EXPECT_EQ(testsupport::listDir(dir.path()), names);
        }
    }
}

TEST(WriteConfigFile, RefusesValuesThatWouldNotReadBack) {
    testsupport::TempDir dir("replacefile");
    ASSERT_TRUE(dir.write("cfg", "old"));
    Cfg::ParamValStore store;
    store.putStr("hostname", "a\"b");
    std::string problem;
    EXPECT_FALSE(writeConfigFile(dir.file("cfg"), store, &problem));
    EXPECT_EQ(problem, "\"hostname\" holds a double quote");
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "old");

    store.putStr("hostname", "node1");
    EXPECT_TRUE(writeConfigFile(dir.file("cfg"), store));
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "hostname = \"node1\"\n");
}

}  // namespace
