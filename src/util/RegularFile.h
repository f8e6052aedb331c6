#ifndef KELVO_UTIL_REGULARFILE_H
#define KELVO_UTIL_REGULARFILE_H

#include <sys/types.h>

#include <string>

#include "util/FdHandle.h"

// Opens a file that must be a regular file, for code that must never hang on
// what it finds under the name: the open does not wait (a FIFO without a peer
// would hold it for good), the kind is checked on the opened descriptor (so
// nothing can be put in place between a check and the open), and no terminal
// becomes the controlling one. The descriptor is close-on-exec and blocks
// again, as a regular file's does.
//
// flags: the access mode and any of O_CREAT (with mode), O_APPEND and
// O_NOFOLLOW (a symbolic link as the last part of the path is refused).
// On failure the handle is empty, errno is set (EISDIR for a directory,
// EINVAL for any other kind that is no regular file, ELOOP for a refused
// link) and why holds a short text for a log line, such as "not a regular
// file (a FIFO)".
FdHandle openRegularFile(const std::string& path, int flags, std::string& why, mode_t mode = 0600);

// Opens, for reading, a file that a tool reads once because its user named it
// on the command line: a regular file as above, or a pipe (a FIFO, or
// /dev/stdin and /dev/fd/N over a pipe), whose writer the user means to be
// waited for. isPipe tells which. A pipe's descriptor stays non-blocking:
// read it with readPipe. Every other kind is refused as above.
FdHandle openRegularFileOrPipe(const std::string& path, std::string& why, bool& isPipe);

// Reads from a pipe opened by openRegularFileOrPipe, waiting for a writer,
// and then for data, for as long as it takes: bytes read, 0 at the end (every
// writer gone), -1 with errno on failure.
ssize_t readPipe(int fd, void* buffer, size_t size);

#endif
