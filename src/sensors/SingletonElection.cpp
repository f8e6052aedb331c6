/*
 * Decides whether a sensor that may run on only one cluster node runs on this one. electsThisNode
 * strips the prefix from the restrict value, has queryElectedNode ask the repository program for
 * the elected node, and compares the answer with the name that localNodeName picks for this node.
 * A failed query, or no local name at all, counts as not elected.
 */
#include "sensors/SingletonElection.h"

#include <unistd.h>

#include <iterator>

#include "sensors/VeskPaths.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/CommandRunner.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/SmallFile.h"
#include "util/string_util.h"

namespace {

// Joins the arguments with single spaces for the log messages only; the program is run from the
// vector itself, so this text needs no quoting.
std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

// One object for the whole process, built on the first call. It is returned by reference, but each
// election copies it when constructed, so a later change reaches only elections created
// afterwards.
SingletonElectionSettings& SingletonElection::processSettings() {
    static SingletonElectionSettings settings;
    return settings;
}

SingletonElection::SingletonElection(Logger& logger, const SingletonElectionSettings& s)
    : log(logger), settings(s) {}

// The length test refuses a lone "@", which would leave the query without a variable name.
bool SingletonElection::isSingletonRestrict(const std::string& restrict) {
    return restrict.size() >= 2 && restrict.compare(0, Cfg::SENSRESTRICTSINGLEPRE.size(), Cfg::SENSRESTRICTSINGLEPRE) == 0;
}

// Example: "vget:7:nodeA" splits into "vget", "7" and "nodeA", and node becomes "nodeA". "vget:7"
// has too few fields and is refused. On false, node keeps its old value.
bool SingletonElection::parseReply(const std::string& reply, std::string& node) {
    static const std::string prefix = "vget:";
    if (reply.compare(0, prefix.size(), prefix) != 0) return false;
    std::vector<std::string> fields;
    split(reply, ":", std::back_inserter(fields), 0);
    if (fields.size() < 3) return false;
    node = fields[2];
    return true;
}

// The colons on both sides rule out partial matches: "node1" is not found in ":node10:".
std::string::size_type SingletonElection::findFramedName(const std::string& line, const std::string& name) {
    return line.find(":" + name + ":");
}

// Returns false in every case, so that electsThisNode can log the line and give its verdict in one
// statement.
bool SingletonElection::switchOff(const std::string& name) {
    log.logInfo("Sensor %s disabled: reporting period is 0", name.c_str());
    return false;
}

// Runs the program and waits for it, so the caller can be held up for as long as
// settings.timeLimit. elected is written only when the result is true.
bool SingletonElection::queryElectedNode(const std::string& name, const std::string& variable,
                                         std::string& elected) {
    const std::vector<std::string> argv = {settings.repositoryProgram, "vget", variable};
    const std::string command = logExcerpt(commandText(argv));
    const char* n = name.c_str();
    log.logDebug("Sensor %s singleton query command is: %s", n, command.c_str());
    // Standard error is joined so that the program's error texts reach the reply.
    CommandRunner::Options options;
    options.timeLimit = settings.timeLimit;
    options.maxOutput = settings.outputCap;
    options.output = CommandRunner::Output::StdoutAndStderr;
    options.overflow = CommandRunner::Overflow::Fail;
    std::string output;
    CommandRunner::Status run = CommandRunner(options).run(argv, output);
    // Trimmed before parsing: a line end left on the last field would become part of the node name
    // and spoil the later comparison.
    std::string reply = trim(output);
    switch (run) {
    case CommandRunner::Status::StartFailed:
        log.logError("Sensor %s failed to run singleton query command: %s", n, command.c_str());
        return false;
    case CommandRunner::Status::TimedOut:
        log.logError("Sensor %s singleton query command did not end within %lld ms and was killed: %s", n,
                     static_cast<long long>(settings.timeLimit.count()), command.c_str());
        return false;
    case CommandRunner::Status::TooLong:
        log.logError("Sensor %s singleton query command wrote more than %zu bytes and was killed: %s", n,
                     settings.outputCap, command.c_str());
        return false;
    case CommandRunner::Status::Abandoned:  // never: no output is passed on here
        return false;
    case CommandRunner::Status::Ok: break;
    }
    log.logDebug("Sensor %s singleton query command returned: %s", n, logExcerpt(reply).c_str());
    if (!parseReply(reply, elected)) {
        log.logError("Sensor %s could not retrieve valid singleton node from KREP output: %s", n,
                     logExcerpt(reply).c_str());
        return false;
    }
    log.logInfo("Sensor %s singleton node from KREP is: %s", n, logExcerpt(elected).c_str());
    return true;
}

// Tries the node data file, then the configured hostname, then the system's. If the file lists the
// elected name, that name itself is returned and the caller's comparison succeeds. An unreadable
// file is logged but does not end the election.
std::string SingletonElection::localNodeName(const std::string& name, const std::string& elected,
                                             const std::string& configuredHostname) {
    const char* n = name.c_str();
    std::string line;
    if (!readFirstLine(settings.nodeDataFile, kMaxNodeDataLine, line)) {
        log.logError("Sensor %s unable to read VESK CFGR node data file %s", n, settings.nodeDataFile.c_str());
    } else {
        log.logDebug("Sensor %s CFGR node data: %s", n, logExcerpt(line).c_str());
        std::string::size_type pos = findFramedName(line, elected);
        if (pos != std::string::npos) {
            log.logInfo("Sensor %s found singleton node name %s in CFGR data (at position: %zu)", n,
                        logExcerpt(elected).c_str(), pos);
            return elected;
        }
        log.logInfo("Sensor %s singleton node name %s not found in CFGR data", n, logExcerpt(elected).c_str());
    }
    if (!configuredHostname.empty()) {
        log.logInfo("Sensor %s comparing singleton node name with hostname from config file: %s", n,
                    logExcerpt(configuredHostname).c_str());
        return configuredHostname;
    }
    // gethostname need not terminate a name it cuts short; the zeroed buffer and the byte held
    // back ensure a terminator and leave 63 characters for the name.
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        log.logInfo("Sensor %s comparing singleton node name with system hostname: %s", n, logExcerpt(host).c_str());
        return host;
    }
    return std::string();
}

bool SingletonElection::electsThisNode(const std::string& name, const std::string& restrict,
                                       const std::string& configuredHostname) {
    log.logInfo("Sensor %s restrict has singleton value %s", name.c_str(), logExcerpt(restrict).c_str());
    std::string elected;
    // Expects a restrict value that isSingletonRestrict accepts, since the prefix is cut off
    // unchecked: "@MASTER" queries "MASTER".
    if (!queryElectedNode(name, restrict.substr(Cfg::SENSRESTRICTSINGLEPRE.size()), elected))
        return switchOff(name);
    std::string local = localNodeName(name, elected, configuredHostname);
    // The names must be identical, so "node1" does not match "NODE1". An empty local name means
    // that no source gave one.
    if (!local.empty() && local == elected) {
        log.logInfo("Sensor %s this node is elected for restrict %s", name.c_str(), logExcerpt(restrict).c_str());
        return true;
    }
    log.logInfo("Sensor %s this node is not elected for restrict %s", name.c_str(),
                logExcerpt(restrict).c_str());
    return switchOff(name);
}
