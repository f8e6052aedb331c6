#ifndef KELVO_SENSORS_LINUX_DISKSTATPARSER_H
#define KELVO_SENSORS_LINUX_DISKSTATPARSER_H

#include <cstdint>
#include <string_view>

// The eleven counters after the device name, in file order: reads completed,
// merged, sectors, ms; writes completed, merged, sectors, ms; I/Os in progress,
// ms doing I/O, weighted ms. Newer kernels append more, which are not read.
constexpr uint32_t DISKSTAT_COUNTER_COUNT = 11;

struct DiskstatLine {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string_view name;  // points into the parsed line
    uint64_t counters[DISKSTAT_COUNTER_COUNT] = {};
};

// RAM disks, loop devices, SCSI optical drives and major 253 are not reported.
bool excludeBlockMajor(uint32_t major);

// Parses one line of /proc/diskstats. False when it ends before its eleventh
// counter or holds something else where a number belongs.
bool parseDiskstatLine(std::string_view line, DiskstatLine& disk);

// Whether the device has read or written anything; the time and in-progress
// counters do not count.
bool diskHasIO(const DiskstatLine& disk);

#endif
