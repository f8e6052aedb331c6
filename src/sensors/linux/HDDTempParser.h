#ifndef KELVO_SENSORS_LINUX_HDDTEMPPARSER_H
#define KELVO_SENSORS_LINUX_HDDTEMPPARSER_H

#include <cstdint>
#include <string>
#include <string_view>

// Choice of the disks whose temperature is read, and reading of the
// temperature tool's output.
namespace HDDTemp {

// True for the whole disks of the first IDE controller (major 3, 64 minors
// per disk) and of the SCSI disk driver (major 8, 16 minors per disk).
bool isWholeSupportedDisk(uint32_t major, uint32_t minor);

// True when a block-device line names a whole supported disk that has been
// read from since boot; name receives the device name.
bool isMeasuredDisk(std::string_view diskstatsLine, std::string& name);

// Only such names go into the device path handed to the tool.
bool isPlainDeviceName(std::string_view name);

// The temperature printed by the tool with "-n": the leading decimal number
// of the first line (at most 15 characters of it). 0 means no temperature:
// no output, text that is no number ("drive is sleeping"), 0, or a value that
// is negative or does not fit in 32 bits.
uint32_t parseTemperature(std::string_view output);

}  // namespace HDDTemp

#endif
