#ifndef KELVO_SENSORS_VESKCFGCMDS_CFGFILELOCK_H
#define KELVO_SENSORS_VESKCFGCMDS_CFGFILELOCK_H

#include <string>

#include "util/FdHandle.h"
#include "util/Logger.h"

// The exclusive lock that keeps runs of the configuration tool on one node
// apart: an flock on a lock file that exists only while a run holds it.
class CfgFileLock {
public:
    CfgFileLock() = default;
    ~CfgFileLock();
    CfgFileLock(const CfgFileLock&) = delete;
    CfgFileLock& operator=(const CfgFileLock&) = delete;

    // Waits without limit for the lock on path. The file is created with mode
    // 0600, never through a symbolic link, and refused unless it is a regular
    // file owned by this user. A lock taken on a file that meanwhile lost its
    // name (another run deleted it) is dropped and taken again on the new file.
    bool acquire(const std::string& path, Logger& logger);
    // Deletes the lock file, then unlocks and closes it. Deleting first means
    // a run that was waiting on this file finds it nameless and starts over.
    void release(Logger& logger);

    bool isOpen() const { return static_cast<bool>(fd); }
    bool isLocked() const { return locked; }

private:
    // Opens path (created when missing) and checks what it is; empty after a log line.
    FdHandle openChecked(const std::string& path, Logger& logger) const;
    // Whether path still names the file open on fd.
    bool nameStillOurs() const;

    std::string path;
    FdHandle fd;
    bool locked = false;
};

// flock(fd, operation), taken up again after an interrupt.
int flockRetrying(int fd, int operation);

#endif
