#ifndef KELVO_TESTS_TOOLS_TOOLTESTSUPPORT_H
#define KELVO_TESTS_TOOLS_TOOLTESTSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/fake/CapturingLogger.h"
#include "util/FdHandle.h"

namespace tooltest {

// A fixture of tests/fixtures/tools.
std::string fixture(const std::string& name);

// An argument vector for a main-like function; the strings live as long as
// the object. argv() may be reordered by the option parser.
class Args {
public:
    Args(std::initializer_list<std::string> words);
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// The fake service manager installed in dir as "systemctl": it records every
// call's arguments and exits with a chosen status.
class FakeServiceManager {
public:
    explicit FakeServiceManager(const std::string& dir);
    // Points the service helper of this process at dir.
    void useInProcess() const;
    // One entry per call: its arguments joined by blanks.
    std::vector<std::string> calls() const;
    void failWith(int exitCode) const;

private:
    std::string dir;
};

// Caps the size of files this process writes, while it lives, so a write
// fails (EFBIG) even for root; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();

private:
    unsigned long oldSoft, oldHard;
    void (*oldHandler)(int);
};

// Writes into path until the file system is full (at most 4 MiB): true when
// it is.
bool fillUp(const std::string& path);

// Runs check in a child process that has a small file system of its own
// (tmpfs of size, as "64k") mounted on dir, in a mount namespace of its own
// (and a user namespace where this user may not mount), so the mount goes
// with the child. What check returns comes back (it must not use the test
// macros). skipped is set, with an empty result, where no such mount can be
// made.
std::string onSmallDisk(const std::string& dir, const char* size, const std::function<std::string()>& check,
                        bool& skipped);

// A program started in dir and left to run, so that a test can signal it
// mid-run. In it every signal is at its default and none is blocked,
// whatever this process does with them; standard input and output are
// /dev/null, standard error is kept.
class RunningProgram {
public:
    // fileSizeLimit: the child's RLIMIT_FSIZE in bytes; none when negative.
    RunningProgram(const std::vector<std::string>& argv, const std::string& dir, long fileSizeLimit = -1);
    // Kills (SIGKILL) and reaps it when it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return child; }
    // Waits at most timeout for its end: its exit code (testsupport::exitCodeOf),
    // -1 when it had to be killed.
    int finish(std::chrono::milliseconds timeout);
    // What it wrote on standard error, once finished.
    const std::string& errors() const { return err; }

private:
    pid_t child = -1;
    FdHandle errorOutput;
    std::string err;
};

// A FIFO that a program under test opens and reads to the end to wait at
// some point of its run: once the program has opened it, the test knows
// where it waits; closing the FIFO's other end lets it go on.
class FifoGate {
public:
    explicit FifoGate(const std::string& path);
    bool ok() const { return made; }
    // Whether the program opened the FIFO within timeout (it waits there now).
    bool waitForProgram(std::chrono::milliseconds timeout);
    void release() { writer.reset(); }

private:
    std::string path;
    bool made = false;
    FdHandle writer;
};

// Whether some process waits for an flock on the file with this inode.
bool flockWaiterOn(unsigned long inode);

// The messages of console-logger lines ("<time> [Error  ]: message"); any
// other line as it stands.
std::vector<std::string> messageLines(const std::string& text);

// The texts of every line a logger caught, in order.
inline std::vector<std::string> loggedTexts(const CapturingLogger& logger) {
    std::vector<std::string> texts;
    for (const CapturingLogger::Line& line : logger.lines()) texts.push_back(line.text);
    return texts;
}

}  // namespace tooltest

#endif
