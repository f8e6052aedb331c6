#ifndef KELVO_TESTS_UTIL_RUNTIMETESTSUPPORT_H
#define KELVO_TESTS_UTIL_RUNTIMETESTSUPPORT_H

// Small helpers shared by the runtime tests: a private temporary directory,
// a Logger that records lines, and bounded polling.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"
#include "util/Logger.h"

namespace kelvo_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kelvo-runtime-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) removeTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static void removeTree(const std::string& p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            chmod(p.c_str(), 0700);
            if (DIR* d = opendir(p.c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n != "." && n != "..") removeTree(p + "/" + n);
                }
                closedir(d);
            }
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    std::string path_;
};

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Bounded polling: waitUntil(pred, limit = 5 s).
using testsupport::waitUntil;

#define REC(label)         \
    va_list a;             \
    va_start(a, f);        \
    add(label, f, a);      \
    va_end(a)

// Records every line with its severity label, thread-safe.
class RecordingLogger : public Logger {
public:
    void logDebug(const char* f, ...) override { REC("Debug"); }
    void logInfo(const char* f, ...) override { REC("Info"); }
    void logWarning(const char* f, ...) override { REC("Warning"); }
    void logError(const char* f, ...) override { REC("Error"); }
    void logFatalAndStop(const char* f, ...) override { REC("Fatal"); }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m);
        return recorded;
    }
    bool contains(const std::string& text) {
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    void add(const char* label, const char* f, va_list a) {
        char buf[2048];
        vsnprintf(buf, sizeof buf, f, a);
        std::lock_guard<std::mutex> g(m);
        recorded.push_back(std::string(label) + ": " + buf);
    }
    std::mutex m;
    std::vector<std::string> recorded;
};
#undef REC

}  // namespace kelvo_test

#endif
