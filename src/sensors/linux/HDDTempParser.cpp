/*
 * Picks the disks to measure from block-device lines and turns the tool's text into a number.
 * isMeasuredDisk builds on parseDiskstatLine and isWholeSupportedDisk, and sets name only when it
 * returns true.
 */
#include "sensors/linux/HDDTempParser.h"

#include "sensors/LineScanner.h"
#include "sensors/linux/DiskstatParser.h"

namespace HDDTemp {

namespace {

// Block majors measured, and how many minor numbers each disk of them spans.
const uint32_t supportedBlockMajor[] = {3, 8};
// Paired by index with supportedBlockMajor, so both arrays must grow together.
const uint32_t maxPartitionsByBlockMajor[] = {64, 16};

}  // namespace

bool isWholeSupportedDisk(uint32_t major, uint32_t minor) {
    for (size_t i = 0; i < sizeof(supportedBlockMajor) / sizeof(supportedBlockMajor[0]); ++i) {
        // For major 8, minor 16 is a whole disk (16 % 16 is 0) and minor 17 a partition.
        if (major == supportedBlockMajor[i]) return minor % maxPartitionsByBlockMajor[i] == 0;
    }
    return false;
}

bool isMeasuredDisk(std::string_view line, std::string& name) {
    DiskstatLine disk;
    if (!parseDiskstatLine(line, disk) || !isWholeSupportedDisk(disk.major, disk.minor)) return false;
    if (disk.counters[0] == 0) return false;  // never read since boot
    name.assign(disk.name.data(), disk.name.size());
    return true;
}

bool isPlainDeviceName(std::string_view name) {
    if (name.empty()) return false;
    // A slash or dot is refused too, so the name cannot lead to another directory.
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
        if (!plain) return false;
    }
    return true;
}

uint32_t parseTemperature(std::string_view output) {
    std::string_view first = output.substr(0, output.find('\n'));
    // Fifteen characters always fit in int64_t; the range check below then refuses what exceeds 32
    // bits.
    if (first.size() > 15) first = first.substr(0, 15);
    LineScanner scan(first);
    int64_t value = 0;
    if (!scan.readI64(value)) return 0;
    if (value <= 0 || value > static_cast<int64_t>(UINT32_MAX)) return 0;
    return static_cast<uint32_t>(value);
}

}  // namespace HDDTemp
