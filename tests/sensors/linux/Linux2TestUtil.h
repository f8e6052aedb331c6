#ifndef KELVO_TESTS_SENSORS_LINUX_LINUX2TESTUTIL_H
#define KELVO_TESTS_SENSORS_LINUX_LINUX2TESTUTIL_H

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "sensors/linux/ProcFixture.h"
#include "support/Fixtures.h"
#include "support/fake/CapturingLogger.h"

namespace linux2test {

// Lines of one severity, whatever their text.
inline size_t countLines(const CapturingLogger& log, LogNameSpace::ErrorSeverity severity) {
    size_t n = 0;
    for (const CapturingLogger::Line& line : log.lines()) n += line.severity == severity;
    return n;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string sourcePath(const std::string& relative) { return std::string(KELVO_SOURCE_DIR) + "/" + relative; }

inline std::string fixture(const std::string& name) { return testsupport::fixtureText("linux/" + name); }

// Writes text to path, creating its directories, and sets its mode.
inline void writeFileAt(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// Copies a fake tool from tests/fakes to path with the given mode.
inline void installFake(const std::string& fake, const std::string& path, mode_t mode = 0755) {
    writeFileAt(path, readFile(sourcePath("tests/fakes/" + fake)), mode);
}

// The records of a poll's data set.
template <class Record>
const Record* recordsOf(const dataSet_t* set) {
    return static_cast<const Record*>(set->data);
}

// The key name of every record of a poll, in record order.
template <class Record, size_t Width>
std::vector<std::string> keyNamesOf(const dataSet_t* set, char (Record::*keyField)[Width]) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < set->numSets; ++i) {
        const char* field = recordsOf<Record>(set)[i].*keyField;
        names.emplace_back(field, strnlen(field, Width));
    }
    return names;
}

}  // namespace linux2test

#endif
