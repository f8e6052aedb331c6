#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of an unknown kind";
}

FdHandle failWith(int err, std::string& why) {
    why = strerror(err);
    errno = err;
    return FdHandle();
}

FdHandle refuse(mode_t mode, std::string& why) {
    why = std::string("not a regular file (") + kindOf(mode) + ")";
    errno = S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EINVAL;
    return FdHandle();
}

// Where the kind of file made the open itself fail (a directory opened for
// writing, a FIFO without reader opened for writing only, a link refused by
// O_NOFOLLOW), the refusal names that kind. The look is only for the text.
FdHandle openFailed(const std::string& path, int flags, int err, std::string& why) {
    const bool noFollow = (flags & O_NOFOLLOW) != 0;
    if (err == EISDIR || err == ENXIO || (err == ELOOP && noFollow)) {
        struct stat st {};
        const int looked = noFollow ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
        if (looked == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode, why);
    }
    return failWith(err, why);
}

}  // namespace

FdHandle openRegularFile(const std::string& path, int flags, std::string& why, mode_t mode) {
    why.clear();
    FdHandle fd(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) return openFailed(path, flags, errno, why);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return failWith(errno, why);
    if (!S_ISREG(st.st_mode)) {
        fd.reset();  // closed before errno is set
        return refuse(st.st_mode, why);
    }
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return failWith(errno, why);
    return fd;
}
