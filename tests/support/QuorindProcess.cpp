/*
 * Starts a program as a child process and follows it to its end. start() forks; the child
 * redirects its standard streams, mounts files privately if asked, and execs, while a
 * close-on-exec pipe tells the parent whether that worked. From then on `code` is the shared
 * state: -1 until the child is reaped, its exit code afterwards. running(), waitExit() and stop()
 * reap through waitChild(), and signals go out only while `code` is negative, because a reaped PID
 * may belong to another process.
 */
#include "support/QuorindProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "util/FdHandle.h"

namespace testsupport {

std::string quorindConfig(uint16_t collectorPort, const std::string& dir, const std::string& sensors,
                          const std::string& extra) {
    return "collectors = { host = \"127.0.0.1\" port = \"" + std::to_string(collectorPort) + "\" }\n" +
           "daemonize = F\nlogfile = \"" + dir + "/quorind.log\"\nloglevel = \"info\"\npiddir = \"" + dir +
           "\"\ndelay_initial_poll = F\nsensors = " + sensors + "\n" + extra;
}

std::string sensorList(const std::vector<std::pair<std::string, int>>& sensors) {
    std::string list;
    // The separator goes before every entry but the first: {"a", 10} and {"b", 60} give { name =
    // "a" period = 10 }, { name = "b" period = 60 }. No sensors give an empty string.
    for (const auto& s : sensors)
        list += (list.empty() ? "" : ", ") + std::string("{ name = \"") + s.first + "\" period = " +
                std::to_string(s.second) + " }";
    return list;
}

int waitChild(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool ended = waitUntil(
        [&] {
            pid_t done;
            do {
                done = ::waitpid(pid, &status, WNOHANG);
            } while (done < 0 && errno == EINTR);
            // 0 (still running) and -1 (no such child) both count as not ended, so a PID that is
            // not our child ends in the result -1 as well.
            return done == pid;
        },
        timeout, std::chrono::milliseconds(5));
    return ended ? exitCodeOf(status) : -1;
}

QuorindProcess::QuorindProcess(std::string programPath, std::string directory)
    : program(std::move(programPath)), dir(std::move(directory)) {}

QuorindProcess::~QuorindProcess() {
    if (child > 0 && !reaped()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

std::string QuorindProcess::pidPath() const {
    const size_t slash = program.rfind('/');
    // Without a slash the whole string is the name; substr() also accepts names shorter than 15
    // characters.
    const std::string name = program.substr(slash == std::string::npos ? 0 : slash + 1);
    return dir + "/" + name.substr(0, 15) + ".pid";
}

bool QuorindProcess::writeConfig(const std::string& text) const {
    // The new text is written beside the old file because rename() replaces a file atomically only
    // within one filesystem. If the write fails, the old configuration stays in place.
    const std::string fresh = configPath() + ".new";
    return writeFile(fresh, text) && ::rename(fresh.c_str(), configPath().c_str()) == 0;
}

bool QuorindProcess::start() { return start({"-C", configPath()}); }

void QuorindProcess::setEnvironment(const std::string& name, const std::string& value) {
    // Each name is kept once, so start() can append the entries without producing duplicates.
    for (auto& entry : environment)
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    environment.emplace_back(name, value);
}

namespace {

// What the child tells the parent when it did not get to exec.
struct StartFailure {
    int stage;  // one of the values below
    int error;  // errno
};
// The values begin at 1, since stage 0 means that nothing has failed yet.
enum : int { kNamespace = 1, kMount, kOutputs, kExec };

}  // namespace

bool QuorindProcess::start(const std::vector<std::string>& args, const Mounts& mounts) {
    error.clear();
    refused = false;
    // A child that has ended but was not reaped still counts as started: call running() or
    // waitExit() before starting again, or its PID would be overwritten and never waited for.
    if (child > 0 && !reaped()) {
        error = "already started";
        return false;
    }
    // Everything the child needs is made before fork: the test has threads,
    // so the child makes only system calls until exec.
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings in words, which must not change from here until exec. The
    // same holds for envp and envWords.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envWords;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited variable that is also set here is left out, as two entries of one name
        // would leave it to the program which one counts.
        for (const auto& set : environment) replaced = replaced || set.first == name;
        if (!replaced) envWords.push_back(entry);
    }
    for (const auto& set : environment) envWords.push_back(set.first + "=" + set.second);
    std::vector<char*> envp;
    for (std::string& w : envWords) envp.push_back(&w[0]);
    envp.push_back(nullptr);
    const std::string outFile = outPath(), errFile = errPath();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    FdHandle reportRead(report[0]), reportWrite(report[1]);
    // Forgets the exit code of an earlier run, so that reaped() is false for the new child.
    code = -1;
    child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        StartFailure failure{0, 0};
        if (!mounts.empty()) {
            // Mounts are often shared between namespaces; without MS_PRIVATE on the whole tree the
            // bind mounts below could spread back to the test's own namespace.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                failure = {kNamespace, errno};
            for (size_t i = 0; failure.stage == 0 && i < mounts.size(); ++i)
                if (::mount(mounts[i].first.c_str(), mounts[i].second.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    failure = {kMount, errno};
        }
        if (failure.stage == 0) {
            // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 survive exec.
            int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The files are opened before chdir(), so a relative `dir` is resolved from the test's
            // working directory.
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) != 0 || ::dup2(out, 1) != 1 || ::dup2(err, 2) != 2 ||
                ::chdir(dir.c_str()) != 0) {
                failure = {kOutputs, errno};
            } else {
                ::execve(argv[0], argv.data(), envp.data());
                failure = {kExec, errno};
            }
        }
        // The record is far smaller than PIPE_BUF, so it arrives whole. _exit() then skips the
        // exit handlers and stdio buffers copied from the test.
        ssize_t ignored = ::write(reportWrite.get(), &failure, sizeof failure);
        (void)ignored;
        ::_exit(127);
    }
    // The parent's own write end must go first, or the read below would never see the end of the
    // pipe after a successful exec.
    reportWrite.reset();
    // A successful exec closes the pipe without a word.
    StartFailure failure{0, 0};
    ssize_t n;
    do {
        n = ::read(reportRead.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    reportRead.reset();
    if (n <= 0) return true;
    refused = failure.stage == kNamespace || failure.stage == kMount;
    const char* what = failure.stage == kNamespace ? "private mount namespace"
                       : failure.stage == kMount   ? "bind mount"
                       : failure.stage == kOutputs ? "output files or working directory"
                                                   : "exec";
    error = std::string(what) + " of " + program + ": " + std::strerror(failure.error);
    // Reaps the child that reported the failure. This sets `code` to its 127, so running() is
    // false and start() may be called again.
    waitExit(std::chrono::seconds(5));
    return false;
}

bool QuorindProcess::running() {
    if (child <= 0 || reaped()) return false;
    code = waitChild(child, Millis(0));
    return !reaped();
}

void QuorindProcess::signal(int sig) const {
    if (child > 0 && !reaped()) ::kill(child, sig);
}

int QuorindProcess::waitExit(Millis timeout) {
    if (child > 0 && !reaped()) code = waitChild(child, timeout);
    return code;
}

int QuorindProcess::stop(int sig, Millis grace) {
    if (child <= 0 || reaped()) return code;
    signal(sig);
    // A negative result means it has not ended yet. The second wait gives the kill time to take
    // effect, so stop() can last about twice the grace time.
    if (waitExit(grace) < 0) {
        signal(SIGKILL);
        waitExit(grace);
    }
    return code;
}

std::string QuorindProcess::out() const { return readText(outPath()); }
std::string QuorindProcess::err() const { return readText(errPath()); }
std::string QuorindProcess::log() const { return readText(logPath()); }

pid_t QuorindProcess::pidFromFile() const {
    const std::string text = readText(pidPath());
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    // strtol() stops at the newline, so "4321\n" gives 4321. Text without leading digits leaves
    // end at the start, and 0 or less is rejected because kill() would take it for a process
    // group.
    return end != text.c_str() && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

bool QuorindProcess::waitForLog(const std::string& part, Millis timeout) const {
    // The whole log is read again at each poll, so text written before the call matches too.
    return waitUntil([&] { return log().find(part) != std::string::npos; }, timeout, Millis(20));
}

}  // namespace testsupport
