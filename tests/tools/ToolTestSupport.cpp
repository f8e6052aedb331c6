/*
 * Helpers for testing command-line tools against a controlled environment: a fake systemctl, files
 * that cannot grow, a full disk, and programs stopped midway. onSmallDisk and RunningProgram both
 * fork and take the child's output through a pipe, which is read before the child is reaped so
 * that a full pipe cannot block it. FileSizeLimit and RunningProgram undo their effects in their
 * destructors. FifoGate and flockWaiterOn tell a test that a program has reached a known waiting
 * point, after which the test can signal it through RunningProgram::pid().
 */
#include "tools/ToolTestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "support/Fixtures.h"
#include "support/PipedProgram.h"
#include "support/QuorindProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "util/DaemonUtil.h"
#include "util/WriteAll.h"

namespace tooltest {

std::string fixture(const std::string& name) { return testsupport::fixturePath("tools/" + name); }

// The pointers are taken only once words is complete, since a growing vector could move its
// strings. The closing null follows the argv convention and is not counted by argc().
Args::Args(std::initializer_list<std::string> list) : words(list) {
    for (std::string& w : words) pointers.push_back(&w[0]);
    pointers.push_back(nullptr);
}

FakeServiceManager::FakeServiceManager(const std::string& directory) : dir(directory) {
    std::string script = testsupport::readText(std::string(KELVO_SOURCE_DIR) + "/tests/fakes/service_manager.sh");
    testsupport::writeFile(dir + "/systemctl", script);
    // Without the execute bits the script could not be started as a command.
    chmod((dir + "/systemctl").c_str(), 0755);
}

void FakeServiceManager::useInProcess() const {
    ServiceManagerPaths paths;
    paths.initDir = dir + "/init.d/";
    paths.binDirs = {dir};
    setServiceManagerPaths(paths);
}

std::vector<std::string> FakeServiceManager::calls() const {
    return testsupport::readLines(dir + "/service-calls");
}

// The status goes through a file in dir, because the fake runs as a process of its own and shares
// no memory with the test.
void FakeServiceManager::failWith(int exitCode) const {
    testsupport::writeFile(dir + "/service-rc", std::to_string(exitCode) + "\n");
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    oldSoft = old.rlim_cur;
    oldHard = old.rlim_max;
    // SIGXFSZ is ignored before the limit drops, as its default action would kill the test process
    // on the first write past the limit.
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. With the hard limit kept, the destructor can raise the soft one
    // again without privileges.
    struct rlimit limit = {bytes, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit old = {oldSoft, oldHard};
    // The limit is lifted before the signal handler returns, the reverse of the constructor's
    // order, so no moment exists with the low limit and a deadly signal.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
}

bool fillUp(const std::string& path) {
    FILE* file = fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    const std::string block(4096, 'p');
    // Each block is flushed at once, so a failed write shows up with its own block. The count
    // stops the loop at 1024 * 4096 bytes when path lies on a larger file system.
    int blocks = 0;
    while (blocks < 1024 && fwrite(block.data(), 1, block.size(), file) == block.size() && fflush(file) == 0) ++blocks;
    const bool full = errno == ENOSPC;
    fclose(file);
    return full;
}

namespace {

// Exit status by which the child reports that it could not mount. It differs from the 0 and 1 used
// after check has run.
constexpr int NO_MOUNT_HERE = 77;

// The text goes out in a single write because the kernel takes an ID map only as a whole; a short
// write counts as failure.
bool writeProcFile(const char* path, const std::string& text) {
    const FdHandle fd(open(path, O_WRONLY | O_CLOEXEC));
    return fd && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A mount namespace of this process's own; where that needs privileges this
// user lacks, inside a user namespace in which it is root.
bool ownMountNamespace() {
    if (unshare(CLONE_NEWNS) == 0) return true;
    // The IDs are read before unshare: inside the new user namespace they are unmapped until the
    // maps are written. For uid 1000 the map becomes "0 1000 1", one ID, with 0 inside standing
    // for 1000 outside. An unprivileged process must deny setgroups before it may write gid_map.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

std::string onSmallDisk(const std::string& dir, const char* size, const std::function<std::string()>& check,
                        bool& skipped) {
    skipped = false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
    FdHandle readEnd(ends[0]), writeEnd(ends[1]);
    const pid_t child = fork();
    if (child == 0) {
        readEnd.reset();
        // Mounts made here must not show outside the child.
        if (!ownMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            _exit(NO_MOUNT_HERE);
        }
        alarm(120);  // a check that hangs ends all the same
        const std::string result = check();
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(writeAll(writeEnd.get(), result) ? 0 : 1);
    }
    // The parent's copy of the write end must go, or the read loop below would never see end of
    // file.
    writeEnd.reset();
    if (child < 0) return std::string("fork: ") + strerror(errno);
    std::string result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(readEnd.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) result.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = testsupport::exitCodeOf(status);
    if (code == NO_MOUNT_HERE) {
        skipped = true;
        return "";
    }
    // A failed child keeps its partial output but gains a mark, such as "<check ended with 1>"
    // when writing the result failed, so it does not pass for a complete result.
    return code == 0 ? result : result + "<check ended with " + std::to_string(code) + ">";
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& dir, long fileSizeLimit) {
    // Built before the fork because the child may not allocate memory. The pointers refer to
    // argv's own strings.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int errPipe[2];
    if (argv.empty() || pipe2(errPipe, O_CLOEXEC) != 0) return;
    errorOutput.reset(errPipe[0]);
    FdHandle errWrite(errPipe[1]);
    FdHandle devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across exec, so they need resetting here, SIGXFSZ under a
        // FileSizeLimit for one. The calls for SIGKILL and SIGSTOP fail harmlessly.
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // dup2 leaves the copies without close-on-exec, so descriptors 0 to 2 survive execv while
        // the originals close.
        dup2(devNull.get(), 0);
        dup2(devNull.get(), 1);
        dup2(errWrite.get(), 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // execv does not search PATH, and a relative program path is resolved from dir after the
        // chdir. Status 126 means the setup failed, 127 that the program could not be executed.
        execv(args[0], args.data());
        _exit(127);
    }
}

RunningProgram::~RunningProgram() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

int RunningProgram::finish(std::chrono::milliseconds timeout) {
    if (child <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (errorOutput) testsupport::readToEnd(errorOutput.get(), err, timeout);
    errorOutput.reset();
    // The wait has what the reading left of the time; a child still running
    // then is killed by the destructor.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int code = testsupport::waitChild(child, std::max(left, std::chrono::milliseconds(0)));
    // A reaped pid may be reused, so it is forgotten and the destructor leaves it alone. Later
    // calls return -1.
    if (code >= 0) child = -1;
    return code;
}

// mkfifo fails when the path already exists, which leaves ok() false.
FifoGate::FifoGate(const std::string& fifoPath) : path(fifoPath), made(mkfifo(fifoPath.c_str(), 0600) == 0) {}

bool FifoGate::waitForProgram(std::chrono::milliseconds timeout) {
    if (!made) return false;
    testsupport::waitUntil(
        [this] {
            // Without a reader a non-blocking open fails (ENXIO); one waiting in its
            // open counts. Any other error ends the wait.
            if (!writer) writer.reset(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            return writer || errno != ENXIO;
        },
        timeout, std::chrono::milliseconds(5));
    // The write end stays open in writer, so the program's read finds no end of file until
    // release() or destruction.
    return static_cast<bool>(writer);
}

bool flockWaiterOn(unsigned long inode) {
    // A waiting request is listed as "N: -> FLOCK ADVISORY WRITE pid maj:min:inode start end".
    std::istringstream in(testsupport::readText("/proc/locks"));
    // The colon makes the whole inode number match: 123 gives ":123", which ends "08:01:123" but
    // not "08:01:5123".
    const std::string suffix = ":" + std::to_string(inode);
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.size() > suffix.size() && w.compare(w.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }
    }
    return false;
}

std::vector<std::string> messageLines(const std::string& text) {
    static const std::string marker = "[Error  ]: ";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string::size_type at = line.find(marker);
        // Everything up to and including the marker is dropped, so "12:00 [Error  ]: disk full"
        // becomes "disk full".
        lines.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
    }
    return lines;
}

}  // namespace tooltest
