#ifndef KELVO_SENSORS_SINGLETONELECTION_H
#define KELVO_SENSORS_SINGLETONELECTION_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class Logger;

// The repository program must answer within this time; it is killed after it.
constexpr std::chrono::seconds ELECTION_TIME_LIMIT{30};
// Output beyond this is not a reply; the program is killed and the entry fails.
constexpr size_t ELECTION_OUTPUT_CAP = 64 * 1024;

// Where the election looks. Tests point these at fixtures.
struct SingletonElectionSettings {
    std::string repositoryProgram = "/usr/qtk/kavfs/bin/kavkrep";
    std::string nodeDataFile = "/var/kavfs/gen/kavfsNodeData";
    std::chrono::milliseconds timeLimit = ELECTION_TIME_LIMIT;  // 0: no limit
    size_t outputCap = ELECTION_OUTPUT_CAP;
};

// A sensor restricted with "@VARIABLE" runs on one node of the cluster only:
// the one the cluster repository names under VARIABLE. The election asks the
// repository program ("vget VARIABLE") and compares the answer with this
// node's names.
class SingletonElection {
public:
    // The settings every controller start uses.
    static SingletonElectionSettings& processSettings();

    SingletonElection(Logger& log, const SingletonElectionSettings& settings);

    // Whether a restrict value asks for an election ("@" and a variable name).
    static bool isSingletonRestrict(const std::string& restrict);
    // True when this node is elected for the sensor; false when another node
    // is, or the election failed (every outcome is logged, ending with the
    // sensor's "disabled" line when it is false). configuredHostname is the
    // configuration's "hostname" (may be empty).
    bool electsThisNode(const std::string& sensorName, const std::string& restrict,
                        const std::string& configuredHostname);

    // The elected node of a reply "vget:<field>:<node>..." (fields split at
    // ":", empty ones dropped); false when the reply has no such form.
    static bool parseReply(const std::string& reply, std::string& node);
    // Offset of ":" + name + ":" in line, or npos.
    static std::string::size_type findFramedName(const std::string& line, const std::string& name);

private:
    bool queryElectedNode(const std::string& name, const std::string& variable, std::string& elected);
    std::string localNodeName(const std::string& name, const std::string& elected,
                              const std::string& configuredHostname);
    bool switchOff(const std::string& name);

    Logger& log;
    SingletonElectionSettings settings;
};

#endif
