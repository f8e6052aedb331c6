#ifndef KELVO_SENSORS_VESKCFGCMDS_COLLECTORCHOICE_H
#define KELVO_SENSORS_VESKCFGCMDS_COLLECTORCHOICE_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// The pure part of assigning a node its collectors and switching off the
// sensors meant for other node classes. Every node computes its own share
// from the same candidate list, so the choice depends on nothing else.

typedef std::set<std::string> stringSet_t;

inline const std::string DEFAULT_COLLECTOR_PORT = "4739";
const int DEFAULT_COLLECTOR_REDUNDANCY = 2;

struct CollectorChoice {
    stringSet_t chosen;   // candidate strings, byte order, duplicates collapsed
    std::size_t wanted;   // how many were asked for
};

// Picks min(candidates, redundancy) collectors; redundancy is read as an
// unsigned number of at least 1, so 0 gives 1 and a negative value all. With
// more candidates than that, the node number and a suffix byte walk a ring
// of the candidates; the walk ends after the 256 keys it can form, so the
// result may hold fewer than wanted when candidates repeat.
CollectorChoice chooseCollectors(const std::vector<std::string>& candidates, int redundancy,
                                 const std::string& nodeNumber);

// Host and port of a candidate "host" or "host:port" (pieces after the port
// ignored, empty pieces dropped); false when no host is left.
bool splitCandidate(const std::string& candidate, std::string& host, std::string& port);

// Whether a sensor restricted by restrictValue runs on a node with these
// lowercased attributes (its name and classes). A value naming a single
// elected node is left to the daemon and always counts as allowed.
bool restrictionAllows(const std::string& restrictValue, const stringSet_t& nodeAttributes);

#endif
