#ifndef KELVO_TESTS_SUPPORT_FAKEVESKCOMMANDS_H
#define KELVO_TESTS_SUPPORT_FAKEVESKCOMMANDS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A directory standing for the file system's command directory: the fake
// command script (tests/fakes/vesk_command.sh) linked under every command
// name. Tests give each command its reply and behaviour, and read back which
// commands ran with which arguments. The directory is created when missing;
// every file in it is removed on construction and destruction, so a fixed
// directory (the one compiled into the test builds of the proxies) starts
// clean for each test.
class FakeVeskCommands {
public:
    explicit FakeVeskCommands(std::string directory);
    ~FakeVeskCommands();
    FakeVeskCommands(const FakeVeskCommands&) = delete;
    FakeVeskCommands& operator=(const FakeVeskCommands&) = delete;

    // Every command name the proxies run.
    static const std::vector<std::string>& commandNames();
    // The fixture reply of tests/fixtures/vesk/commands/<file>.
    static std::string fixture(const std::string& file);

    bool ok() const { return ready; }
    const std::string& directory() const { return dir; }
    std::string path(const std::string& command) const { return dir + "/" + command; }

    // What the command prints on standard output, on standard error.
    bool setReply(const std::string& command, const std::string& bytes) const;
    bool setReplyFromFixture(const std::string& command, const std::string& file) const;
    bool setStderr(const std::string& command, const std::string& bytes) const;
    bool setExitStatus(const std::string& command, int status) const;
    // After its reply the command hangs (at most 60 s) or floods its output.
    bool setHang(const std::string& command) const;
    // The pid of the command's last run (kept by a run that hangs or floods),
    // once that run has written it; -1 before.
    pid_t lastPid(const std::string& command) const;
    // The pid of every command's last run, for the check that none is left.
    std::vector<pid_t> lastPids() const;
    bool setFlood(const std::string& command) const;
    // A moment after its reply the command prints bytes more.
    bool setTail(const std::string& command, const std::string& bytes) const;
    // After its reply the command copies its standard input to its output.
    bool setReadsInput(const std::string& command) const;
    // Replaces a command by a file that is not executable.
    bool makeNotExecutable(const std::string& command) const;

    // The arguments (argv[1] on) of the command's last run; empty when it
    // did not run. The fake cannot see argv[0].
    std::vector<std::string> lastArgs(const std::string& command) const;
    bool ran(const std::string& command) const;
    // Names of the commands run, in order.
    std::vector<std::string> calls() const;

private:
    void removeFiles() const;
    bool setFile(const std::string& name, const std::string& bytes) const;

    std::string dir;
    bool ready = false;
};

}  // namespace testsupport

#endif
