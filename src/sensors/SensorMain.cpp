#include "sensors/SensorMain.h"

#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sensors/AbstractSensor.h"
#include "sensors/ConfigValues.h"
#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/DaemonUtil.h"
#include "util/LogExcerpt.h"
#include "util/Spawn.h"
#include "util/LoggerBackend.h"
#include "util/MemoryRelease.h"
#include "util/PollStop.h"
#include "util/RegularFile.h"
#include "util/Version.h"

volatile sig_atomic_t SensorMain::state = 1;
volatile sig_atomic_t SensorMain::reloadRequested = 0;
const char* const SensorMain::name = "SensorMain";
Cfg::Configuration* SensorMain::config = nullptr;
LoggerStub* SensorMain::myLogger = nullptr;
LogNameSpace::ErrorSeverity SensorMain::logSeverity = LogNameSpace::esInfo;

namespace {

// Log file of a detached daemon whose configuration names none (relative:
// it lands in the working directory the daemon was started from).
const char* const DEFAULT_LOG_FILE = "KelvoSensors.log";

const int HANDLED_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT};

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls of other code go on; the main thread's wait returns anyway.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

std::string stringOf(const Cfg::ParamValStore& store, const std::string& key) {
    std::string value;
    store.getString(key, value);
    return value;
}

// Whether another process holds the lock of the PID file (a running instance).
bool pidFileLockedByOther(const std::string& path) {
    std::string why;
    const FdHandle fd = openRegularFile(path, O_RDONLY | O_NOFOLLOW, why);
    if (!fd) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The log target before the logging backend exists: where the start line and
// detach failures go.
// The log file is opened as the backend opens it, so a FIFO cannot hold the
// start and a symbolic link gets no line before the backend refuses it.
FILE* openStartTarget(const std::string& target, std::string& error) {
    if (target.empty() || target == LogNameSpace::STDERR_TRIGGER) return stderr;
    if (target == LogNameSpace::STDOUT_TRIGGER) return stdout;
    // The backend writes to syslog; no stray file named "syslog" is made.
    if (target == LogNameSpace::SYSLOG_TRIGGER) return stderr;
    return LoggerBackend::openRegularForAppend(target, error);
}

void closeStartTarget(FILE* f) {
    if (f != nullptr && f != stdout && f != stderr) fclose(f);
}

int endDaemon(int exitCode) {
    // A hung sensor thread left running by the stop may still read the
    // configuration; it then stays until the process ends.
    if (!SensorCtrl::sensorThreadsMayRun()) {
        delete SensorMain::config;
        SensorMain::config = nullptr;
    }
    return exitCode;
}

}  // namespace

LogNameSpace::ErrorSeverity SensorMain::severityOf(const std::string& level) {
    LogNameSpace::ErrorSeverity severity = LogNameSpace::esDebug;
    logLevelSeverity(level, severity);
    return severity;
}

std::string SensorMain::configFileFromArgs(int argc, char** argv, const std::string& defaultPath) {
    // The same scan parseArgs makes later, so "-Cpath", "-C path" and "-dC
    // path" all name the file that is loaded.
    std::string optString;
    Cfg::SensorDefaultConfig::kelvoSensorsDefStore.getOptString(optString);
    std::string path = defaultPath;
    const int savedOpterr = opterr;
    opterr = 0;
    optind = 0;
    int opt;
    while (argc > 0 && (opt = getopt(argc, argv, optString.c_str())) != -1) {
        if (opt == 'C' && optarg != nullptr) path = optarg;
    }
    optind = 0;
    opterr = savedOpterr;
    return path;
}

bool SensorMain::initConfig(int argc, char** argv) {
    Cfg::SensorDefaultConfig defaults;
    Cfg::SensorDefaultConfig::init_static();
    config = new Cfg::Configuration(Cfg::SensorDefaultConfig::kelvoSensorsDefStore, defaults.get_KelvoSensorsConfig());

    const std::string path = configFileFromArgs(argc, argv, stringOf(config->getParamStore(), Cfg::CONFIG));
    StdOutLogger console;
    bool ok = config->loadConfigFile(path, &console);
    if (ok) {
        console.logInfo("Successfully read configuration from file %s", logExcerpt(path).c_str());
        ok = config->parseArgs(argc, argv, &console);
    }

    Cfg::ParamVec* collectors = nullptr;
    const Cfg::ParamDefStore* collectorDefs = nullptr;
    if (Cfg::SensorDefaultConfig::kelvoSensorsDefStore.getDefByName(Cfg::COLLECTORS) == nullptr) {
        console.logError("Could not find parameter definition for %s", Cfg::COLLECTORS.c_str());
        ok = false;
    } else {
        bool hostGiven = false;
        if (config->getParamStoreVecForUpdate(Cfg::COLLECTORS, collectors, collectorDefs)) {
            for (const Cfg::ParamValStore* c : *collectors) hostGiven = hostGiven || !stringOf(*c, Cfg::COLHOST).empty();
        }
        if (!hostGiven) {
            console.logError("No collector host defined in %s!", logExcerpt(path).c_str());
            ok = false;
        }
    }
    const std::vector<LogLine> unusable = unusableConfigValues(config->getParamStore());
    writeLogLines(console, unusable);
    if (!unusable.empty()) ok = false;

    bool monitorRemote = true;
    config->getParamStore().getFlag(Cfg::MONREMOTEFS, monitorRemote);
    AbstractSensor::monRemoteFs = monitorRemote;
    return ok;
}

