/*
 * Keeps the process-wide file paths in one function-local static, which the getter exposes by
 * reference and the setters overwrite.
 */
#include "sensors/VeskPaths.h"

namespace {
VeskPathSettings& settings() {
    static VeskPathSettings paths;
    return paths;
}
}  // namespace

const VeskPathSettings& veskPaths() { return settings(); }
void setVeskClusterCfgFile(const std::string& path) { settings().clusterCfgFile = path; }
void setVeskNodeDataFile(const std::string& path) { settings().nodeDataFile = path; }
