#include "sensors/veskCfgCmds/CfgFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A run that keeps finding its lock file replaced gives up in the end
// rather than loop for ever.
constexpr int MAX_LOCK_ATTEMPTS = 1000;

}  // namespace

int flockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

CfgFileLock::~CfgFileLock() {
    StdErrLogger logger;
    release(logger);
}

FdHandle CfgFileLock::openChecked(const std::string& lockPath, Logger& logger) const {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    FdHandle newFd(open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!newFd) {
        int err = errno;
        logger.logError("Cannot open file for locking: %s (%d)", strerror(err), err);
        return newFd;
    }
    struct stat st;
    const char* problem = nullptr;
    int err = 0;
    if (fstat(newFd.get(), &st) != 0) {
        err = errno;
        problem = strerror(err);
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        problem = "not a regular file";
    } else if (st.st_uid != geteuid()) {
        err = EPERM;
        problem = "owned by another user";
    }
    if (problem != nullptr) {
        logger.logError("Cannot open file for locking: %s (%d)", problem, err);
        return FdHandle();
    }
    return newFd;
}

bool CfgFileLock::nameStillOurs() const {
    struct stat byName, byFd;
    if (lstat(path.c_str(), &byName) != 0 || fstat(fd.get(), &byFd) != 0) return false;
    return byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

bool CfgFileLock::acquire(const std::string& lockPath, Logger& logger) {
    if (locked) return true;
    path = lockPath;
    for (int attempt = 0; attempt < MAX_LOCK_ATTEMPTS; ++attempt) {
        if (!fd) {
            fd = openChecked(path, logger);
            if (!fd) return false;
        }
        if (flockRetrying(fd.get(), LOCK_EX) != 0) {
            int err = errno;
            logger.logError("Cannot lock file: %s (%d)", strerror(err), err);
            return false;
        }
        if (nameStillOurs()) {
            locked = true;
            return true;
        }
        // The run before us deleted this file on its way out: the lock now
        // guards nothing. Start over on whatever bears the name now.
        flockRetrying(fd.get(), LOCK_UN);
        fd.reset();
    }
    logger.logError("Cannot lock file: %s (%d)", "lock file keeps being replaced", EAGAIN);
    return false;
}

void CfgFileLock::release(Logger& logger) {
    if (!fd) return;
    if (!locked) {
        // Opened but never locked: the name may be another run's lock file,
        // so it is left alone.
        fd.reset();
        return;
    }
    if (nameStillOurs()) unlink(path.c_str());
    if (flockRetrying(fd.get(), LOCK_UN) != 0) {
        int err = errno;
        logger.logError("Cannot unlock file: %s (%d)", strerror(err), err);
        return;
    }
    locked = false;
    fd.reset();
}
