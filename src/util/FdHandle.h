#ifndef KELVO_UTIL_FDHANDLE_H
#define KELVO_UTIL_FDHANDLE_H

#include <unistd.h>

#include <utility>

// Owns one descriptor: closed when the handle goes, so no early return leaks
// it and no path closes it twice. Move-only; a function that takes ownership
// takes the handle by value, so the move shows at the call site.
class FdHandle {
public:
    explicit FdHandle(int fd = -1) noexcept : fd_(fd) {}
    FdHandle(FdHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FdHandle& operator=(FdHandle&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FdHandle(const FdHandle&) = delete;
    FdHandle& operator=(const FdHandle&) = delete;
    ~FdHandle() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

#endif
