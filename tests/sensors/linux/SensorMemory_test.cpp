#include <gtest/gtest.h>

#include <string>

#include "sensors/linux/LineScanner.h"
#include "sensors/linux/MeminfoParser.h"

namespace {

MeminfoValues parseMeminfo(std::string_view text) {
    MeminfoValues values;
    forEachLineOf(text, [&](std::string_view line) { parseMeminfoLine(line, values); });
    return values;
}

int64_t valueOf(const MeminfoValues& values, std::string_view key) {
    for (size_t i = 0; i < MEMINFO_KEY_COUNT; ++i)
        if (meminfoKeys[i] == key) return values.values[i];
    ADD_FAILURE() << "no key " << key;
    return -1;
}

TEST(MeminfoParser, KeysInRecordOrderWithMemAvailableThird) {
    EXPECT_EQ(meminfoKeys[0], "MemTotal");
    EXPECT_EQ(meminfoKeys[2], "MemAvailable");
    EXPECT_EQ(meminfoKeys[8], "Active(anon)");
    EXPECT_EQ(meminfoKeys[16], "Dirty");
}

TEST(MeminfoParser, TakesEachKeysNumberAsWritten) {
    MeminfoValues v = parseMeminfo(
        "MemTotal:            512 kB\n"
        "MemFree:        1000 kB\n"
        "Active(anon):     123456 kB\n"
        "HugePages_Total:       3\n"      // not in the record, no unit
        "a line without a colon 77\n"
        "Dirty:    abc kB\n"                // no number: nothing stored
        "Cached: 10 kB\n"
        "Cached: 20 kB\n"                   // seen again: the later value wins
        "mlocked: 9 kB\n"                   // keys are case-sensitive
        " Mlocked: 8 kB\n"                  // and not trimmed
        "SwapFree:-4 kB\n");
    EXPECT_EQ(valueOf(v, "MemTotal"), 512);
    EXPECT_EQ(valueOf(v, "MemFree"), 1000);
    EXPECT_EQ(valueOf(v, "MemAvailable"), 0);
    EXPECT_EQ(valueOf(v, "Active(anon)"), 123456);
    EXPECT_EQ(valueOf(v, "Dirty"), 0);
    EXPECT_EQ(valueOf(v, "Cached"), 20);
    EXPECT_EQ(valueOf(v, "Mlocked"), 0);
    EXPECT_EQ(valueOf(v, "SwapFree"), -4);
}

TEST(MeminfoParser, SeveralPairsOnOneLine) {
    // After a number the scan continues with the rest of the line as the next key.
    MeminfoValues v = parseMeminfo("Buffers: 5 Active: 6\nSwapTotal: 7 kB Dirty: 8\n");
    EXPECT_EQ(valueOf(v, "Buffers"), 5);
    EXPECT_EQ(valueOf(v, "Active"), 0);  // the key is " Active"
    EXPECT_EQ(valueOf(v, "SwapTotal"), 7);
    EXPECT_EQ(valueOf(v, "Dirty"), 0);   // the key is " kB Dirty"
}

}  // namespace
