#ifndef KELVO_SENSORS_VESKCFGCMDS_TELVARCFG_H
#define KELVO_SENSORS_VESKCFGCMDS_TELVARCFG_H

#include <iosfwd>
#include <memory>
#include <string>

#include "util/Configuration.h"
#include "util/Logger.h"

// telvarcfg: reads one sensors configuration and shows its collectors or
// collector candidates, or edits it in memory and prints the result. It
// never writes a file.
class Telvarcfg {
public:
    static const char* const DEFAULT_CFG;

    // Messages go to logger (standard error when null); results to out
    // (standard output) and the usage text to err (standard error).
    explicit Telvarcfg(Logger* logger = nullptr, std::ostream* out = nullptr, std::ostream* err = nullptr);
    ~Telvarcfg();
    Telvarcfg(const Telvarcfg&) = delete;
    Telvarcfg& operator=(const Telvarcfg&) = delete;

    // The file read when the command line names none.
    void setDefaultCfg(const std::string& path) { defaultCfg = path; }

    // The whole run; the exit status (0, or -1 with nothing printed).
    // Reorders argv as the option parser does.
    int produceConfig(int argc, char** argv);
    void usage(const char* prog);
    // Each prints to os; produceConfig passes what they print on to out.
    void showConfiguration(std::ostream& os);
    void showCollectors(std::ostream& os, const Cfg::Configuration& cfg);
    void showCollectorCandidates(std::ostream& os, const Cfg::Configuration& cfg);

    // Edits of the loaded configuration, applied in this order. Each
    // returns whether it changed something; sensors already there are
    // reported and skipped.
    bool addSensors(Cfg::Configuration& source);
    // Takes the entry when it is added; leaves it with the caller otherwise.
    bool addSensor(std::unique_ptr<Cfg::ParamValStore>& entry);
    bool deleteSensors(const std::string& names);
    bool deleteSensor(const std::string& name);
    bool assignCollectors(const std::string& candidates);
    bool updateAttributes(int argc, char* const* argv, int first);
    bool updateAttribute(const std::string& key, const std::string& value);

    Cfg::Configuration* getConfig() { return config.get(); }
    void setConfig(std::unique_ptr<Cfg::Configuration> cfg) { config = std::move(cfg); }

private:
    // The sensors of an add file (nothing else may be in it); null after a
    // log line when it cannot be read or parsed.
    std::unique_ptr<Cfg::Configuration> loadAddFile(const std::string& path);
    int editAndPrint(int argc, char** argv, int firstAssignment, const std::string& addFile,
                     const std::string& deleteList, const std::string& collectorList);
    bool hasCollectorCandidates() const;
    // Writes text to out and flushes; -1 with "Could not write output: ..."
    // when that fails.
    int printOutput(const std::string& text);

    std::unique_ptr<Cfg::Configuration> config;
    StdErrLogger stdErrLogger;
    Logger& logger;
    std::ostream& out;
    std::ostream& err;
    std::string defaultCfg;
    // Set when a deletion would have left no sensor: such a configuration
    // cannot be read back, so the run fails.
    bool lastSensorKept = false;
};

#endif
