#ifndef KELVO_SENSORS_VESKPATHS_H
#define KELVO_SENSORS_VESKPATHS_H

#include <cstddef>
#include <string>

// The node data file's first line is short; more is not a node record.
constexpr std::size_t kMaxNodeDataLine = 64 * 1024;

// Fixed files of the file system that sensors read. Process-wide; set before
// the sensors are made (tests and the daemon's test builds point them into
// their own directory).
struct VeskPathSettings {
    std::string clusterCfgFile = "/var/kavfs/gen/kavfs.cfg";
    std::string nodeDataFile = "/var/kavfs/gen/kavfsNodeData";
};

const VeskPathSettings& veskPaths();
void setVeskClusterCfgFile(const std::string& path);
void setVeskNodeDataFile(const std::string& path);

#endif
