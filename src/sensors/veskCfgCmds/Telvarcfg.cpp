/*
 * Carries one command line from option parsing to printed output. produceConfig reads the options
 * and loads the configuration into the member config, then either shows a collector list or hands
 * over to editAndPrint, which changes that same object step by step and checks it before printing.
 * Results are built as a string first and reach the output stream through printOutput, so a run
 * that fails earlier has put nothing there. Usage text goes to err and messages to the logger,
 * which keeps out free for a result that can be redirected.
 */
#include "sensors/veskCfgCmds/Telvarcfg.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "util/CfgFileParser.h"
#include "util/string_util.h"

// Taken when neither setDefaultCfg nor -f names a file.
const char* const Telvarcfg::DEFAULT_CFG = "/opt/Orvane/kelvo/defaults/KelvoSensors.cfg";

namespace {

// None stands for an edit run, even one with no edit option, which prints the configuration as
// loaded.
enum class ShowMode { None, Collectors, Candidates };

// Each long option returns the letter of its short form, so one switch handles both. The entry of
// nulls and zeros marks the end of the table for getopt_long.
const option LONG_OPTIONS[] = {
    {"cfg-file", required_argument, nullptr, 'f'},
    {"collectors", required_argument, nullptr, 'c'},
    {"add-sensors", required_argument, nullptr, 'a'},
    {"delete-sensors", required_argument, nullptr, 'd'},
    {"show-collectors", no_argument, nullptr, 's'},
    {"show-collector-candidates", no_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// The members are references, so a logger or stream passed in must outlive this object.
// stdErrLogger is declared before logger in the class and is therefore constructed by the time
// logger may refer to it.
Telvarcfg::Telvarcfg(Logger* log, std::ostream* output, std::ostream* errors)
    : logger(log != nullptr ? *log : stdErrLogger),
      out(output != nullptr ? *output : std::cout),
      err(errors != nullptr ? *errors : std::cerr),
      defaultCfg(DEFAULT_CFG) {}

Telvarcfg::~Telvarcfg() = default;

// Options are read before a file is opened, so a usage error costs no read. -h returns as soon as
// it is met, and a bad option after it goes unreported.
int Telvarcfg::produceConfig(int argc, char** argv) {
    const char* prog = argc > 0 ? argv[0] : "telvarcfg";
    std::string cfgFile = defaultCfg, addFile, collectorList, deleteList;
    bool edit = false;
    bool cfgNamed = false;
    ShowMode show = ShowMode::None;
    optind = 0;  // a full rescan, also when called again in one process
    // Silences the messages of getopt_long itself; an unknown option or a missing argument ends in
    // the default case, which prints the usage text.
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "ha:c:d:f:st", LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        // For options with an argument the last one given counts: after -d A -d B, deleteList
        // holds only B.
        case 'f':
            cfgFile = optarg;
            cfgNamed = true;
            break;
        case 'a': addFile = optarg; edit = true; break;
        case 'c': collectorList = optarg; edit = true; break;
        case 'd': deleteList = optarg; edit = true; break;
        case 's':
        case 't':
            // The two show options exclude each other, and the same one given twice is refused as
            // well.
            if (show != ShowMode::None) {
                usage(prog);
                return -1;
            }
            show = opt == 's' ? ShowMode::Collectors : ShowMode::Candidates;
            break;
        case 'h': usage(prog); return 0;
        default: usage(prog); return -1;
        }
    }
    if (show != ShowMode::None && edit) {
        usage(prog);
        return -1;
    }
    // A file the user named may be a pipe, read to its end; the default file
    // is refused if it is one, as nobody waits to write it.
    config = loadConfig(cfgFile, logger, cfgNamed ? Cfg::PipeInput::readToEnd : Cfg::PipeInput::refused);
    if (!config) {
        logger.logError("Could not read configuration file %s", cfgFile.c_str());
        return -1;
    }
    if (show == ShowMode::Collectors) {
        std::ostringstream text;
        showCollectors(text, *config);
        return printOutput(text.str());
    }
    if (show == ShowMode::Candidates) {
        std::ostringstream text;
        showCollectorCandidates(text, *config);
        return printOutput(text.str());
    }
    // getopt_long moves other arguments behind the options by default and leaves optind at the
    // first of them, which is where the attr=value arguments start.
    return editAndPrint(argc, argv, optind, addFile, deleteList, collectorList);
}

// The order of the steps counts. Additions come before deletions and assignments, so one run can
// add a sensor and then set its attributes.
int Telvarcfg::editAndPrint(int argc, char** argv, int firstAssignment, const std::string& addFile,
                            const std::string& deleteList, const std::string& collectorList) {
    if (!addFile.empty()) {
        // Output without additions that could not be read would pass for
        // the edit asked for: the run fails and prints nothing.
        std::unique_ptr<Cfg::Configuration> additions = loadAddFile(addFile);
        if (!additions) return -1;
        addSensors(*additions);
    }
    // The result is not needed: a name that matches no sensor is logged and the run goes on. Only
    // the attempt to delete the last sensor fails it, through lastSensorKept.
    if (!deleteList.empty()) deleteSensors(deleteList);
    if (lastSensorKept) return -1;
    if (!collectorList.empty() && !assignCollectors(collectorList)) {
        logger.logError("Could not store collector candidates %s", collectorList.c_str());
        return -1;
    }
    // Checked after --collectors has been applied, so that option can supply the candidates a file
    // lacks.
    if (!hasCollectorCandidates()) {
        logger.logError("Missing collector candidates.");
        return -1;
    }
    if (firstAssignment < argc && !updateAttributes(argc, argv, firstAssignment)) return -1;
    // An edit can bring in text the format cannot hold (a double quote, a
    // control byte); printing it would give a file that no longer reads back.
    std::string problem;
    if (!Cfg::CfgFileParser::checkWritable(config->getParamStore(), problem)) {
        logger.logError("Cannot print the edited configuration: %s", problem.c_str());
        return -1;
    }
    std::ostringstream text;
    showConfiguration(text);
    return printOutput(text.str());
}

// The caller usually redirects the output into a configuration file: a full
// disk or a closed output must fail the run, not leave a short file behind
// a status of 0. The text is written in one piece so that errno still tells
// why when the stream reports the failure.
int Telvarcfg::printOutput(const std::string& text) {
    // Cleared so that an old value is not reported as the reason. A stream that fails without
    // setting errno is reported as EIO.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A buffered stream may notice a full disk only when it is emptied, so the check has to follow
    // the flush.
    out.flush();
    if (out) return 0;
    const int error = errno != 0 ? errno : EIO;
    logger.logError("Could not write output: %s", std::strerror(error));
    return -1;
}

// A list whose one element is an empty string counts as no candidates, the same as a missing
// parameter.
bool Telvarcfg::hasCollectorCandidates() const {
    const Cfg::StrVec* candidates = nullptr;
    if (!config->getParamStore().getStrVec(Cfg::COLCAND, candidates)) return false;
    return !(candidates->size() == 1 && candidates->front().empty());
}

void Telvarcfg::usage(const char* prog) {
    const std::string p = prog != nullptr ? prog : "telvarcfg";
    err << "usage: " << p << " -h\n"
        << "  Print this help message.\n"
        << "\n"
        << "usage: " << p << " --cfg-file telvar.cfg [Show-Options]\n"
        << "Show-Options: \n"
        << "  --show-collectors             Show the collectors this node is reporting to.\n"
        << "                                (requires node config file)\n"
        << "  --show-collector-candidates   Show the collectors configured in the Vesk\n"
        << "                                cluster (requires Vesk config file)\n"
        << "\n"
        << "usage: " << p << " --cfg-file telvar.cfg [Options] [attr1=value1 attr2=value2 ...]\n"
        << "  Update a configuration file.\n"
        << "\n"
        << "Options:\n"
        << "  --cfg-file CFG           The configuration file to be modified.\n"
        << "  --collectors C1,...      Send monitoring data to collectors C1,....\n"
        << "  --add-sensors FILE       Add sensors from file FILE.\n"
        << "  --delete-sensors S1,...  Delete sensors with names S1, ....\n"
        << "  attr=value               Updates an attribute to value\n"
        << "                           (e.g., CPU.period=5).\n";
    err.flush();
}

void Telvarcfg::showConfiguration(std::ostream& os) {
    os << "# This file has been generated automatically and SHOULD NOT\n"
       << "# be edited manually.  It may be overwritten at any point\n"
       << "# in time.\n"
       << "\n";
    // Without a loaded configuration the heading alone is printed.
    if (config) Cfg::CfgFileParser::dumpCfg(os, "", config->getParamStore());
}

// Values are trimmed, so host " node1" and port "5000 " print as node1:5000. A configuration
// without a collectors list prints nothing and is no error.
void Telvarcfg::showCollectors(std::ostream& os, const Cfg::Configuration& cfg) {
    const Cfg::ParamVec* collectors = nullptr;
    if (!cfg.getParamStore().getParamStoreVec(Cfg::COLLECTORS, collectors)) return;
    for (const Cfg::ParamValStore* entry : *collectors) {
        std::string host, port;
        entry->getString(Cfg::COLHOST, host);
        entry->getString(Cfg::COLPORT, port);
        os << trim(host) << ":" << trim(port) << "\n";
    }
}

// Prints in list order, one candidate per line, without dropping duplicates.
void Telvarcfg::showCollectorCandidates(std::ostream& os, const Cfg::Configuration& cfg) {
    const Cfg::StrVec* candidates = nullptr;
    if (!cfg.getParamStore().getStrVec(Cfg::COLCAND, candidates)) return;
    for (const std::string& candidate : *candidates) os << trim(candidate) << "\n";
}

