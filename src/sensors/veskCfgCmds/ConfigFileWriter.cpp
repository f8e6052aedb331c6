#include "sensors/veskCfgCmds/ConfigFileWriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "sensors/veskCfgCmds/ExtendedAttributes.h"
#include "sensors/veskCfgCmds/OwnTemporaryFile.h"
#include "sensors/veskCfgCmds/StopSignalHold.h"
#include "util/CfgFileParser.h"
#include "util/FdHandle.h"
#include "util/WriteAll.h"

namespace {

ReplaceFilePause pauseBeforePlacing = nullptr;

int fallocateKeepingSize(int fd, off_t length) { return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); }

ReserveRoom reserveRoom = fallocateKeepingSize;

void pauseIfAsked() {
    if (pauseBeforePlacing != nullptr) pauseBeforePlacing();
}

// A stop signal held meanwhile: the old file must stay as it is.
bool stopRequested() {
    if (StopSignalHold::pending() == 0) return false;
    errno = EINTR;
    return true;
}

std::string directoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
// No old file: what a plain create would give.
bool takeOverAttributes(int fd, const struct stat* old) {
    if (old == nullptr) return fchmod(fd, createMode()) == 0;
    if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        // Not permitted: the new file stays this process's own.
    }
    // After the chown, which clears set-id bits.
    return fchmod(fd, old->st_mode & 07777) == 0;
}

// Failures that say the new file cannot be put at this path, while the old
// file may still be writable: a mount point (a file mounted on its own), a
// directory that may not change.
bool renameRefused(int err) { return err == EBUSY || err == EXDEV || err == EROFS || err == EACCES || err == EPERM; }

enum class Outcome { Done, Failed, CannotRename };

// Fills in why a write failed (errno's text unless given) and gives false.
bool failure(std::string* problem, const char* why = nullptr) {
    if (problem != nullptr) *problem = why != nullptr ? why : std::strerror(errno);
    return false;
}

// Writes bytes to a temporary file beside target and renames it over target
// (old describes the file there, null when there is none).
Outcome renameNewFile(const std::string& target, const struct stat* old, const std::string& bytes) {
    // Locked until it is renamed or removed, when this object goes.
    OwnTemporaryFile temporary;
    if (!temporary.create(directoryOf(target), fileNameOf(target))) {
        return renameRefused(errno) ? Outcome::CannotRename : Outcome::Failed;
    }
    const int fd = temporary.fd();
    bool ok = takeOverAttributes(fd, old) && (old == nullptr || copyExtendedAttributes(target, fd)) &&
              writeAll(fd, bytes) && fsync(fd) == 0;
    // Closed by hand: a failing close is a failed write.
    ok = temporary.closeWritten() && ok;
    if (ok) pauseIfAsked();
    ok = ok && !stopRequested();
    Outcome outcome = ok ? Outcome::Done : Outcome::Failed;
    if (ok && rename(temporary.path().c_str(), target.c_str()) != 0) {
        outcome = renameRefused(errno) ? Outcome::CannotRename : Outcome::Failed;
    }
    if (outcome != Outcome::Done) {
        unlink(temporary.path().c_str());
        return outcome;
    }
    syncDirectory(directoryOf(target));
    return Outcome::Done;
}

// The text a write in place puts over the old one: a shorter text is
// filled up to the old length with a comment, so that the file reads as the
// new configuration before it is cut to length, and not as the new text
// followed by the old one's tail.
std::string paddedToLength(const std::string& bytes, off_t oldSize) {
    const size_t oldLength = static_cast<size_t>(oldSize);
    if (bytes.size() >= oldLength) return bytes;
    std::string text = bytes + "\n";
    text.resize(oldLength, '#');
    return text;
}

// A write past the file size limit stops part way, over the old text: the
// limit must show before the first byte goes.
bool withinSizeLimit(size_t length) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || length <= limit.rlim_cur) {
        return true;
    }
    errno = EFBIG;
    return false;
}

