#include "util/DaemonUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <limits>

#include "util/CommandRunner.h"
#include "util/FdHandle.h"
#include "util/LogExcerpt.h"
#include "util/RegularFile.h"

namespace {

ServiceManagerPaths serviceManagerPaths;

bool ownerExecutable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Runs argv[0] with the given arguments, without a shell, writing to our
// standard output and error, and returns the wait status. A program that
// cannot be started gives exit code 127, as from a shell; -1 when the status
// is lost (the system reaped the program).
int runProgram(const std::vector<std::string>& args) {
    CommandRunner runner(CommandRunner::Options{std::chrono::milliseconds(0), 0, CommandRunner::Output::Inherited,
                                                CommandRunner::Overflow::Cut});
    std::string none;
    int status = -1;
    if (runner.run(args, none, &status) == CommandRunner::Status::StartFailed) return 127 << 8;
    return status;
}

}  // namespace

void initialLog(FILE* logFile, const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    char timeText[20];
    LogNameSpace::formatLogTime(time(nullptr), timeText, sizeof timeText);
    fprintf(logFile, "%s [%-7s] %s: %s\n", timeText, LogNameSpace::ErrorSeverityName[LogNameSpace::esInfo - 1], "Main",
            text);
    fflush(logFile);
}

bool daemonize(FILE* tmpLog) {
    if (getppid() == 1) return true;
    pid_t pid = fork();
    if (pid < 0) {
        initialLog(tmpLog, "Fork failed: %s (%d)", strerror(errno), errno);
        return false;
    }
    if (pid > 0) _exit(0);
    if (setsid() < 0) {
        initialLog(tmpLog, "Could not create a session ID for daemon: %s (%d)", strerror(errno), errno);
        return false;
    }
    FdHandle devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull) {
        // dup2 clears close-on-exec on the standard streams.
        dup2(devNull.get(), STDIN_FILENO);
        dup2(devNull.get(), STDOUT_FILENO);
        dup2(devNull.get(), STDERR_FILENO);
        // Opened as a standard stream itself (one was closed): keep it.
        if (devNull.get() <= STDERR_FILENO) devNull.release();
    }
    umask(022);
    return true;
}

bool createPidFile(const char* progName, const char* pidFile, Logger* logger) {
    // Never through a symbolic link and only onto a regular file, so the PID
    // file cannot be turned into a write to some other file.
    std::string why;
    FdHandle fd = openRegularFile(pidFile, O_RDWR | O_CREAT | O_NOFOLLOW, why, 0600);
    if (!fd) {
        const int err = errno;
        logger->logError("Could not open PID file %s: %s (%d)", logExcerpt(pidFile).c_str(), why.c_str(), err);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_SETLK, &lock) < 0) {
        int err = errno;
        if (err == EAGAIN || err == EACCES)
            logger->logError("PID file '%s' is locked; probably '%s' is already running", pidFile, progName);
        else
            logger->logError("Unable to lock PID file '%s': %s (%d)", pidFile, strerror(err), err);
        return false;
    }
    if (ftruncate(fd.get(), 0) < 0) {
        int err = errno;
        logger->logError("Could not truncate PID file '%s': %s (%d)", pidFile, strerror(err), err);
        return false;
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    ssize_t written = write(fd.get(), text, static_cast<size_t>(len));
    if (written < len) {
        int err = written < 0 ? errno : 0;
        logger->logError("Fatal error writing to PID file '%s': %s (%d)", pidFile, strerror(err), err);
    }
    // The descriptor stays open: the lock lasts as long as the process.
    fd.release();
    logger->logInfo("Created PIDFile %s.", pidFile);
    return true;
}

void setServiceManagerPaths(const ServiceManagerPaths& paths) { serviceManagerPaths = paths; }

const ServiceManagerPaths& getServiceManagerPaths() { return serviceManagerPaths; }

int service(const std::string& service, const std::string& action) {
    const ServiceManagerPaths& paths = serviceManagerPaths;
    std::string initScript = paths.initDir + service;
    if (ownerExecutable(initScript)) return runProgram({initScript, action});
    for (const std::string& dir : paths.binDirs) {
        std::string systemctl = dir + "/systemctl";
        if (ownerExecutable(systemctl)) return runProgram({systemctl, action, service + ".service"});
    }
    for (const std::string& dir : paths.binDirs) {
        std::string serviceCmd = dir + "/service";
        if (ownerExecutable(serviceCmd)) return runProgram({serviceCmd, service, action});
    }
    return -1;
}

int runCmd(const std::string& cmd, Logger* logger) {
    logger->logInfo("Running external command: %s", logExcerpt(cmd).c_str());
    // Running a shell command is the job here; its whole output is kept.
    CommandRunner shell(CommandRunner::Options{std::chrono::milliseconds(0), std::numeric_limits<size_t>::max(),
                                               CommandRunner::Output::Stdout, CommandRunner::Overflow::Cut});
    std::string output;
    int status = -1;
    if (shell.run({"/bin/sh", "-c", cmd}, output, &status) == CommandRunner::Status::StartFailed) {
        logger->logWarning("popen failed");
        return 1;
    }
    int rc;
    if (status == -1)
        rc = 1;
    else if (WIFSIGNALED(status))
        rc = 128 + WTERMSIG(status);  // a killed command failed; it must not read as 0
    else
        rc = WEXITSTATUS(status);
    logger->logInfo("Received rc=%d, output=%s", rc, logExcerpt(output, kLogLineExcerptChars).c_str());
    return rc;
}

bool createDirIfNeeded(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) == S_IRWXU;
    return mkdir(path, 0750) == 0;
}

bool fileExists(const std::string& pathname) {
    struct stat st;
    return stat(pathname.c_str(), &st) == 0;
}
