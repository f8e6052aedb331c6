#ifndef KELVO_SENSORS_SENSORMAIN_H
#define KELVO_SENSORS_SENSORMAIN_H

#include <csignal>
#include <string>

#include "util/Logger.h"

class LoggerStub;
namespace Cfg {
class Configuration;
}

// Exit codes of quorind.
constexpr int EXIT_CONFIG_ERROR = 78;    // the configuration cannot be built
constexpr int EXIT_CANNOT_CREATE = 73;   // log target or PID file cannot be created
constexpr int EXIT_OS_ERROR = 71;        // detach, thread or controller start failed
// Longest PID file path, in characters.
constexpr size_t MAX_PID_FILE_PATH = 199;

// The daemon around the controller: configuration, signals, the wait for the
// stop and the reload on SIGHUP. All state is static; main creates an object
// only to call start.
class SensorMain {
public:
    // 1 while the daemon runs, 0 once a stop signal arrived.
    static volatile sig_atomic_t state;
    // Set by SIGHUP, cleared by the main thread when it reloads.
    static volatile sig_atomic_t reloadRequested;
    static const char* const name;
    // The daemon's one configuration (also SensorCtrl::config).
    static Cfg::Configuration* config;
    // The logger "Main", used by the reload.
    static LoggerStub* myLogger;
    // The log level in force: the start-up level until a reload changes it.
    static LogNameSpace::ErrorSeverity logSeverity;

    // Defaults, then the configuration file ("-C", joined or separate, else
    // the default path), then the command line; false (messages on standard
    // output) when a step fails, no collector host is configured or a value
    // is unusable (unusableConfigValues). config is set either way.
    static bool initConfig(int argc, char** argv);
    // Starts the controller, serves reloads until a stop signal, stops the
    // controller. False when the controller could not start.
    bool start(LoggerStub* logger);
    // Re-reads the configuration file and applies the log level, the periods
    // of the running sensors and the remote-file-system flag; a file with an
    // unusable value changes nothing.
    static bool updateConfig();
    static void handleStopSignals(int sig);

    // Blocks SIGHUP, SIGTERM and SIGINT in the calling thread. Called before
    // the first thread starts, so every thread inherits the mask and only the
    // main thread (inside its wait) takes these signals.
    static void blockHandledSignals();
    // Waits for signals until the stop; carries out every reload request
    // that arrives meanwhile. Needs the signals blocked (blockHandledSignals).
    static void waitForStop();

    // The configuration file named on the command line ("-C path" or
    // "-Cpath", the last one wins), else defaultPath.
    static std::string configFileFromArgs(int argc, char** argv, const std::string& defaultPath);
    // "info", "warning" and "error" name their severity; anything else is
    // debug (initConfig and updateConfig refuse other names).
    static LogNameSpace::ErrorSeverity severityOf(const std::string& level);
};

// SIGHUP: requests a reload.
void sigHdlrReload(int sig);

// The whole program from its arguments to its exit code.
int runSensorDaemon(int argc, char** argv);

#endif
