/*
 * Supplies what the fuzz harnesses share: cutting an input into polls, driving a sensor through
 * its life cycle, checking the records it returns, and giving it files and tools to read.
 * initPollShutdown passes each poll's result to checkDataSets, which reads all record bytes
 * through touch so that a sanitizer can notice a bad buffer. Files live in one scratch directory
 * per process, made on first use and removed at normal exit. Failures to set up these files abort,
 * so they do not pass for sensor behaviour.
 */
#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sensors/AbstractSensor.h"

// Under libFuzzer the abort makes the input count as a crash. Elsewhere the exception lets the
// caller report the failure and carry on with further inputs.
void fuzzInvariantFailed(const char* file, int line, const char* what) {
#ifdef KELVO_FUZZ_LIBFUZZER
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
#else
    throw FuzzInvariantError(std::string(file) + ":" + std::to_string(line) + ": invariant broken: " + what);
#endif
}

#ifndef KELVO_FUZZ_LIBFUZZER
std::map<std::string, FuzzEntry>& fuzzTargets() {
    // Built on first use, so registering from another file's static initialiser works whatever the
    // initialisation order.
    static std::map<std::string, FuzzEntry> targets;
    return targets;
}
#endif

namespace fuzz {

// The parts are views into data and must not outlive it. The last part takes the whole remainder,
// separators included: with maxParts 3, four pieces A, B, C, D come back as A, B and
// C-separator-D. There is at least one part, even for empty input or maxParts 0.
std::vector<std::string_view> splitPolls(const uint8_t* data, size_t size, size_t maxParts) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        size_t at = rest.find(POLL_SEPARATOR);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + POLL_SEPARATOR.size());
    }
    parts.push_back(rest);
    return parts;
}

// Where touch leaves its sum, so the reads cannot be optimised away.
volatile unsigned char touchSink;

void touch(const void* bytes, size_t size) {
    // The volatile reads make the compiler load each byte; the sum may wrap, since its value does
    // not matter.
    const volatile unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned char sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum + p[i]);
    touchSink = sum;
}

void checkDataSets(const AbstractSensor& sensor, const dataSet_t* sets) {
    if (sets == nullptr) return;
    const std::vector<FieldSpecifier>* fields = sensor.getMetricDataDef();
    FUZZ_CHECK(fields != nullptr);
    // Runs on across the virtual sensors, because the definition lists their fields one after
    // another. If the first has 2 fields, the second starts at index 2. The inner loop therefore
    // has to run even for a sensor without data.
    size_t field = 0;
    for (uint32_t v = 0; v < sensor.getNumVirtualSensors(); ++v) {
        size_t recordLength = 0;
        for (uint32_t i = 0; i < sensor.getNumFields(v); ++i, ++field) {
            FUZZ_CHECK(field < fields->size());
            recordLength += (*fields)[field].fieldLen;
        }
        const dataSet_t& set = sets[v];
        if (set.numSets == 0) continue;
        FUZZ_CHECK(set.data != nullptr);
        // The declared record size must equal the sum of its field lengths: fields of 4 and 8
        // bytes need a setLength of 12.
        FUZZ_CHECK(set.setLength == recordLength);
        touch(set.data, static_cast<size_t>(set.numSets) * set.setLength);
    }
}

namespace {

std::string& scratchDir() {
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-fuzz-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = pattern;
        // Registered after dir was constructed, so the handler runs before dir is destroyed and
        // can still read it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
    }
    return dir;
}

int fixedHostName(char* name, size_t len) {
    std::strncpy(name, "fuzz-node", len);
    return 0;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& name) : filePath(scratchDir() + "/" + name) { write(""); }

void ScratchFile::write(std::string_view text) const {
    // Truncates the existing file instead of making a new one, so its path stays valid for a
    // reader across rewrites.
    int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(filePath.c_str());
        std::abort();
    }
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop continues from the bytes already
        // done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            std::perror(filePath.c_str());
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

FakeTool::FakeTool(const std::string& name, unsigned mode, const std::string& firstLines)
    : out(name + ".out"), toolPath(scratchDir() + "/" + name) {
    ScratchFile script(name);
    // The script prints the current content of the .out file at each run, so a rewrite of that
    // file changes the tool's output without touching the script.
    script.write("#!/bin/sh\n" + firstLines + "exec cat '" + out.path() + "'\n");
    if (::chmod(toolPath.c_str(), static_cast<mode_t>(mode)) != 0) {
        std::perror(toolPath.c_str());
        std::abort();
    }
}

std::string scratchSubdir(const std::string& name) {
    std::string path = scratchDir() + "/" + name;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::abort();
    }
    return path;
}

namespace {

void formatAndDrop(const char* format, va_list args) {
    char text[4096];
    // Formatting reads the arguments, so a bad pointer passed to a log call can still show up.
    // Text beyond 4095 characters is cut off.
    vsnprintf(text, sizeof text, format, args);
    touch(text, strnlen(text, sizeof text));
}

}  // namespace

#define KELVO_QUIET_LOG(method) \
    void QuietLogger::method(const char* format, ...) { \
        va_list args; \
        va_start(args, format); \
        formatAndDrop(format, args); \
        va_end(args); \
    }
// logFatalAndStop is generated from the same body, so it returns to its caller and does not stop
// the process.
KELVO_QUIET_LOG(logDebug)
KELVO_QUIET_LOG(logInfo)
KELVO_QUIET_LOG(logWarning)
KELVO_QUIET_LOG(logError)
KELVO_QUIET_LOG(logFatalAndStop)
#undef KELVO_QUIET_LOG

void initPollShutdown(AbstractSensor& sensor, int polls) {
    if (sensor.init() == 0) {
        for (int poll = 0; poll < polls; ++poll) {
            checkDataSets(sensor, sensor.getMetricData());
            sensor.getStatus();
        }
    }
    // Runs after a failed init too, so shutdown must cope with a sensor that is only partly set
    // up.
    sensor.shutdown();
}

void useFixedHostName() {
    AbstractSensor::setDaemonConfig(nullptr);
    // Gives sensors the same host name on each machine, so an input does not behave differently
    // because of where it is replayed.
    AbstractSensor::setHostNameSource(fixedHostName);
}

}  // namespace fuzz