void SensorMain::handleStopSignals(int) { state = 0; }

void sigHdlrReload(int) { SensorMain::reloadRequested = 1; }

void SensorMain::blockHandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HANDLED_SIGNALS) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SensorMain::waitForStop() {
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, nullptr, &waitMask);
    for (int sig : HANDLED_SIGNALS) sigdelset(&waitMask, sig);
    // The signals stay blocked while the flags are tested; sigsuspend opens
    // them and waits in one step, so none is missed.
    while (state == 1) {
        if (reloadRequested != 0) {
            reloadRequested = 0;
            updateConfig();
            continue;
        }
        sigsuspend(&waitMask);
    }
}

bool SensorMain::start(LoggerStub* logger) {
    myLogger = logger;
    logger->logInfo("Starting sensor main");
    blockHandledSignals();
    setHandler(SIGTERM, handleStopSignals);
    setHandler(SIGINT, handleStopSignals);
    signal(SIGPIPE, SIG_IGN);
    if (SensorCtrl::startSensorCtrl(logger, config) < 0) return false;
    waitForStop();
    // From here no proxy starts a new command: the polls in progress end
    // after the commands they run, within the stop's time.
    PollStop::begin();
    logger->logInfo("Stopping sensor main");
    SensorCtrl::terminateSensorCtrl(logger);
    // A program that hangs (a tool, a proxy's command) must not outlive the
    // daemon: sensor threads left by the stop may still be waiting for one.
    RunningChildren::killAll(SIGKILL);
    logger->logInfo("Sensor main stopped");
    return true;
}

bool SensorMain::updateConfig() {
    Logger* log = myLogger;
    if (config == nullptr || log == nullptr) {
        if (log != nullptr) log->logInfo("updateConfig: no sensor configuration object found.");
        return false;
    }
    const Cfg::ParamValStore& live = config->getParamStore();
    const std::string path = stringOf(live, Cfg::CONFIG);
    // Opened once, without waiting, and both copies below read that one
    // file: a FIFO put under the name would otherwise hold the main thread,
    // where no stop signal could end the wait.
    std::string why;
    const FdHandle file = openRegularFile(path, O_RDONLY, why);
    if (!file) {
        if (errno == ENOENT)
            log->logInfo("updateConfig: config file does not exist.");
        else
            log->logInfo("updateConfig: config file %s cannot be read: %s.", logExcerpt(path).c_str(), why.c_str());
        return false;
    }
    // Runs once the copies below are gone: their many small blocks would
    // otherwise stay resident, some 30 times the size of the file.
    struct ReleaseAfterReload {
        ~ReleaseAfterReload() { releaseFreeMemory(); }
    } releaseAfterReload;
    log->logInfo("updateConfig: Attempt to copy existing configuration data to cfgfile buffer object.");
    Cfg::Configuration fileCfg(config);
    log->logInfo("updateConfig: Attempt to update internal cfgfile buffer object.");
    if (!fileCfg.loadOpenedConfigFile(file.get(), path, log)) return false;
    const std::vector<LogLine> unusable = unusableConfigValues(fileCfg.getParamStore());
    if (!unusable.empty()) {
        writeLogLines(*log, unusable);
        log->logError("updateConfig: %s refused, the configuration in force is kept.", logExcerpt(path).c_str());
        return false;
    }

    const std::string level = stringOf(fileCfg.getParamStore(), Cfg::LOGLEVEL);
    log->logInfo("updateConfig: fetched log level '%s'.", logExcerpt(level).c_str());
    // Compared with the level in force, not the start-up configuration, so a
    // level set back to its start-up value is applied too.
    if (severityOf(level) != logSeverity) {
        log->logInfo("updateConfig: Change the log level to '%s'.", logExcerpt(level).c_str());
        logSeverity = severityOf(level);
        LoggerBackend::setSeverityThreshold(logSeverity);
    }

    SensorCtrl* ctrl = SensorCtrl::sensorCtrl;
    if (ctrl == nullptr) return true;
    log->logDebug("updateConfig: Attempt to copy existing sensor configuration data to cfgfile buffer object.");
    Cfg::Configuration sensorCfg(SensorCtrl::config);
    log->logInfo("updateConfig: Attempt to update sensor cfgfile buffer object.");
    if (!sensorCfg.loadOpenedConfigFile(file.get(), path, log)) {
        log->logInfo("updateConfig: Could not read config file %s.", logExcerpt(path).c_str());
        return false;
    }
    log->logInfo("updateConfig: Attempt to update sensor period values, if any.");
    ctrl->updateSensorPeriod(sensorCfg);

    bool current = true;
    const bool forced = !live.getFlag(Cfg::MONREMOTEFS, current);
    bool wanted = true;
    const bool given = fileCfg.getParamStore().getFlag(Cfg::MONREMOTEFS, wanted);
    if (!given || forced || wanted != current) {
        log->logInfo("updateConfig: the remote filesystem monitoring to is now set to '%s'.",
                     wanted ? "true" : "false");
        SensorCtrl::updateSensorRemoteFSmonitor(wanted);
    }
    return true;
}

