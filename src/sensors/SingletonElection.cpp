#include "sensors/SingletonElection.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Logger.h"
#include "util/string_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The node data file's first line is short; more is not a node record.
constexpr size_t MAX_NODE_DATA_LINE = 64 * 1024;
// A killed program normally ends at once; never wait longer than this.
constexpr std::chrono::seconds KILL_GRACE{2};

// A descriptor that becomes readable when the process ends; -1 when the
// process is gone already or the kernel lacks the call.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int millisUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

// Starts argv[0] in its own process group with both output streams on
// outFd, every signal at its default and none blocked (the daemon blocks and
// ignores some). -1 when it cannot be started.
pid_t spawnJoined(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    pid_t pid = -1;
    bool ready = posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                 posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                 posix_spawnattr_setpgroup(&attr, 0) == 0 &&
                 posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETPGROUP) == 0;
    if (ready && posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits (bounded) until the child has ended and reaps it. With SIGCHLD
// ignored the system reaps it and waitpid reports ECHILD, which is fine.
void reap(pid_t pid, int pidfd, Clock::time_point deadline) {
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        while (poll(&p, 1, millisUntil(deadline)) < 0 && errno == EINTR) {
        }
    }
    while (waitpid(pid, nullptr, pidfd >= 0 ? WNOHANG : 0) < 0 && errno == EINTR) {
    }
}

std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

