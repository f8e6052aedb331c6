#include "sensors/veskCfgCmds/ConfigFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "util/CfgFileParser.h"
#include "util/WriteAll.h"

namespace {

std::string directoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is durable only once the directory entry is on disk. Best
// effort: the new file is in place either way, and some file systems cannot
// sync a directory.
void syncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

mode_t createMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes) {
    std::vector<char> tmpName(path.begin(), path.end());
    const std::string suffix = ".tmpXXXXXX";
    tmpName.insert(tmpName.end(), suffix.begin(), suffix.end());
    tmpName.push_back('\0');
    int fd = mkostemp(tmpName.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, createMode()) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmpName.data(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmpName.data());
        return false;
    }
    syncDirectory(directoryOf(path));
    return true;
}

bool writeConfigFile(const std::string& path, const Cfg::ParamValStore& store) {
    std::string problem;
    if (!Cfg::CfgFileParser::checkWritable(store, problem)) return false;
    std::ostringstream text;
    Cfg::CfgFileParser::dumpCfg(text, "", store);
    return text.good() && replaceFile(path, text.str());
}
