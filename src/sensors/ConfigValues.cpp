/*
 * Checks settings once they are read and hands back error lines instead of writing them, which
 * leaves the reaction to the caller. The log level is looked up in a fixed table, a port is either
 * computed from its digits or looked up as a service. An empty result means that no checked value
 * was refused.
 */
#include "sensors/ConfigValues.h"

#include <netdb.h>

#include <cstdint>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/LogExcerpt.h"
#include "util/ParamValue.h"

namespace {

// Names are compared exactly, so "Debug" is not a level.
const struct {
    const char* name;
    LogNameSpace::ErrorSeverity severity;
} kLogLevels[] = {
    {"debug", LogNameSpace::esDebug},
    {"info", LogNameSpace::esInfo},
    {"warning", LogNameSpace::esWarning},
    {"error", LogNameSpace::esError},
};

bool knownTcpService(const std::string& name) {
    struct servent entry {};
    struct servent* found = nullptr;
    char buffer[1024];
    // A lookup can return 0 and still find nothing, which only the null result shows, so both
    // tests are needed.
    return getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
}

}  // namespace

bool logLevelSeverity(const std::string& level, LogNameSpace::ErrorSeverity& severity) {
    for (const auto& l : kLogLevels) {
        if (level != l.name) continue;
        severity = l.severity;
        return true;
    }
    return false;
}

bool usableCollectorPort(const std::string& port) {
    if (port.empty()) return false;
    // One character that is no digit makes the whole text a service name, so "-1" goes to the
    // lookup and is never computed.
    if (port.find_first_not_of("0123456789") != std::string::npos) return knownTcpService(port);
    uint32_t value = 0;
    for (const char digit : port) {
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        // Testing after each digit keeps value at 655359 or less, so even a very long text cannot
        // overflow it.
        if (value > 65535) return false;
    }
    // Only zero is left to refuse here, as in "0" or "000"; leading zeros are fine, "0080" being
    // 80.
    return value >= 1;
}

std::vector<LogLine> unusableConfigValues(const Cfg::ParamValStore& cfg) {
    std::vector<LogLine> lines;
    LogLineList out(lines);
    std::string level;
    LogNameSpace::ErrorSeverity severity;
    if (cfg.getString(Cfg::LOGLEVEL, level) && !logLevelSeverity(level, severity))
        out.add(LogNameSpace::esError,
                "Wrong value \"%s\" for identifier \"%s\" (option -V): must be debug, info, warning or error",
                logExcerpt(level).c_str(), Cfg::LOGLEVEL.c_str());
    const Cfg::ParamVec* collectors = nullptr;
    if (cfg.getParamStoreVec(Cfg::COLLECTORS, collectors)) {
        for (const Cfg::ParamValStore* c : *collectors) {
            std::string host, port;
            c->getString(Cfg::COLHOST, host);
            c->getString(Cfg::COLPORT, port);
            // The results of both reads are ignored because a port left empty is refused here
            // anyway.
            if (!usableCollectorPort(port))
                out.add(LogNameSpace::esError,
                        "Wrong value \"%s\" for identifier \"%s\" of collector \"%s\": must be a number from 1 to 65535 "
                        "or a known TCP service name",
                        logExcerpt(port).c_str(), Cfg::COLPORT.c_str(), logExcerpt(host).c_str());
        }
    }
    return lines;
}
