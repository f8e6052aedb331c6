#ifndef KELVO_UTIL_DAEMONUTIL_H
#define KELVO_UTIL_DAEMONUTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "util/Logger.h"

// Writes one "Info" line of component "Main" in the log-file form, before the
// logging backend exists.
void initialLog(FILE* logFile, const char* fmt, ...) KELVO_PRINTF(2, 3);

// Detaches from the terminal: the calling process ends with exit code 0 and
// the child goes on in a new session with its standard streams on /dev/null
// and the mask 022. Failures are written to tmpLog.
bool daemonize(FILE* tmpLog);

// Creates (mode 0600) or opens the PID file, locks it for the rest of the
// process's life and writes the process id. A symbolic link or anything but a
// regular file is refused.
bool createPidFile(const char* progName, const char* pidFile, Logger* logger);

// Where `service` looks for the service manager.
struct ServiceManagerPaths {
    std::string initDir = "/etc/init.d/";
    std::vector<std::string> binDirs = {"/sbin", "/bin", "/usr/sbin", "/usr/bin"};
};
void setServiceManagerPaths(const ServiceManagerPaths& paths);
const ServiceManagerPaths& getServiceManagerPaths();

// Runs the service manager for `action` on `service` (init script, else
// systemctl, else service) and returns its wait status; -1 when none exists.
int service(const std::string& service, const std::string& action);

// Runs a shell command, logs its output and returns its exit code (128 +
// signal number when a signal ended it).
int runCmd(const std::string& cmd, Logger* logger);

bool createDirIfNeeded(const char* path);
bool fileExists(const std::string& pathname);

#endif
