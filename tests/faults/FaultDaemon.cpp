/*
 * Runs a program as a child process for the tests and observes it through /proc. start forks, and
 * a close-on-exec pipe tells the parent whether the exec took place; signal, waitExit and the
 * destructor then work on the stored pid. Once waitExit has collected the child it sets reaped,
 * and those three leave the pid alone, because the kernel may give the number to another process.
 */
#include "faults/FaultDaemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace faults {

using Clock = std::chrono::steady_clock;

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. With 50 ms and a quick condition the tests fall near 0, 20, 40
// and 60 ms.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FaultDaemon::~FaultDaemon() {
    if (child > 0 && !reaped) {
        kill(child, SIGKILL);
        // Blocks until the killed child is collected, so no zombie outlives the object.
        waitpid(child, nullptr, 0);
    }
}

bool FaultDaemon::start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                        const Mounts& mounts, std::string& reason) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into words, so words must not change or go away before the exec. Both are built
    // before the fork because an allocation in the child could hang on a lock that another thread
    // held.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string outPath = workDir + "/stdout";
    const std::string errPath = workDir + "/stderr";
    int report[2];
    // A successful exec closes the child's write end and the parent reads end of file; a failure
    // before that sends one letter instead.
    if (pipe2(report, O_CLOEXEC) != 0) {
        reason = "pipe2 failed";
        return false;
    }
    child = fork();
    if (child < 0) {
        reason = "fork failed";
        return false;
    }
    if (child == 0) {
        // Only system calls between fork and exec: the test process has threads.
        char failure = 'x';
        if (!mounts.empty()) {
            // Without the private remount, the bind mounts below could propagate back to the
            // namespace the tests run in.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                failure = 'n';
            } else {
                for (const auto& m : mounts)
                    if (mount(m.first.c_str(), m.second.c_str(), nullptr, MS_BIND, nullptr) != 0) failure = 'm';
            }
        }
        if (failure == 'x') {
            int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The output files are opened before chdir, so a relative workDir still resolves for
            // them. execv does not search PATH, and a relative program path is looked up from
            // workDir.
            if (in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2 &&
                chdir(workDir.c_str()) == 0)
                execv(argv[0], argv.data());
            failure = 'e';
        }
        ssize_t ignored = write(report[1], &failure, 1);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see end of file.
    close(report[1]);
    char failure = 0;
    ssize_t n;
    do {
        n = read(report[0], &failure, 1);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == 1) {
        isolationRefused = failure == 'n' || failure == 'm';
        reason = failure == 'e' ? "exec of " + program + " failed" : "no mount namespace or bind mount";
        // Collects the child that is exiting with 127, so that the destructor finds nothing left
        // to kill.
        waitExit(std::chrono::seconds(5));
        return false;
    }
    return true;
}

void FaultDaemon::signal(int sig) const {
    if (child > 0 && !reaped) kill(child, sig);
}

int FaultDaemon::waitExit(std::chrono::milliseconds timeout) {
    if (child <= 0 || reaped) return -1;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, so a timeout leaves it uncollected and
    // a later call can wait again.
    if (!waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, timeout)) return -1;
    reaped = true;
    // A plain exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long FaultDaemon::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        fields >> kib;
        return kib;
    }
    return 0;
}

bool FaultDaemon::blockedInSend() const {
    const std::string tasks = "/proc/" + std::to_string(child) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool blocked = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The system call it sleeps in: its number, then its arguments.
        std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        // The file holds the word "running" instead of a number for a thread that is not blocked,
        // so the extraction fails and the thread is skipped.
        if (!(syscall >> number)) continue;
        if (number != SYS_sendto && number != SYS_sendmsg && number != SYS_write) continue;
        std::ifstream wchan(tasks + "/" + entry->d_name + "/wchan");
        std::string where;
        std::getline(wchan, where);
        if (where == "sk_stream_wait_memory" || where == "wait_woken") blocked = true;
    }
    closedir(dir);
    return blocked;
}

}  // namespace faults