int runSensorDaemon(int argc, char** argv) {
    setUpAllocatorForReplies();
    if (!SensorMain::initConfig(argc, argv)) return endDaemon(EXIT_CONFIG_ERROR);
    const Cfg::ParamValStore& cfg = SensorMain::config->getParamStore();
    const char* program = argc > 0 ? argv[0] : "quorind";

    char processName[16] = {};
    prctl(PR_GET_NAME, processName, 0, 0, 0);
    setHandler(SIGHUP, sigHdlrReload);
    // SIGCHLD keeps (or gets back) its default action: it interrupts no
    // call, yet an ended child stays until it is reaped, so the runners see
    // a tool that a signal cut short. Every child is reaped by its starter.
    signal(SIGCHLD, SIG_DFL);

    const std::string pidFile = stringOf(cfg, Cfg::PIDDIR) + "/" + processName + ".pid";
    if (pidFile.size() > MAX_PID_FILE_PATH) {
        fprintf(stderr, "PID file path %s is longer than %zu characters\n", pidFile.c_str(), MAX_PID_FILE_PATH);
        return endDaemon(EXIT_CANNOT_CREATE);
    }

    const std::string logFile = stringOf(cfg, Cfg::LOGFILE);
    const LogNameSpace::ErrorSeverity severity = SensorMain::severityOf(stringOf(cfg, Cfg::LOGLEVEL));
    bool detach = false;
    cfg.getFlag(Cfg::DAEMONIZE, detach);

    const std::string target = detach && logFile.empty() ? DEFAULT_LOG_FILE : logFile;
    std::string openError;
    FILE* startTarget = openStartTarget(target, openError);
    if (startTarget == nullptr) {
        const int err = errno;
        fprintf(stderr, "Couldn't open log file %s: %s(%d)\n", logExcerpt(target).c_str(), openError.c_str(), err);
        return endDaemon(EXIT_CANNOT_CREATE);
    }
    initialLog(startTarget, "Starting %s - revision %s-%s", logExcerpt(program).c_str(), KELVO_VERSION_STRING,
               KELVO_RELEASE_STRING);
    if (detach && !daemonize(startTarget)) {
        closeStartTarget(startTarget);
        return endDaemon(EXIT_OS_ERROR);
    }
    closeStartTarget(startTarget);

    // Before the first thread: every thread inherits the blocked mask.
    SensorMain::blockHandledSignals();
    SensorMain::logSeverity = severity;
    if (!LoggerBackend::createAndInitLogger(severity, target.c_str(), true)) {
        initialLog(stderr, "Could not initialize the logger backend!");
        return endDaemon(EXIT_OS_ERROR);
    }
    LoggerStub* mainLogger = new LoggerStub("Main");
    int exitCode = 0;
    const bool pidFileCreated = createPidFile(program, pidFile.c_str(), mainLogger);
    if (pidFileCreated) {
        SensorMain sensorMain;
        if (!sensorMain.start(mainLogger)) exitCode = EXIT_OS_ERROR;
    } else if (!pidFileLockedByOther(pidFile)) {
        // A running instance is no error; a file that cannot be made is.
        exitCode = EXIT_CANNOT_CREATE;
    }
    SensorMain::myLogger = nullptr;
    delete mainLogger;
    LoggerBackend::destroy();
    // The file may have been deleted and made anew by a later instance that
    // holds it now: that one is not ours to remove.
    if (pidFileCreated && !pidFileLockedByOther(pidFile)) unlink(pidFile.c_str());
    return endDaemon(exitCode);
}
