#ifndef KELVO_TESTS_FUZZ_FUZZSUPPORT_H
#define KELVO_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "ipfix/MetricsMetadata.h"
#include "util/Logger.h"

class AbstractSensor;

namespace fuzz {

// Marks where one poll's file text ends and the next one's begins, so one
// input can drive a sensor through several polls (the delta sensors report
// only from their second poll on).
constexpr std::string_view POLL_SEPARATOR = "\n@@poll@@\n";

// The input cut at POLL_SEPARATOR into at most maxParts texts (the last one
// keeps any further separators).
std::vector<std::string_view> splitPolls(const uint8_t* data, size_t size, size_t maxParts);

// Reads every byte, so the address sanitizer sees an overread of a buffer
// that the code under test hands out.
void touch(const void* bytes, size_t size);

// The data sets of one poll: each non-empty set must hold records of its
// virtual sensor's template length (the export cuts them otherwise), and all
// its bytes must be readable.
void checkDataSets(const AbstractSensor& sensor, const dataSet_t* sets);

// A file in a private directory of this process, rewritten in place between
// polls as the kernel regenerates its statistics files, so a reader that
// keeps it open sees the new text. The directory goes when the process ends.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name);
    const std::string& path() const { return filePath; }
    void write(std::string_view text) const;

private:
    std::string filePath;
};

// A stand-in for an outside tool: a script that prints the file output().
// mode lets a test give it the bits a sensor insists on (such as set-user-ID);
// firstLines are shell lines run before (a proxy first reads its request).
class FakeTool {
public:
    explicit FakeTool(const std::string& name, unsigned mode = 0755, const std::string& firstLines = "");
    const std::string& path() const { return toolPath; }
    const ScratchFile& output() const { return out; }

private:
    ScratchFile out;
    std::string toolPath;
};

// A directory in the process's private directory.
std::string scratchSubdir(const std::string& name);

// Formats every message, as a real logger would, and drops it: the format
// and its arguments are exercised without flooding the fuzzer's output.
class QuietLogger : public Logger {
public:
    void logDebug(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logInfo(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logWarning(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logError(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logFatalAndStop(const char* format, ...) override KELVO_PRINTF(2, 3);
};

// Initialises the sensor, polls it `polls` times (checking each poll's data
// sets) when that succeeded, and shuts it down.
void initPollShutdown(AbstractSensor& sensor, int polls);

// Sensors take their node name from a fixed source, not from the machine.
void useFixedHostName();

// Runs a sensor that reads one file: the input's poll texts are written to
// the file one after the other, each followed by one poll.
template <class Sensor>
void pollFileSensor(const ScratchFile& file, const uint8_t* data, size_t size, const char* filter = nullptr) {
    useFixedHostName();
    std::vector<std::string_view> polls = splitPolls(data, size, 3);
    file.write(polls.front());
    Sensor sensor(file.path());
    sensor.setLogger(std::make_unique<QuietLogger>());
    if (filter != nullptr) sensor.setFilter(filter);
    if (sensor.init() != 0) return;
    for (std::string_view text : polls) {
        file.write(text);
        checkDataSets(sensor, sensor.getMetricData());
        sensor.getStatus();
    }
    sensor.shutdown();
}

// Calls onLine for every line of the input (without its newline).
template <class OnLine>
void forEachInputLine(std::string_view text, OnLine&& onLine) {
    while (!text.empty()) {
        size_t newline = text.find('\n');
        onLine(text.substr(0, newline));
        if (newline == std::string_view::npos) return;
        text.remove_prefix(newline + 1);
    }
}

}  // namespace fuzz

#endif
