#include "sensors/veskCfgCmds/ConfigFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "util/CfgFileParser.h"
#include "util/FdHandle.h"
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
    const FdHandle directory(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) fsync(directory.get());
}

mode_t createMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file a write through path lands in: symbolic links followed one by one,
// a relative target taken from the link's directory. A dangling link gives
// the path it points to, which a write would create. False on a loop.
bool resolveLinks(const std::string& path, std::string& target) {
    constexpr int MAX_LINKS = 40;  // as the kernel allows
    target = path;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
        const std::string next(buf.data(), static_cast<size_t>(n));
        target = next.front() == '/' ? next : directoryOf(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// An in-place rewrite keeps the file's mode, owner and group; the new file
// takes them over so that a private configuration stays private. Owner and
// group only where this process may give them (root, or a group of its own).
bool takeOverAttributes(int fd, const std::string& oldFile) {
    struct stat st;
    if (stat(oldFile.c_str(), &st) != 0) return fchmod(fd, createMode()) == 0;
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not permitted: the new file stays this process's own.
    }
    // After the chown, which clears set-id bits.
    return fchmod(fd, st.st_mode & 07777) == 0;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes) {
    std::string target;
    if (!resolveLinks(path, target)) return false;
    std::vector<char> tmpName(target.begin(), target.end());
    const std::string suffix = ".tmpXXXXXX";
    tmpName.insert(tmpName.end(), suffix.begin(), suffix.end());
    tmpName.push_back('\0');
    FdHandle file(mkostemp(tmpName.data(), O_CLOEXEC));
    if (!file) return false;
    bool ok = takeOverAttributes(file.get(), target) && writeAll(file.get(), bytes) && fsync(file.get()) == 0;
    // Closed by hand: a failing close is a failed write.
    ok = close(file.release()) == 0 && ok;
    ok = ok && rename(tmpName.data(), target.c_str()) == 0;
    if (!ok) {
        unlink(tmpName.data());
        return false;
    }
    syncDirectory(directoryOf(target));
    return true;
}

bool writeConfigFile(const std::string& path, const Cfg::ParamValStore& store) {
    std::string problem;
    if (!Cfg::CfgFileParser::checkWritable(store, problem)) return false;
    std::ostringstream text;
    Cfg::CfgFileParser::dumpCfg(text, "", store);
    return text.good() && replaceFile(path, text.str());
}