// The first line of a file (without its line end); false when it cannot be opened.
bool readFirstLine(const std::string& path, std::string& line) {
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    line.clear();
    int c;
    while (line.size() < MAX_NODE_DATA_LINE && (c = fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    fclose(f);
    return true;
}

}  // namespace

SingletonElectionSettings& SingletonElection::processSettings() {
    static SingletonElectionSettings settings;
    return settings;
}

SingletonElection::SingletonElection(Logger& logger, const SingletonElectionSettings& s)
    : log(logger), settings(s) {}

bool SingletonElection::isSingletonRestrict(const std::string& restrict) {
    return restrict.size() >= 2 && restrict.compare(0, Cfg::SENSRESTRICTSINGLEPRE.size(), Cfg::SENSRESTRICTSINGLEPRE) == 0;
}

bool SingletonElection::parseReply(const std::string& reply, std::string& node) {
    static const std::string prefix = "vget:";
    if (reply.compare(0, prefix.size(), prefix) != 0) return false;
    std::vector<std::string> fields;
    split(reply, ":", std::back_inserter(fields), 0);
    if (fields.size() < 3) return false;
    node = fields[2];
    return true;
}

std::string::size_type SingletonElection::findFramedName(const std::string& line, const std::string& name) {
    return line.find(":" + name + ":");
}

SingletonElection::RunResult SingletonElection::runProgram(const std::vector<std::string>& argv,
                                                           std::chrono::milliseconds timeLimit, size_t outputCap,
                                                           std::string& output) {
    output.clear();
    if (argv.empty()) return RunResult::StartFailed;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return RunResult::StartFailed;
    pid_t pid = spawnJoined(argv, fds[1]);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return RunResult::StartFailed;
    }
    // Tells when the program has ended without depending on SIGCHLD.
    int pidfd = openPidfd(pid);
    const Clock::time_point deadline = Clock::now() + timeLimit;
    RunResult result = RunResult::Ok;
    bool outputClosed = false;
    bool ended = pidfd < 0;
    char buf[4096];
    while (result == RunResult::Ok && !(outputClosed && ended)) {
        struct pollfd p[2];
        nfds_t n = 0;
        if (!outputClosed) p[n++] = {fds[0], POLLIN, 0};
        if (!ended) p[n++] = {pidfd, POLLIN, 0};
        int ready = poll(p, n, millisUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            result = RunResult::TimedOut;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (p[i].revents == 0) continue;
            if (p[i].fd == pidfd) {
                ended = true;
                continue;
            }
            ssize_t got = read(fds[0], buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                outputClosed = true;
                continue;
            }
            output.append(buf, static_cast<size_t>(got));
            if (output.size() > outputCap) {
                output.resize(outputCap);
                result = RunResult::TooLong;
            }
        }
    }
    close(fds[0]);
    if (result != RunResult::Ok) {
        // The program leads its own group, so whatever it started goes too.
        kill(-pid, SIGKILL);
        reap(pid, pidfd, Clock::now() + KILL_GRACE);
    } else {
        reap(pid, pidfd, deadline);
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

bool SingletonElection::switchOff(const std::string& name) {
    log.logInfo("Sensor %s disabled: reporting period is 0", name.c_str());
    return false;
}

bool SingletonElection::queryElectedNode(const std::string& name, const std::string& variable,
                                         std::string& elected) {
    const std::vector<std::string> argv = {settings.repositoryProgram, "vget", variable};
    const std::string command = commandText(argv);
    const char* n = name.c_str();
    log.logDebug("Sensor %s singleton query command is: %s", n, command.c_str());
    std::string output;
    RunResult run = runProgram(argv, settings.timeLimit, settings.outputCap, output);
    std::string reply = trim(output);
    switch (run) {
    case RunResult::StartFailed:
        log.logError("Sensor %s failed to run singleton query command: %s", n, command.c_str());
        return false;
    case RunResult::TimedOut:
        log.logError("Sensor %s singleton query command did not end within %lld ms and was killed: %s", n,
                     static_cast<long long>(settings.timeLimit.count()), command.c_str());
        return false;
    case RunResult::TooLong:
        log.logError("Sensor %s singleton query command wrote more than %zu bytes and was killed: %s", n,
                     settings.outputCap, command.c_str());
        return false;
    case RunResult::Ok: break;
    }
    log.logDebug("Sensor %s singleton query command returned: %s", n, reply.c_str());
    if (!parseReply(reply, elected)) {
        log.logError("Sensor %s could not retrieve valid singleton node from KREP output: %s", n, reply.c_str());
        return false;
    }
    log.logInfo("Sensor %s singleton node from KREP is: %s", n, elected.c_str());
    return true;
}

std::string SingletonElection::localNodeName(const std::string& name, const std::string& elected,
                                             const std::string& configuredHostname) {
    const char* n = name.c_str();
    std::string line;
    if (!readFirstLine(settings.nodeDataFile, line)) {
        log.logError("Sensor %s unable to read VESK CFGR node data file %s", n, settings.nodeDataFile.c_str());
    } else {
        log.logDebug("Sensor %s CFGR node data: %s", n, line.c_str());
        std::string::size_type pos = findFramedName(line, elected);
        if (pos != std::string::npos) {
            log.logInfo("Sensor %s found singleton node name %s in CFGR data (at position: %zu)", n, elected.c_str(),
                        pos);
            return elected;
        }
        log.logInfo("Sensor %s singleton node name %s not found in CFGR data", n, elected.c_str());
    }
    if (!configuredHostname.empty()) {
        log.logInfo("Sensor %s comparing singleton node name with hostname from config file: %s", n,
                    configuredHostname.c_str());
        return configuredHostname;
    }
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        log.logInfo("Sensor %s comparing singleton node name with system hostname: %s", n, host);
        return host;
    }
    return std::string();
}

bool SingletonElection::electsThisNode(const std::string& name, const std::string& restrict,
                                       const std::string& configuredHostname) {
    log.logInfo("Sensor %s restrict has singleton value %s", name.c_str(), restrict.c_str());
    std::string elected;
    if (!queryElectedNode(name, restrict.substr(Cfg::SENSRESTRICTSINGLEPRE.size()), elected))
        return switchOff(name);
    std::string local = localNodeName(name, elected, configuredHostname);
    if (!local.empty() && local == elected) {
        log.logInfo("Sensor %s this node is elected for restrict %s", name.c_str(), restrict.c_str());
        return true;
    }
    log.logInfo("Sensor %s this node is not elected for restrict %s", name.c_str(), restrict.c_str());
    return switchOff(name);
}
