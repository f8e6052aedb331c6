/*
 * Splits block-device lines into numbers and a name, and offers two tests, on the major number and
 * on the counters, for choosing devices.
 */
#include "sensors/linux/DiskstatParser.h"

#include "sensors/LineScanner.h"

bool excludeBlockMajor(uint32_t major) { return major == 1 || major == 7 || major == 11 || major == 253; }

bool parseDiskstatLine(std::string_view line, DiskstatLine& disk) {
    LineScanner scanner(line);
    if (!scanner.readU32(disk.major) || !scanner.readU32(disk.minor) || !scanner.readWord(disk.name))
        return false;
    // On a false return the fields read before the failure stay filled in, so disk is usable only
    // after true.
    for (uint64_t& counter : disk.counters)
        if (!scanner.readU64(counter)) return false;
    return true;
}

bool diskHasIO(const DiskstatLine& disk) {
    const uint64_t* c = disk.counters;
    // completed, merged and sectors of reads (0-2) and of writes (4-6)
    return (c[0] | c[1] | c[2] | c[4] | c[5] | c[6]) != 0;
}
