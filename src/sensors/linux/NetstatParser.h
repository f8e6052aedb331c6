#ifndef KELVO_SENSORS_LINUX_NETSTATPARSER_H
#define KELVO_SENSORS_LINUX_NETSTATPARSER_H

#include <cstdint>
#include <string>
#include <string_view>

// TCP states the kernel writes into /proc/net/tcp are 1 to 11.
constexpr uint32_t TCP_STATE_COUNT = 12;
constexpr uint32_t TCP_ESTABLISHED = 1;
constexpr uint32_t TCP_TIME_WAIT = 6;
constexpr uint32_t TCP_CLOSE_WAIT = 8;
constexpr uint32_t TCP_LISTEN = 10;

// Counts of one pass over /proc/net/tcp.
struct NetstatCounts {
    uint32_t connStates[TCP_STATE_COUNT] = {};  // sockets per state
    uint32_t lclconns = 0;  // established sockets with a loopback or wildcard end
    uint32_t rmtconns = 0;  // all other established sockets
    uint64_t lcltxbytes = 0;  // send and receive queue sums of the local ...
    uint64_t lclrvbytes = 0;
    uint64_t rmttxbytes = 0;  // ... and of the remote established sockets
    uint64_t rmtrvbytes = 0;
};

// Hexadecimal number at the start of text (leading white space skipped); 0 when
// it starts with no hex digit, 0xFFFFFFFF when it does not fit in 32 bits.
uint32_t getIntFromHex(std::string_view text);

// Splits an address field "0100007F:1F90" into the dotted address (the kernel
// writes its bytes in host order) and the decimal port. A field that is not two
// parts gives "NULL" for both. Returns false for an address part shorter than 8
// digits, which the caller skips.
bool parseAddrPort(std::string_view text, std::string& addr, std::string& port);

// Counts one socket line (not the header) into counts. A line with fewer than five
// fields, a state outside the table, or an established socket whose address or
// queue field is malformed is skipped whole; returns false for it.
bool countTcpLine(std::string_view line, NetstatCounts& counts);

#endif
