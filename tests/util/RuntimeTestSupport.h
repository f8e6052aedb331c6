#ifndef KELVO_TESTS_UTIL_RUNTIMETESTSUPPORT_H
#define KELVO_TESTS_UTIL_RUNTIMETESTSUPPORT_H

// Small helpers shared by the runtime tests: whole-file reads and writes, and
// bounded polling. Temporary directories and the capturing logger are those
// of tests/support.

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

#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "util/Logger.h"

namespace kelvo_test {

using testsupport::readLines;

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

}  // namespace kelvo_test

#endif
