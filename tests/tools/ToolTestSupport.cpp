#include "tools/ToolTestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <sstream>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "util/DaemonUtil.h"

namespace tooltest {

std::string fixture(const std::string& name) { return testsupport::fixturePath("tools/" + name); }

Args::Args(std::initializer_list<std::string> list) : words(list) {
    for (std::string& w : words) pointers.push_back(&w[0]);
    pointers.push_back(nullptr);
}

FakeServiceManager::FakeServiceManager(const std::string& directory) : dir(directory) {
    std::string script = testsupport::readText(std::string(KELVO_SOURCE_DIR) + "/tests/fakes/service_manager.sh");
    testsupport::writeFile(dir + "/systemctl", script);
    chmod((dir + "/systemctl").c_str(), 0755);
}

void FakeServiceManager::useInProcess() const {
    ServiceManagerPaths paths;
    paths.initDir = dir + "/init.d/";
    paths.binDirs = {dir};
    setServiceManagerPaths(paths);
}

std::vector<std::string> FakeServiceManager::calls() const {
    return testsupport::readLines(dir + "/service-calls");
}

void FakeServiceManager::failWith(int exitCode) const {
    testsupport::writeFile(dir + "/service-rc", std::to_string(exitCode) + "\n");
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    oldSoft = old.rlim_cur;
    oldHard = old.rlim_max;
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit old = {oldSoft, oldHard};
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
}

bool flockWaiterOn(unsigned long inode) {
    // A waiting request is listed as "N: -> FLOCK ADVISORY WRITE pid maj:min:inode start end".
    std::istringstream in(testsupport::readText("/proc/locks"));
    const std::string suffix = ":" + std::to_string(inode);
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.size() > suffix.size() && w.compare(w.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }
    }
    return false;
}

std::vector<std::string> messageLines(const std::string& text) {
    static const std::string marker = "[Error  ]: ";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string::size_type at = line.find(marker);
        lines.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
    }
    return lines;
}

}  // namespace tooltest
