/*
 * Turns one socket line of the kernel's TCP table into counts. countTcpLine cuts the line into
 * words and reads the state; for an established socket it has parseAddrPort render both addresses
 * as dotted text, which decides whether the queue sizes go to the local or the remote sums. The
 * counts are touched after the checks are done, so a rejected line leaves them as they were.
 */
#include "sensors/linux/NetstatParser.h"

#include <charconv>

#include "sensors/LineScanner.h"

uint32_t getIntFromHex(std::string_view text) {
    LineScanner scanner(text);
    scanner.skipSpace();
    text = scanner.remaining();
    uint32_t value = 0;
    // Conversion stops at the first character that is no hex digit, so text behind the number is
    // ignored.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    (void)end;
    if (ec == std::errc::result_out_of_range) return UINT32_MAX;
    if (ec != std::errc()) return 0;
    return value;
}

bool parseAddrPort(std::string_view text, std::string& addr, std::string& port) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() ||
        text.find(':', colon + 1) != std::string_view::npos) {
        addr = "NULL";
        port = "NULL";
        return true;
    }
    std::string_view hexAddr = text.substr(0, colon);
    if (hexAddr.size() < 8) return false;
    addr.clear();
    // Pairs are taken from last to first: 0100007F gives 7F, 00, 00, 01, hence 127.0.0.1. The loop
    // leaves at pair 0 before subtracting, as the unsigned index would wrap.
    for (size_t pair = 6;; pair -= 2) {
        addr += std::to_string(getIntFromHex(hexAddr.substr(pair, 2)));
        if (pair == 0) break;
        addr += '.';
    }
    port = std::to_string(getIntFromHex(text.substr(colon + 1)));
    return true;
}

namespace {

bool isLocalAddress(const std::string& addr) { return addr == "127.0.0.1" || addr == "0.0.0.0"; }

}  // namespace

bool countTcpLine(std::string_view line, NetstatCounts& counts) {
    // Fields: slot, local address, remote address, state, "txqueue:rxqueue", ...
    std::string_view field[5];
    LineScanner scanner(line);
    for (std::string_view& f : field)
        if (!scanner.readWord(f)) return false;

    uint32_t state = getIntFromHex(field[3]);
    // The state becomes an array index below: 0B is 11 and fits, 0C is 12 and is refused.
    if (state >= TCP_STATE_COUNT) return false;
    if (state != TCP_ESTABLISHED) {
        ++counts.connStates[state];
        return true;
    }

    // Both strings stay within the small-string buffer: no allocation per line.
    std::string localAddr, remoteAddr, port;
    if (!parseAddrPort(field[1], localAddr, port) || !parseAddrPort(field[2], remoteAddr, port))
        return false;
    size_t colon = field[4].find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rxQueue = field[4].substr(colon + 1);
    uint64_t txBytes = getIntFromHex(field[4].substr(0, colon));
    uint64_t rxBytes = getIntFromHex(rxQueue.substr(0, rxQueue.find(':')));

    ++counts.connStates[state];
    if (isLocalAddress(localAddr) || isLocalAddress(remoteAddr)) {
        ++counts.lclconns;
        counts.lcltxbytes += txBytes;
        counts.lclrvbytes += rxBytes;
    } else {
        ++counts.rmtconns;
        counts.rmttxbytes += txBytes;
        counts.rmtrvbytes += rxBytes;
    }
    return true;
}
