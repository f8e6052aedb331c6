#include "sensors/linux/MeminfoParser.h"

#include "sensors/LineScanner.h"

const std::string_view meminfoKeys[MEMINFO_KEY_COUNT] = {
    "MemTotal",     "MemFree",        "MemAvailable", "Buffers",        "Cached",
    "SwapCached",   "Active",         "Inactive",     "Active(anon)",   "Inactive(anon)",
    "Active(file)", "Inactive(file)", "Unevictable",  "Mlocked",        "SwapTotal",
    "SwapFree",     "Dirty",
};

void parseMeminfoLine(std::string_view line, MeminfoValues& values) {
    // Pairs follow each other on the line; in /proc/meminfo the rest after a
    // number is its unit, which holds no colon.
    for (;;) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        LineScanner scanner(line.substr(colon + 1));
        int64_t value = 0;
        if (!scanner.readI64(value)) return;
        for (size_t i = 0; i < MEMINFO_KEY_COUNT; ++i) {
            if (meminfoKeys[i] == key) {
                values.values[i] = value;
                break;
            }
        }
        line = scanner.remaining();
    }
}
