/*
 * Gives tests scratch directories and small file helpers built on POSIX calls. A directory is made
 * under TMPDIR, or /tmp when that is unset or empty, and the destructor removes it through
 * removeTree(), which gets its names from listDir(). Reading is layered: readLines() splits what
 * readText() returns, and readText() turns a failed readFile() into an empty string.
 */
#include "support/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "util/FdHandle.h"

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy;
    // tmpl keeps the pattern for the error message.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Without it a test would write beside the directory it meant (under "/"),
    // so the test program ends here instead.
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror(tmpl.c_str());
        std::abort();
    }
    dir = buf.data();
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting lets tests compare the result directly.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Removes path and everything below it, without following links; a
// directory a test made read-only is opened up first.
void removeTree(const std::string& path) {
    // lstat looks at a link itself, so a link to a directory is unlinked below and its target
    // stays untouched.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0700);
    for (const std::string& name : listDir(path)) removeTree(path + "/" + name);
    ::rmdir(path.c_str());
}

}  // namespace

TempDir::~TempDir() {
    if (!dir.empty()) removeTree(dir);
}

void removeFilesIn(const std::string& dir) {
    for (const std::string& name : listDir(dir)) ::unlink((dir + "/" + name).c_str());
}

bool TempDir::write(const std::string& name, const std::string& bytes) const {
    return ok() && writeFile(file(name), bytes);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FdHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return false;
    size_t done = 0;
    // One write may take only part of the data: with 10 bytes and a first return of 4, done is 4
    // and the next call offers the remaining 6.
    while (done < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Closed by hand: a failing close is a failed write.
    return ::close(file.release()) == 0;
}

// A failed open leaves bytes as it was, while a read error later on leaves the part read so far.
bool readFile(const std::string& path, std::string& bytes) {
    const FdHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return true;
}

std::string readText(const std::string& path) {
    std::string text;
    // Drops the partial content a read error can leave behind.
    if (!readFile(path, text)) text.clear();
    return text;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readText(path));
    // "a\nb" and "a\nb\n" both give two lines; a blank line in between is kept as an empty string.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
