/*
 * Prepares a directory's gen files for tests: the constructor clears leftovers, each write
 * replaces a whole file through a temporary name, and the destructor removes both files but leaves
 * the directories.
 */
#include "support/VeskClusterFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <utility>

namespace testsupport {
namespace {

bool writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    // The stream has closed by now, and rename swaps the file in one step, so a reader opening
    // path never finds it half written.
    return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

VeskClusterFiles::VeskClusterFiles(std::string directory) : dir(std::move(directory)) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/gen").c_str(), 0755);
    unlink(clusterCfgPath().c_str());
    unlink(nodeDataPath().c_str());
}

VeskClusterFiles::~VeskClusterFiles() {
    unlink(clusterCfgPath().c_str());
    unlink(nodeDataPath().c_str());
}

bool VeskClusterFiles::writeClusterName(const std::string& name) const {
    return writeFile(clusterCfgPath(), "# written by the test\nclusterName " + name + "\n");
}

bool VeskClusterFiles::writeNodeData(const std::string& line) const {
    return writeFile(nodeDataPath(), line + "\n");
}

}  // namespace testsupport