// Room for a text of length bytes before an old byte changes, so that a full
// disk shows while the old text is whole. Reserved without moving the end, so
// the file never ends in zeros. A file system that cannot reserve space
// (EOPNOTSUPP) gets the part past the old end written first, as a comment
// after the old text, which leaves the old configuration as it reads; it is
// synced, as some file systems (NFS) tell of a full disk only then.
bool makeRoom(int fd, off_t oldSize, size_t length) {
    if (length == 0 || reserveRoom(fd, static_cast<off_t>(length)) == 0) return true;
    if (errno != EOPNOTSUPP) return false;
    const size_t oldLength = static_cast<size_t>(oldSize);
    if (length <= oldLength) return true;
    std::string filler = "\n";
    filler.resize(length - oldLength, '#');
    return lseek(fd, oldSize, SEEK_SET) == oldSize && writeAll(fd, filler) && fsync(fd) == 0 &&
           lseek(fd, 0, SEEK_SET) == 0;
}

// Undoes what a write in place did before its first byte: the room made
// beyond the old end.
bool giveUpInPlace(int fd, off_t oldSize) {
    const int err = errno;
    if (ftruncate(fd, oldSize) != 0) {
        // The reservation stays; the old text is whole all the same.
    }
    errno = err;
    return false;
}

// Writes bytes into the file itself, so every name of it and whatever is
// mounted there sees them. Only the regular file that lstat showed as old:
// anything else put there meanwhile is left alone.
bool writeInPlace(const std::string& target, const struct stat& old, const std::string& bytes) {
    // Non-blocking, so a FIFO swapped in cannot hold the open.
    FdHandle file(open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return false;
    struct stat st;
    if (fstat(file.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
        errno = EINVAL;
        return false;
    }
    const std::string padded = paddedToLength(bytes, st.st_size);
    // A size limit below the old length leaves no room for the filling.
    const std::string& text = withinSizeLimit(padded.size()) ? padded : bytes;
    if (!withinSizeLimit(text.size())) return false;
    // There is no old copy to fall back on here: a full disk must show
    // before the first byte of the old text goes.
    if (!makeRoom(file.get(), st.st_size, text.size())) return giveUpInPlace(file.get(), st.st_size);
    if (stopRequested()) return giveUpInPlace(file.get(), st.st_size);
    // Synced before the cut, so that not even a crash can cut the old text
    // short before the new one is on the disk. The write itself is the one
    // step without a whole text: killed inside it, the file keeps the new
    // text's beginning over the old one's tail.
    bool ok = writeAll(file.get(), text) && fsync(file.get()) == 0;
    if (ok) pauseIfAsked();
    ok = ok && ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0 && fsync(file.get()) == 0;
    return close(file.release()) == 0 && ok;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, std::string* problem) {
    std::string target;
    if (!resolveLinks(path, target)) return failure(problem);
    struct stat old;
    if (lstat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) return failure(problem);
        const StopSignalHold held;
        return renameNewFile(target, nullptr, bytes) == Outcome::Done || failure(problem);
    }
    // A device, FIFO, socket or directory would be replaced by a plain file
    // (or, written into, block or reach a device): none of them is ours.
    if (!S_ISREG(old.st_mode)) {
        errno = EINVAL;
        return failure(problem, "not a regular file");
    }
    const StopSignalHold held;
    // A second name has to see the new text too, so such a file is written
    // where it is.
    if (old.st_nlink == 1) {
        const Outcome outcome = renameNewFile(target, &old, bytes);
        if (outcome == Outcome::Done) return true;
        if (outcome == Outcome::Failed) return failure(problem);
    }
    return writeInPlace(target, old, bytes) || failure(problem);
}

std::vector<std::string> removeStaleTemporaryFiles(const std::string& path) {
    std::string target;
    if (!resolveLinks(path, target)) return {};
    return removeStaleOwnTemporaryFiles(directoryOf(target), fileNameOf(target));
}

void setReplaceFilePause(ReplaceFilePause pause) { pauseBeforePlacing = pause; }

void setReserveRoom(ReserveRoom reserve) { reserveRoom = reserve != nullptr ? reserve : fallocateKeepingSize; }

bool writeConfigFile(const std::string& path, const Cfg::ParamValStore& store, std::string* problem) {
    std::string unwritable;
    if (!Cfg::CfgFileParser::checkWritable(store, unwritable)) return failure(problem, unwritable.c_str());
    std::ostringstream text;
    Cfg::CfgFileParser::dumpCfg(text, "", store);
    if (!text.good()) return failure(problem, "out of memory");
    return replaceFile(path, text.str(), problem);
}
