/*
 * Walks the status listing line by line and collects the active ports. A device line sets the
 * current device and port, and a later state line is credited to them, so the order of lines
 * matters. That state lives in locals of parse, which the lambda captures by reference, and
 * nothing carries over between calls.
 */
#include "sensors/linux/IBStatusParser.h"

#include "sensors/LineScanner.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

namespace IBStatus {

namespace {

const std::string_view devicePrefix = "Infiniband device '";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "Infiniband device 'DEV' port N ..." -> DEV, N. The name runs to the next
// quote and must not be empty.
bool parseDeviceLine(std::string_view line, std::string_view& device, uint32_t& port) {
    // device and port may be set even when the result is false, so callers use them only after
    // true.
    if (!startsWith(line, devicePrefix)) return false;
    line.remove_prefix(devicePrefix.size());
    std::size_t quote = line.find('\'');
    if (quote == 0 || quote == std::string_view::npos) return false;
    device = line.substr(0, quote);
    LineScanner scan(line.substr(quote + 1));
    std::string_view word;
    return scan.readWord(word) && word == "port" && scan.readU32(port);
}

// "<tab>state: 4: ACTIVE" with any run of white space between the parts.
bool isActiveStateLine(std::string_view line) {
    // The tab must stand directly before the word, so a line with "phys state:" is passed over.
    if (line.find("\tstate:") == std::string_view::npos) return false;
    LineScanner scan(line);
    std::string_view word;
    uint32_t state = 0;
    char colon = 0;
    // Number and word must both agree: "4: ACTIVE" passes, while "4: INIT" and "2: ACTIVE" do not.
    return scan.readWord(word) && word == "state:" && scan.readU32(state) && state == 4 && scan.readChar(colon) &&
           colon == ':' && scan.readWord(word) && word == "ACTIVE";
}

}  // namespace

bool isSafeDeviceName(std::string_view name) {
    // A view can hold a NUL, at which a C path would end early, so it is refused like the slash.
    return !name.empty() && name.size() <= MAX_DEVICE_NAME_LEN && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool parse(std::string_view output, PortMap& activePorts, Logger* log) {
    activePorts.clear();
    bool deviceFound = false;
    bool haveCurrent = false;
    std::pair<std::string, uint32_t> current;
    std::string currentName;
    std::string shownName;  // currentName as it may stand in a log line
    forEachLineOf(output, [&](std::string_view line) {
        std::string_view device;
        uint32_t port = 0;
        if (parseDeviceLine(line, device, port)) {
            // A refused name also clears the current device, but deviceFound keeps what earlier
            // lines established.
            haveCurrent = isSafeDeviceName(device);
            if (!haveCurrent) {
                if (log) log->logError("populateIBDevMap: refused device name %s", logExcerpt(device, 64).c_str());
                return;
            }
            deviceFound = true;
            current = {std::string(device), port};
            currentName = current.first + "_port_" + std::to_string(port);
            shownName = logExcerpt(currentName);
            if (log) log->logDebug("populateIBDevMap: Infiniband device found: %s", shownName.c_str());
            return;
        }
        if (haveCurrent && isActiveStateLine(line)) {
            // Keyed by device and port, so a repeated active line rewrites the same entry; for
            // mlx5_0 port 1 the value is mlx5_0_port_1.
            activePorts[current] = currentName;
            if (log) log->logDebug("populateIBDevMap: active device found: %s", shownName.c_str());
        }
    });
    return deviceFound;
}

}  // namespace IBStatus
