#ifndef KELVO_SENSORS_VESKPATHS_H
#define KELVO_SENSORS_VESKPATHS_H

#include <string>

// Fixed files of the file system that sensors read. Process-wide; set before
// the sensors start (tests point them into their own directory).
struct VeskPathSettings {
    std::string nodeDataFile = "/var/kavfs/gen/kavfsNodeData";
};

const VeskPathSettings& veskPaths();
void setVeskNodeDataFile(const std::string& path);

#endif
