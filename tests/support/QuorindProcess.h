#ifndef KELVO_TESTS_SUPPORT_QUORINDPROCESS_H
#define KELVO_TESTS_SUPPORT_QUORINDPROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ProcessProbe.h"

namespace testsupport {

// A configuration for a daemon under test: one collector on 127.0.0.1, the
// foreground, level "info", no delayed first poll, the log file quorind.log
// and the PID file in `dir`. The lines of `extra` come last, so a key given
// there again overrides the one before.
std::string quorindConfig(uint16_t collectorPort, const std::string& dir, const std::string& sensors,
                          const std::string& extra = "");
// The value of the "sensors" key: one entry per (name, period).
std::string sensorList(const std::vector<std::pair<std::string, int>>& sensors);

// Waits up to `timeout` for the child `pid` to end and reaps it. Its exit
// code (128 + signal number when a signal ended it), or -1 when it still runs
// (or is no child of this process).
int waitChild(pid_t pid, std::chrono::milliseconds timeout);

// The daemon (or another program) as a child process of the test, in a
// directory of the test: the configuration, the log, the PID file and the
// captured standard output and error ("stdout", "stderr") are all there, and
// it is the program's working directory. Started with fork/exec and an
// argument vector, standard input from /dev/null; killed (SIGKILL) and reaped
// when the object goes.
class QuorindProcess {
public:
    using Millis = std::chrono::milliseconds;
    using Mounts = std::vector<std::pair<std::string, std::string>>;  // file, the path it is mounted over

    QuorindProcess(std::string program, std::string dir);
    ~QuorindProcess();
    QuorindProcess(const QuorindProcess&) = delete;
    QuorindProcess& operator=(const QuorindProcess&) = delete;

    std::string configPath() const { return dir + "/quorind.cfg"; }
    std::string logPath() const { return dir + "/quorind.log"; }  // as quorindConfig() sets it
    // Named after the program as the kernel knows it: the first 15
    // characters of the file name.
    std::string pidPath() const;
    std::string outPath() const { return dir + "/stdout"; }
    std::string errPath() const { return dir + "/stderr"; }

    // Replaces the configuration file in one step, so that a reload never
    // reads half of it. False when it cannot be written.
    bool writeConfig(const std::string& text) const;

    // Sets a variable in the program's environment (the test's own, with this
    // one added or replaced) for the next start. The test's environment is
    // never changed: other threads may be reading it.
    void setEnvironment(const std::string& name, const std::string& value);

    // Starts the program with "-C <configPath()>".
    bool start();
    // Starts the program with args. With mounts the child first enters a
    // private mount namespace and bind-mounts each file over its target there,
    // so only the daemon sees them. False when the program did not get to
    // run: startError() tells why, isolationRefused() whether the namespace or
    // a mount was refused (no privilege here).
    bool start(const std::vector<std::string>& args, const Mounts& mounts = {});
    const std::string& startError() const { return error; }
    bool isolationRefused() const { return refused; }

    pid_t pid() const { return child; }
    // Whether it still runs; reaps it and keeps its exit code once it ended.
    bool running();
    void signal(int sig) const;
    // Its exit code (128 + signal number when a signal ended it), or -1 when
    // it did not end within the time.
    int waitExit(Millis timeout);
    // Sends sig and waits up to `grace`, then kills it (SIGKILL). Its exit
    // code, or -1 when it could not be reaped.
    int stop(int sig = SIGTERM, Millis grace = std::chrono::seconds(5));
    // Exit code once reaped, else -1.
    int exitCode() const { return code; }

    std::string out() const;   // standard output so far
    std::string err() const;   // standard error so far
    std::string log() const;   // the log file
    // The PID written into the PID file; -1 when there is none.
    pid_t pidFromFile() const;
    // Polls the log until it contains part.
    bool waitForLog(const std::string& part, Millis timeout = std::chrono::seconds(5)) const;

private:
    bool reaped() const { return code >= 0; }

    std::string program;
    std::string dir;
    pid_t child = -1;
    int code = -1;
    std::string error;
    bool refused = false;
    std::vector<std::pair<std::string, std::string>> environment;  // name, value
};

}  // namespace testsupport

#endif
