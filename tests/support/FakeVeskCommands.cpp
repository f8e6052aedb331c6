/*
 * Controls a set of fake commands through files in one directory, where each command name is a
 * symlink to the same script. The setters write files named after the command plus a suffix such
 * as .reply or .exit, and the readers parse the .args, .pid and calls files found there. The
 * object itself keeps just the directory name and whether the setup worked, so settings and
 * results live on disk until removeFiles() clears them.
 */
#include "support/FakeVeskCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace testsupport {

namespace {

const std::string kScript = std::string(KELVO_SOURCE_DIR) + "/tests/fakes/vesk_command.sh";
// The final slash matters, because file names are appended directly.
const std::string kFixtures = testsupport::fixturePath("vesk/commands/");

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at index 1 so that
// the leading slash does not yield an empty name.
bool makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

FakeVeskCommands::FakeVeskCommands(std::string directory) : dir(std::move(directory)) {
    if (!makeDirectories(dir)) return;
    // Must come before the links are made, since symlink() fails when the name already exists.
    removeFiles();
    ready = true;
    for (const std::string& name : commandNames())
        if (::symlink(kScript.c_str(), path(name).c_str()) != 0) ready = false;
}

FakeVeskCommands::~FakeVeskCommands() { removeFiles(); }

// The constructor links exactly these names and lastPids() asks for exactly these, so a new
// command has to be added here.
const std::vector<std::string>& FakeVeskCommands::commandNames() {
    static const std::vector<std::string> names = {"kavcfgrquery", "zexstatus", "zexlsfileset", "zexlspool34",
                                                   "zexrepquota",  "zexdf",     "kavqos",       "zexlsqos"};
    return names;
}

std::string FakeVeskCommands::fixture(const std::string& file) { return readText(kFixtures + file); }

void FakeVeskCommands::removeFiles() const { removeFilesIn(dir); }

bool FakeVeskCommands::setFile(const std::string& name, const std::string& bytes) const {
    return writeFile(dir + "/" + name, bytes);
}

bool FakeVeskCommands::setReply(const std::string& command, const std::string& bytes) const {
    return setFile(command + ".reply", bytes);
}

// An unreadable fixture returns false and leaves the earlier reply in place.
bool FakeVeskCommands::setReplyFromFixture(const std::string& command, const std::string& file) const {
    std::string bytes;
    return readFile(kFixtures + file, bytes) && setReply(command, bytes);
}

bool FakeVeskCommands::setStderr(const std::string& command, const std::string& bytes) const {
    return setFile(command + ".stderr", bytes);
}

bool FakeVeskCommands::setExitStatus(const std::string& command, int status) const {
    return setFile(command + ".exit", std::to_string(status) + "\n");
}

// The file is empty, so its presence alone carries the setting; it lasts until removeFiles().
bool FakeVeskCommands::setHang(const std::string& command) const { return setFile(command + ".hang", ""); }

bool FakeVeskCommands::setFlood(const std::string& command) const { return setFile(command + ".flood", ""); }

bool FakeVeskCommands::setTail(const std::string& command, const std::string& bytes) const {
    return setFile(command + ".tail", bytes);
}

bool FakeVeskCommands::setReadsInput(const std::string& command) const { return setFile(command + ".stdin", ""); }

// The link has to go first: a write through it would land in the script that all the commands
// share.
bool FakeVeskCommands::makeNotExecutable(const std::string& command) const {
    ::unlink(path(command).c_str());
    return writeFile(path(command), "#!/bin/sh\necho never runs\n");  // written with mode 0600
}

std::vector<std::string> FakeVeskCommands::lastArgs(const std::string& command) const {
    return readLines(dir + "/" + command + ".args");
}

// Tests for the file rather than its content, because a run without arguments also leaves
// lastArgs() empty.
bool FakeVeskCommands::ran(const std::string& command) const {
    return ::access((dir + "/" + command + ".args").c_str(), F_OK) == 0;
}

std::vector<std::string> FakeVeskCommands::calls() const { return readLines(dir + "/calls"); }

pid_t FakeVeskCommands::lastPid(const std::string& command) const {
    const std::string text = readText(dir + "/" + command + ".pid");
    // Empty or non-numeric text gives 0, which becomes -1 below.
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Commands without a recorded pid are left out. A listed process may already have ended.
std::vector<pid_t> FakeVeskCommands::lastPids() const {
    std::vector<pid_t> pids;
    for (const std::string& name : commandNames())
        if (const pid_t pid = lastPid(name); pid > 0) pids.push_back(pid);
    return pids;
}

}  // namespace testsupport
