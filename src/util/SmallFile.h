#ifndef KELVO_UTIL_SMALLFILE_H
#define KELVO_UTIL_SMALLFILE_H

#include <cstddef>
#include <string>

// Reads the start of a small regular file that another program writes (the
// file system's cluster files): at most maxBytes of it go into text. False,
// with errno set, when it cannot be opened or read or is no regular file: a
// FIFO would hang the reader and a device could feed it without end.
bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text);

// The first line of such a file, without its line end, cut at maxBytes.
bool readFirstLine(const std::string& path, std::size_t maxBytes, std::string& line);

#endif
