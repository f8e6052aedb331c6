#ifndef KELVO_TESTS_TOOLS_TOOLTESTSUPPORT_H
#define KELVO_TESTS_TOOLS_TOOLTESTSUPPORT_H

#include <string>
#include <vector>

#include "support/fake/CapturingLogger.h"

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
