#include "util/RegularFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

FdHandle openChecked(const std::string& path, int flags, std::string& why, mode_t mode, bool* isPipe) {
    why.clear();
    FdHandle fd(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) return openFailed(path, flags, errno, why);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return failWith(errno, why);
    if (isPipe != nullptr) *isPipe = S_ISFIFO(st.st_mode);
    if (isPipe != nullptr && *isPipe) return fd;
    if (!S_ISREG(st.st_mode)) {
        fd.reset();  // closed before errno is set
        return refuse(st.st_mode, why);
    }
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return failWith(errno, why);
    return fd;
}

}  // namespace

FdHandle openRegularFile(const std::string& path, int flags, std::string& why, mode_t mode) {
    return openChecked(path, flags, why, mode, nullptr);
}

FdHandle openRegularFileOrPipe(const std::string& path, std::string& why, bool& isPipe) {
    return openChecked(path, O_RDONLY, why, 0, &isPipe);
}

// The open did not wait for a writer, and a read before the first one came
// would find the end at once: poll waits for data, or for the end once a
// writer came and went.
ssize_t readPipe(int fd, void* buffer, size_t size) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, -1);
        if (polled < 0 && errno != EINTR) return -1;
        if (polled <= 0) continue;
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || (errno != EAGAIN && errno != EINTR)) return got;
    }
}
