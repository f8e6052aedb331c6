/*
 * Picks a node's collectors by consistent hashing, splits a chosen candidate into host and port,
 * and decides whether a restricted sensor may run on a node. The functions keep no state between
 * calls.
 */
#include "sensors/veskCfgCmds/CollectorChoice.h"

#include <algorithm>
#include <cstdint>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "util/ConsistentHash.h"

namespace {

// Suffix bytes run from '0' through every byte value once.
constexpr unsigned FIRST_SUFFIX = 0x30;
constexpr unsigned SUFFIX_VALUES = 256;

}  // namespace

CollectorChoice chooseCollectors(const std::vector<std::string>& candidates, int redundancy,
                                 const std::string& nodeNumber) {
    CollectorChoice result;
    // The cast turns -1 into 4294967295, which the next line cuts to the number of candidates.
    const std::size_t want = std::max<uint32_t>(static_cast<uint32_t>(redundancy), 1);
    result.wanted = std::min(candidates.size(), want);
    if (candidates.size() <= result.wanted) {
        result.chosen.insert(candidates.begin(), candidates.end());
        return result;
    }
    ConsistentHash ring(ConsistentHash::DEFAULT_REPLICAS);
    for (const std::string& candidate : candidates) ring.addServer(candidate);
    unsigned suffix = FIRST_SUFFIX;
    // The set swallows a server already chosen, so filling it can take more steps than wanted.
    for (unsigned step = 0; step < SUFFIX_VALUES && result.chosen.size() < result.wanted; ++step) {
        std::string key = nodeNumber;
        // Suffix 0 stands for the bare node number; starting from 0x30, the walk reaches it at
        // step 208.
        if (suffix != 0) key += static_cast<char>(suffix);
        result.chosen.insert(ring.getServer(key));
        suffix = (suffix + 1) % SUFFIX_VALUES;
    }
    return result;
}

// "c1:9000:x" gives c1 and 9000; on false, host and port keep their old values.
bool splitCandidate(const std::string& candidate, std::string& host, std::string& port) {
    std::vector<std::string> pieces = splitNonEmpty(candidate, ":");
    if (pieces.empty()) return false;
    host = pieces[0];
    port = pieces.size() > 1 ? pieces[1] : DEFAULT_COLLECTOR_PORT;
    return true;
}

bool restrictionAllows(const std::string& restrictValue, const stringSet_t& nodeAttributes) {
    // Tested before lowering, so the prefix must match in case.
    if (restrictValue.compare(0, Cfg::SENSRESTRICTSINGLEPRE.size(), Cfg::SENSRESTRICTSINGLEPRE) == 0) return true;
    // Pieces are not trimmed: "a, b" names " b", which no node is.
    for (const std::string& piece : splitNonEmpty(lowerAscii(restrictValue), ",")) {
        if (nodeAttributes.count(piece) != 0) return true;
    }
    return false;
}
