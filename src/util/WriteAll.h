#ifndef KELVO_UTIL_WRITEALL_H
#define KELVO_UTIL_WRITEALL_H

#include <cstddef>
#include <string_view>

// Writes every byte, continuing after short and interrupted writes (and
// waiting on a non-blocking descriptor that is full). False, with errno set,
// on a real error such as a pipe without reader; the bytes before it are out.
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

#endif
