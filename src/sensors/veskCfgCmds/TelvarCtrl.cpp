#include "sensors/veskCfgCmds/TelvarCtrl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "sensors/veskCfgCmds/ConfigFileWriter.h"
#include "sensors/veskCfgCmds/StopSignalHold.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "util/DaemonUtil.h"

const char* const TelvarCtrl::LOCK_FILE = "/tmp/KelvoSensors.lck";
const char* const TelvarCtrl::CFG_FILE = "/opt/Orvane/kelvo/KelvoSensors.cfg";
const char* const TelvarCtrl::SERVICE_NAME = "quorind";

TelvarCtrl::TelvarCtrl(Logger& log, std::ostream* usage)
    : logger(log), usageOut(usage != nullptr ? *usage : std::cerr) {}

TelvarCtrl::~TelvarCtrl() {
    config.reset();
    releaseCfgLock();
}

bool TelvarCtrl::getCfgLock() { return lock.acquire(lockFile, logger); }

void TelvarCtrl::releaseCfgLock() { lock.release(logger); }

void TelvarCtrl::help(const char* progName) {
    const char* prog = progName != nullptr ? progName : "telvarctl";
    usageOut << "Usage: \t" << prog << " disable\n"
             << "       \t" << prog << " enable | update nodeNumber nodeName cfgFileExtractedFromCfgrfs [nodeRoles]\n"
             << "\t nodeNumber - the Vesk node ID of this node.\n"
             << "\t nodeName - the Vesk node name of this node.\n"
             << "\t cfgFileExtractedFromCfgrfs - path and filename of the sensors configuration file.\n"
             << "\t nodeRoles - a comma-separated list of this node's node classes.\n";
    usageOut.flush();
}

bool TelvarCtrl::usageError(const char* progName, const char* format, const char* arg) {
    if (arg != nullptr) logger.logError(format, arg);
    else logger.logError("%s", format);
    help(progName);
    return false;
}

bool TelvarCtrl::init(int argc, char* const* argv, const std::string& lockFilePath) {
    lockFile = lockFilePath;
    if (!getCfgLock()) {
        logger.logError("Could not acquire lock for cfg file.");
        return false;
    }
    const char* prog = argc > 0 ? argv[0] : nullptr;
    if (argc < 2) return usageError(prog, "Insufficient number of parameters!");
    const std::string command = argv[1];
    if (command != ENABLE && command != UPDATE && command != DISABLE)
        return usageError(prog, "Unknown command line option!");
    disable = command == DISABLE;
    if (disable) return true;
    if (argc < 5) return usageError(prog, "Insufficient number of parameters for cmd %s!", argv[1]);

    nodeAttributes.clear();
    nodeNumber = argv[2];
    nodeAttributes.insert(lowerAscii(argv[3]));
    // Named by the user and read once: a pipe (<(...), /dev/stdin) is read to its end.
    config = loadConfig(argv[4], logger, Cfg::PipeInput::readToEnd);
    if (!config) return false;
    if (argc == 5) return true;
    for (const std::string& role : splitNonEmpty(lowerAscii(argv[5]), ",")) nodeAttributes.insert(role);
    return true;
}

bool TelvarCtrl::hasChanged(const std::string& path) {
    struct stat st;
    // Only a regular file is read: opening a FIFO would block, and a device
    // could feed the reader without end. The write then refuses it.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    std::unique_ptr<Cfg::Configuration> current = loadConfig(path, logger);
    if (!current || !config) return true;
    return !(config->getParamStore() == current->getParamStore());
}

bool TelvarCtrl::writeConfig(const std::string& path) {
    std::string problem = "no configuration loaded";
    if (!config || !writeConfigFile(path, config->getParamStore(), &problem)) {
        // Stopped by a held signal: the end of the run says so, in one line.
        if (errno == EINTR && StopSignalHold::pending() != 0) return false;
        logger.logError("Cannot write %s: %s", path.c_str(), problem.c_str());
        logger.logError("Could not write to file %s", path.c_str());
        return false;
    }
    return true;
}

namespace {

// The run up to the release of the lock. From the write on, signals that
// would end the process are held in `held` and act only after the release.
int runLocked(int argc, char* const* argv, const TelvarCtrlPaths& paths, Logger& logger, std::ostream* usageOut,
              std::optional<StopSignalHold>& held, bool& written) {
    TelvarCtrl ctrl(logger, usageOut);
    if (!ctrl.init(argc, argv, paths.lockFile)) return -1;
    for (const std::string& removed : removeStaleTemporaryFiles(paths.cfgFile))
        logger.logInfo("Removed %s, a temporary file left by an earlier run that was stopped", removed.c_str());
    if (ctrl.isDisable()) {
        int rc = service(TelvarCtrl::SERVICE_NAME, "stop");
        // The file goes whatever the stop did: a node turned off keeps no configuration.
        // One that stays (a directory, a mount point) would start the daemon again.
        const bool deleted = unlink(paths.cfgFile.c_str()) == 0 || errno == ENOENT;
        if (!deleted) logger.logError("Could not delete file %s: %s", paths.cfgFile.c_str(), strerror(errno));
        if (rc != 0) {
            logger.logError("could not stop quorind (rc=%d)", rc);
            return -1;
        }
        return deleted ? 0 : -1;
    }
    ctrl.applyFilter();
    if (!ctrl.assignCollectors()) return -1;
    if (!ctrl.hasChanged(paths.cfgFile)) return 0;
    held.emplace();
    if (!ctrl.writeConfig(paths.cfgFile)) return -1;
    written = true;
    int rc = service(TelvarCtrl::SERVICE_NAME, "restart");
    if (rc != 0) {
        logger.logError("could not restart quorind (rc=%d)", rc);
        return -1;
    }
    return 0;
}

}  // namespace

// A stop during the write must not go unnoticed: a file put in place without
// the restart would read as unchanged to the next run, and the daemon would
// keep its old configuration. So the run is finished first (or the write
// undone), and the signal then fails it with a line of its own.
int runTelvarctl(int argc, char* const* argv, const TelvarCtrlPaths& paths, Logger* logger, std::ostream* usageOut) {
    StdErrLogger stdErrLogger;
    Logger& messages = logger != nullptr ? *logger : stdErrLogger;
    std::optional<StopSignalHold> held;
    bool written = false;
    const int status = runLocked(argc, argv, paths, messages, usageOut, held, written);
    const int sig = held ? StopSignalHold::takePending() : 0;
    if (sig == 0) return status;
    const char* file = paths.cfgFile.c_str();
    if (written) messages.logError("Stopped by signal %d (%s) after %s was written.", sig, strsignal(sig), file);
    else messages.logError("Stopped by signal %d (%s); %s was left as it was.", sig, strsignal(sig), file);
    return -1;
}
