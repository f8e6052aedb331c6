#ifndef KELVO_TESTS_SENSORS_LINUX_LINUX2TESTUTIL_H
#define KELVO_TESTS_SENSORS_LINUX_LINUX2TESTUTIL_H

#include "util/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace linux2test {

// Keeps every line logged through it, with its severity.
class RecordingLogger : public Logger {
public:
    std::vector<std::pair<int, std::string>> lines;

    void logDebug(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        add(LogNameSpace::esDebug, format, ap);
        va_end(ap);
    }
    void logInfo(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        add(LogNameSpace::esInfo, format, ap);
        va_end(ap);
    }
    void logWarning(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        add(LogNameSpace::esWarning, format, ap);
        va_end(ap);
    }
    void logError(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        add(LogNameSpace::esError, format, ap);
        va_end(ap);
    }
    void logFatalAndStop(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        add(LogNameSpace::esFatal, format, ap);
        va_end(ap);
    }

    int count(int severity) const {
        int n = 0;
        for (const auto& line : lines) n += line.first == severity;
        return n;
    }
    bool contains(int severity, const std::string& text) const {
        for (const auto& line : lines) {
            if (line.first == severity && line.second == text) return true;
        }
        return false;
    }

private:
    void add(int severity, const char* format, va_list ap) {
        char buf[1024];
        vsnprintf(buf, sizeof(buf), format, ap);
        lines.emplace_back(severity, buf);
    }
};

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kelvo-linux2-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }

    // Writes text to name (creating parent directories) and returns its path.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        std::string full = file(name);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::trunc) << text;
        chmod(full.c_str(), mode);
        return full;
    }

    std::string path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string sourcePath(const std::string& relative) {
    return std::string(KELVO_SOURCE_DIR) + "/" + relative;
}

// Copies a fake tool from tests/fakes into dir under the given name and mode.
inline std::string installFake(const TempDir& dir, const std::string& fake, const std::string& name,
                               mode_t mode = 0755) {
    return dir.write(name, readFile(sourcePath("tests/fakes/" + fake)), mode);
}

}  // namespace linux2test

#endif
