#ifndef KELVO_TESTS_SUPPORT_VESKCLUSTERFILES_H
#define KELVO_TESTS_SUPPORT_VESKCLUSTERFILES_H

#include <string>

namespace testsupport {

// The file system's cluster files in <directory>/gen, as the daemon's
// file-system test build (quorind_vesktest) reads them from
// KELVO_VESK_FAKE_DIR/gen: the cluster configuration ("clusterName <name>")
// and the node data file (one colon-separated line). Removed again when the
// object goes, so the fixed directory starts clean for the next test.
class VeskClusterFiles {
public:
    explicit VeskClusterFiles(std::string directory);
    ~VeskClusterFiles();
    VeskClusterFiles(const VeskClusterFiles&) = delete;
    VeskClusterFiles& operator=(const VeskClusterFiles&) = delete;

    std::string clusterCfgPath() const { return dir + "/gen/kavfs.cfg"; }
    std::string nodeDataPath() const { return dir + "/gen/kavfsNodeData"; }

    bool writeClusterName(const std::string& name) const;
    bool writeNodeData(const std::string& line) const;

private:
    std::string dir;
};

}  // namespace testsupport

#endif
