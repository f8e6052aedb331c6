/*
 * Reads bounded prefixes of files that another program writes: readFirstLine builds on
 * readSmallFile, which opens through openRegularFile and loops over short and interrupted reads.
 */
#include "util/SmallFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/RegularFile.h"

bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text) {
    text.clear();
    std::string why;
    const FdHandle fd = openRegularFile(path, O_RDONLY, why);
    if (!fd) return false;
    char buffer[4096];
    while (text.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buffer, maxBytes - text.size());
        const ssize_t got = read(fd.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool readFirstLine(const std::string& path, std::size_t maxBytes, std::string& line) {
    if (!readSmallFile(path, maxBytes, line)) return false;
    // Without a newline find returns npos, which min turns into the text's length, so nothing is
    // erased; "ab\ncd" becomes "ab".
    line.erase(std::min(line.find('\n'), line.size()));
    return true;
}
