#include "sensors/veskCfgCmds/OwnTemporaryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "sensors/veskCfgCmds/CfgFileLock.h"

namespace {

// ".", the file's name, this marker, and the six letters and digits mkostemp
// puts in place of its Xs: a name of telvarctl's alone.
const std::string NAME_MARKER = ".telvarctl-";
constexpr size_t RANDOM_CHARS = 6;

// A clean-up may take a file for stale in the moment between its creation
// and its lock, and remove it; the write then starts over on a new name.
constexpr int MAX_CREATE_ATTEMPTS = 100;

// What the name holds of the file's name: all of it, or where the whole
// would be too long, as much as fits, cut where a character begins (a file
// system may refuse a name that is not UTF-8). Two names alike in that much
// share the form, and with it the clean-up of what their writes left: both
// are this tool's leftovers, and it writes one file per directory.
std::string namePrefix(const std::string& fileName, size_t longestName) {
    const size_t frame = 1 + NAME_MARKER.size() + RANDOM_CHARS;
    size_t kept = fileName.size();
    if (longestName > frame && kept > longestName - frame) {
        kept = longestName - frame;
        const auto continues = [&] { return (static_cast<unsigned char>(fileName[kept]) & 0xC0) == 0x80; };
        for (int back = 0; back < 3 && kept > 0 && continues(); ++back) --kept;
    }
    return "." + fileName.substr(0, kept) + NAME_MARKER;
}

// The longest name an entry of the directory may have.
size_t longestNameIn(long pathconfValue) { return pathconfValue > 0 ? static_cast<size_t>(pathconfValue) : NAME_MAX; }

}  // namespace

std::string ownTemporaryNamePattern(const std::string& fileName, size_t longestName) {
    return namePrefix(fileName, longestName) + std::string(RANDOM_CHARS, 'X');
}

bool isOwnTemporaryName(const std::string& entry, const std::string& fileName, size_t longestName) {
    const std::string prefix = namePrefix(fileName, longestName);
    if (entry.size() != prefix.size() + RANDOM_CHARS || entry.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name (in the directory dirFd, or a path when dirFd is AT_FDCWD)
// still names the file open on fd.
bool namesFile(int dirFd, const std::string& name, int fd) {
    struct stat byName, byFd;
    return fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &byFd) == 0 &&
           sameFile(byName, byFd);
}

// A file that may be one this user's run left: a regular file of this user
// with one name and no set-id bit (a temporary file is never more).
bool couldBeLeftByARun(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 && (st.st_mode & (S_ISUID | S_ISGID)) == 0;
}

// Removes the entry name of the directory dirFd when it is a temporary file
// of a run that is gone; true when it went.
bool removeIfStale(int dirFd, const std::string& name) {
    // Its kind is looked at before any open: opening a FIFO would let a
    // writer waiting on it go, and its message would be lost.
    struct stat seen;
    if (fstatat(dirFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !couldBeLeftByARun(seen)) return false;
    // The name may lead elsewhere by now: no link is followed, no FIFO waited
    // on, and only the file looked at is taken.
    const FdHandle file(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0 || !sameFile(st, seen) || !couldBeLeftByARun(st)) return false;
    // A live writer holds the lock; where the file system has no locks,
    // nothing is proven and the file stays.
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // The name may have gone to another file since the open.
    return namesFile(dirFd, name, file.get()) && unlinkat(dirFd, name.c_str(), 0) == 0;
}

// Removes the file a failed creation made, keeping errno; gives false.
bool removedAfterFailure(const std::string& path) {
    const int err = errno;
    unlink(path.c_str());
    errno = err;
    return false;
}

}  // namespace

bool OwnTemporaryFile::create(const std::string& directory, const std::string& fileName) {
    const size_t longestName = longestNameIn(pathconf(directory.c_str(), _PC_NAME_MAX));
    for (int attempt = 0; attempt < MAX_CREATE_ATTEMPTS; ++attempt) {
        std::string path = directory + "/" + ownTemporaryNamePattern(fileName, longestName);
        FdHandle file(mkostemp(&path[0], O_CLOEXEC));
        if (!file) return false;
        // Where the file system has no locks, no clean-up can take one either.
        if (flockRetrying(file.get(), LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
            return removedAfterFailure(path);
        }
        if (!namesFile(AT_FDCWD, path, file.get())) continue;  // removed before the lock
        lockHolder.reset(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (!lockHolder) return removedAfterFailure(path);
        written = std::move(file);
        name = std::move(path);
        return true;
    }
    errno = EAGAIN;
    return false;
}

bool OwnTemporaryFile::closeWritten() { return close(written.release()) == 0; }

std::vector<std::string> removeStaleOwnTemporaryFiles(const std::string& directory, const std::string& fileName) {
    std::vector<std::string> removed;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return removed;
    const size_t longestName = longestNameIn(fpathconf(dirfd(dir), _PC_NAME_MAX));
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (isOwnTemporaryName(name, fileName, longestName) && removeIfStale(dirfd(dir), name)) {
            removed.push_back(directory + "/" + name);
        }
    }
    closedir(dir);
    return removed;
}
