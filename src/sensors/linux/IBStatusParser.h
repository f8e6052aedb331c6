#ifndef KELVO_SENSORS_LINUX_IBSTATUSPARSER_H
#define KELVO_SENSORS_LINUX_IBSTATUSPARSER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

class Logger;

// Parsing of the InfiniBand status tool's listing:
//   Infiniband device 'mlx5_0' port 1 status:
//   <tab>state:<blanks>4: ACTIVE
namespace IBStatus {

// Longest device name taken; longer names are refused.
constexpr std::size_t MAX_DEVICE_NAME_LEN = 255;

// (device, port) -> record name DEV_port_N, ordered by device, then port.
using PortMap = std::map<std::pair<std::string, uint32_t>, std::string>;

// True when name may be used as one component of a sysfs path.
bool isSafeDeviceName(std::string_view name);

// Fills activePorts (emptied first) with the ports in state 4 ACTIVE.
// Returns true when the listing names at least one usable device, active or
// not. A device line with an unsafe name is refused with an error, and state
// lines after it are not taken for the device before it. log may be null.
bool parse(std::string_view output, PortMap& activePorts, Logger* log);

}  // namespace IBStatus

#endif
