#ifndef KELVO_SENSORS_VESKCFGCMDS_TELVARCTRL_H
#define KELVO_SENSORS_VESKCFGCMDS_TELVARCTRL_H

#include <iosfwd>
#include <memory>
#include <string>

#include "sensors/veskCfgCmds/CfgFileLock.h"
#include "sensors/veskCfgCmds/CollectorChoice.h"
#include "util/Configuration.h"
#include "util/Logger.h"

// One run of telvarctl: turns this node's sensors configuration on, refreshes
// it or turns it off, under a lock that keeps runs on one node apart.
class TelvarCtrl {
public:
    static const char* const LOCK_FILE;
    static const char* const CFG_FILE;
    static const char* const SERVICE_NAME;
    static inline const std::string ENABLE = "enable";
    static inline const std::string UPDATE = "update";
    static inline const std::string DISABLE = "disable";

    // Messages go to logger, the usage text to usageOut (standard error
    // when null).
    explicit TelvarCtrl(Logger& logger, std::ostream* usageOut = nullptr);
    ~TelvarCtrl();
    TelvarCtrl(const TelvarCtrl&) = delete;
    TelvarCtrl& operator=(const TelvarCtrl&) = delete;

    // Takes the lock first, then checks the command line and loads the
    // configuration named there (not for disable).
    bool init(int argc, char* const* argv, const std::string& lockFilePath);
    bool getCfgLock();
    void releaseCfgLock();
    void help(const char* progName);

    // Sets the period of every sensor restricted to other nodes to 0.
    void applyFilter();
    // Writes the node's share of the collector candidates as "collectors".
    bool assignCollectors();
    // Whether the configuration differs from the one in the file at path
    // (compared as values, not as text; a missing or unreadable file, or one
    // that is not a regular file, differs).
    bool hasChanged(const std::string& path);
    // Puts the configuration in the regular file at path (see replaceFile).
    // False after a log line, or without one (errno EINTR) when a held stop
    // signal stopped it with the file as it was.
    bool writeConfig(const std::string& path);

    bool isDisable() const { return disable; }
    Cfg::Configuration* getConfig() { return config.get(); }
    const stringSet_t& getNodeAttributes() const { return nodeAttributes; }

private:
    bool usageError(const char* progName, const char* format, const char* arg = nullptr);
    bool createCollectorsConfig(const stringSet_t& chosen);

    std::string lockFile;
    CfgFileLock lock;
    std::string nodeNumber;
    stringSet_t nodeAttributes;
    std::unique_ptr<Cfg::Configuration> config;
    Logger& logger;
    std::ostream& usageOut;
    bool disable = false;
};

struct TelvarCtrlPaths {
    std::string lockFile = TelvarCtrl::LOCK_FILE;
    std::string cfgFile = TelvarCtrl::CFG_FILE;
};

// The whole program: exit status 0, or -1 after the reason was logged. A
// signal that would end the process and comes once the write has begun is
// held: the write is undone if the file is not yet in place, else the run is
// finished (restart, lock release); then one line names the signal and the
// status is -1.
int runTelvarctl(int argc, char* const* argv, const TelvarCtrlPaths& paths, Logger* logger = nullptr,
                 std::ostream* usageOut = nullptr);

#endif
