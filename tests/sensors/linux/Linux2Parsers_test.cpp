/*
 * Feeds literal lines and listings to the parsers behind four Linux sensors and compares the
 * results field by field. The interface and free-space parsers take one line and sort it into
 * data, blank or malformed, filling a caller's struct for data. The disk temperature functions
 * decide which block devices count, which names are plain, and what number a tool printed. The
 * InfiniBand parser takes a whole listing, carries the current device from its header line to the
 * state line below it, and fills a map of active ports.
 */
#include "sensors/linux/DfOutputParser.h"
#include "sensors/linux/HDDTempParser.h"
#include "sensors/linux/IBStatusParser.h"
#include "sensors/linux/NetDevParser.h"

#include "sensors/linux/Linux2TestUtil.h"

#include <gtest/gtest.h>

using linux2test::countLines;

// ---- interface counter table ----

TEST(NetDevParser, SecondHeaderLine) {
    // The columns are compared by name and order while the amount of blank space between them is
    // free, as the first two cases show. Text after the last expected column is accepted, but a
    // cut or renamed column is refused, since the counters are read by position.
    struct {
        const char* line;
        bool ok;
    } cases[] = {
        {" face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
         "carrier compressed",
         true},
        {"face|bytes packets errs drop fifo frame compressed multicast|bytes packets errs drop fifo colls carrier "
         "compressed",
         true},
        {" face |bytes packets errs drop fifo frame compressed multicast|bytes packets errs drop fifo colls carrier "
         "compressed| extra",
         true},  // further columns are accepted
        {" face |bytes packets errs drop fifo frame compressed multicast|bytes packets errs drop fifo colls carrier "
         "compresse",
         false},  // short
        {" face |bytes packets errors drop fifo frame compressed multicast|bytes packets errs drop fifo colls "
         "carrier compressed",
         false},  // a renamed column
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(NetDev::headerMatches(c.line), c.ok);
    }
}

TEST(NetDevParser, DataLines) {
    // The same struct is reused for the good lines below, so each successful parse has to replace
    // the name and counters of the one before.
    NetDev::Interface ifc;
    ASSERT_EQ(NetDev::parseLine("  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 18446744073709551615", ifc),
              NetDev::LineKind::Data);
    EXPECT_EQ(ifc.name, "eth0");
    // Counter i holds i + 1, so a swapped or skipped column shows up as a wrong value. The
    // sixteenth is 2^64 - 1, the largest value that fits.
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(ifc.counters[i], i + 1);
    EXPECT_EQ(ifc.counters[15], UINT64_MAX);

    // Old kernels print large counters straight after the colon.
    ASSERT_EQ(NetDev::parseLine("lo:123456789012 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ifc), NetDev::LineKind::Data);
    EXPECT_EQ(ifc.name, "lo");
    EXPECT_EQ(ifc.counters[0], 123456789012u);

    // Forty characters is more than the 15 Linux allows for an interface name, yet the parser must
    // not cut it.
    std::string longName(40, 'n');
    ASSERT_EQ(NetDev::parseLine(longName + ": 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ifc), NetDev::LineKind::Data);
    EXPECT_EQ(ifc.name, longName);

    EXPECT_EQ(NetDev::parseLine("", ifc), NetDev::LineKind::Blank);
    EXPECT_EQ(NetDev::parseLine(" \t ", ifc), NetDev::LineKind::Blank);
    // Four ways to be malformed: no colon after the name, no name before the colon, 15 counters
    // instead of 16, and a negative counter.
    EXPECT_EQ(NetDev::parseLine("eth0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ifc), NetDev::LineKind::Malformed);
    EXPECT_EQ(NetDev::parseLine(": 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ifc), NetDev::LineKind::Malformed);
    EXPECT_EQ(NetDev::parseLine("eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", ifc), NetDev::LineKind::Malformed);
    EXPECT_EQ(NetDev::parseLine("eth0: 1 2 3 4 5 6 7 -8 9 10 11 12 13 14 15 16", ifc), NetDev::LineKind::Malformed);
}

// ---- free-space listing ----

TEST(DfOutputParser, Lines) {
    // The mount point is the rest of the line after the percent column. Blanks before it are
    // skipped, but those inside and at its end belong to it, so "100%   /media/u/My  Disk " yields
    // "/media/u/My  Disk " with both inner blanks and the last one.
    struct {
        const char* line;
        DfOutput::LineKind kind;
        const char* mountPoint;
        uint64_t total, used, available;
    } cases[] = {
        {"/dev/vda1  61611820 21443540 37006512 37% /", DfOutput::LineKind::Data, "/", 61611820, 21443540, 37006512},
        {"tmpfs\t8168052\t0\t8168052\t0%\t/dev/shm", DfOutput::LineKind::Data, "/dev/shm", 8168052, 0, 8168052},
        {"/dev/vdb1 999320 120 930388 1% /mnt/my disk", DfOutput::LineKind::Data, "/mnt/my disk", 999320, 120, 930388},
        {"/dev/vdb2 1 1 0 100%   /media/u/My  Disk ", DfOutput::LineKind::Data, "/media/u/My  Disk ", 1, 1, 0},
        {"/dev/vdc1 - - - - /mnt/unknown", DfOutput::LineKind::Malformed, "", 0, 0, 0},
        {"/dev/vdc1 12x 1 1 1% /x", DfOutput::LineKind::Malformed, "", 0, 0, 0},
        {"/dev/vdc1 12 1 1 1%", DfOutput::LineKind::Malformed, "", 0, 0, 0},
        {"", DfOutput::LineKind::Blank, "", 0, 0, 0},
        {"   ", DfOutput::LineKind::Blank, "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DfOutput::FileSystem fs;
        ASSERT_EQ(DfOutput::parseLine(c.line, fs), c.kind);
        // The numbers and mount point are compared for data lines alone; for blank and malformed
        // lines the returned kind is the whole result.
        if (c.kind != DfOutput::LineKind::Data) continue;
        EXPECT_EQ(fs.mountPoint, c.mountPoint);
        EXPECT_EQ(fs.total, c.total);
        EXPECT_EQ(fs.used, c.used);
        EXPECT_EQ(fs.available, c.available);
    }
}

TEST(DfOutputParser, LongMountPointIsKeptWhole) {
    // A slash and 299 letters make a path of 300 characters.
    std::string mount = "/" + std::string(299, 'm');
    DfOutput::FileSystem fs;
    ASSERT_EQ(DfOutput::parseLine("/dev/x 1 2 3 50% " + mount, fs), DfOutput::LineKind::Data);
    EXPECT_EQ(fs.mountPoint, mount);
}

// ---- disk temperature ----

TEST(HDDTempParser, WholeSupportedDisks) {
    // A whole disk has a minor number that is a multiple of 16 under major 8, and of 64 under
    // major 3; the numbers between are partitions. So 8:240 is a disk, being 15 * 16, while 3:16
    // is a partition. The other majors listed are not supported even with minor 0.
    struct {
        uint32_t major, minor;
        bool whole;
    } cases[] = {{8, 0, true},   {8, 1, false},   {8, 16, true},  {8, 15, false}, {8, 240, true},
                 {3, 0, true},   {3, 1, false},   {3, 64, true},  {3, 16, false}, {259, 0, false},
                 {253, 0, false}, {7, 0, false}, {65, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        EXPECT_EQ(HDDTemp::isWholeSupportedDisk(c.major, c.minor), c.whole);
    }
}

TEST(HDDTempParser, MeasuredDisksFromBlockDeviceLines) {
    // A disk is measured when its numbers name a whole supported disk and it has been read from.
    // For instance sdc, 8:32, is a whole disk, but its counters are all zero and it is left out. A
    // line that ends before the name is refused too.
    struct {
        const char* line;
        const char* name;  // null: not measured
    } cases[] = {
        {"   8       0 sda 6431 2153 395430 3120 1123 943 40472 1900 0 3480 5020 0 0 0 0", "sda"},
        {"   8       1 sda1 6000 2153 395430 3120 1123 943 40472 1900 0 3480 5020", nullptr},
        {"   8      16 sdb 12 0 96 4 0 0 0 0 0 8 4", "sdb"},
        {"   3       0 hda 1 0 8 4 0 0 0 0 0 8 4", "hda"},
        {"   8      32 sdc 0 0 0 0 0 0 0 0 0 0 0", nullptr},  // never read since boot
        {" 259       0 nvme0n1 6431 0 395430 3120 1123 0 40472 1900 0 3480 5020", nullptr},
        {"   8      48", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string name;
        bool measured = HDDTemp::isMeasuredDisk(c.line, name);
        EXPECT_EQ(measured, c.name != nullptr);
        // The name is checked for measured disks alone; what a refused line leaves in it is not
        // part of the contract tested here.
        if (c.name != nullptr) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(HDDTempParser, PlainDeviceNames) {
    // Letters of either case, digits, '-' and '_' are accepted. The refused names are empty or
    // hold a blank, a slash, shell punctuation or a line break.
    for (const char* ok : {"sda", "hdb", "sdaa", "dm-0", "x_1", "SDA"}) EXPECT_TRUE(HDDTemp::isPlainDeviceName(ok)) << ok;
    for (const char* bad : {"", "sd a", "../sda", "sda;reboot", "a/b", "$(id)", "sda\n"})
        EXPECT_FALSE(HDDTemp::isPlainDeviceName(bad)) << bad;
}

TEST(HDDTempParser, ToolOutput) {
    // Zero stands for "no reading", so a tool that prints 0 looks the same as one that fails.
    // Leading blanks and text after the number are allowed. The value must fit 32 bits: 4294967295
    // is kept, while 4294967296 gives 0 instead of wrapping or being clamped.
    struct {
        const char* output;
        uint32_t temp;
    } cases[] = {
        {"45\n", 45},
        {"45", 45},
        {"0\n", 0},
        {"", 0},
        {"drive is sleeping\n", 0},
        {"/dev/sda: WDC: S.M.A.R.T. not available\n", 0},
        {" 38 C\n", 38},
        {"-5\n", 0},
        {"4294967295\n", 4294967295u},
        {"4294967296\n", 0},
        {"1234567890123456789\n", 0},
        {"\n45\n", 0},  // only the first line counts
        {"41\n99\n", 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(HDDTemp::parseTemperature(c.output), c.temp);
    }
}

// ---- InfiniBand status listing ----

TEST(IBStatusParser, ActivePortsInDeviceOrder) {
    CapturingLogger log;
    IBStatus::PortMap ports;
    std::string listing = linux2test::fixture("Infiniband_mixed.reply");
    ASSERT_TRUE(IBStatus::parse(listing, ports, &log));
    std::vector<std::string> names;
    // The map's value is the device and port joined as "<device>_port_<number>"; its key is the
    // pair of device name and port number.
    for (const auto& entry : ports) names.push_back(entry.second);
    EXPECT_EQ(names, (std::vector<std::string>{"mlx4_0_port_1", "mlx5_0_port_1"}));
    EXPECT_EQ(ports.begin()->first, std::make_pair(std::string("mlx4_0"), 1u));
    // Port 2 is logged as found although it is missing from the names above: the "found" line
    // comes for a device header whatever its state, the "active" line for an active port.
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "populateIBDevMap: Infiniband device found: mlx4_0_port_2"), 1u);
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "populateIBDevMap: active device found: mlx5_0_port_1"), 1u);
}

TEST(IBStatusParser, DevicesWithoutActivePorts) {
    // The map starts with a leftover entry, which parse() must remove even though it has nothing
    // to put in its place.
    IBStatus::PortMap ports = {{{"old", 1}, "old_port_1"}};
    std::string listing = linux2test::fixture("Infiniband_no_active.reply");
    EXPECT_TRUE(IBStatus::parse(listing, ports, nullptr));
    EXPECT_TRUE(ports.empty());
    // The return value tells whether a device was found, not whether a port is active: devices
    // without an active port give true and an empty map, while no device line gives false. A state
    // line with no device above it counts for nothing.
    EXPECT_FALSE(IBStatus::parse("", ports, nullptr));
    EXPECT_FALSE(IBStatus::parse("no devices here\n\tstate: 4: ACTIVE\n", ports, nullptr));
    EXPECT_TRUE(ports.empty());
}

TEST(IBStatusParser, StateLines) {
    // Both the number 4 and the exact word ACTIVE are required, so "2: ACTIVE" and "4:
    // ACTIVE_DEFER" are refused. Blank space after "state:" and before the word is free, but the
    // line must begin with the tab directly followed by "state:", which keeps "phys state:" out.
    struct {
        const char* state;
        bool active;
    } cases[] = {
        {"\tstate:\t\t 4: ACTIVE", true},
        {"\tstate:           4: ACTIVE", true},
        {"\tstate: 4:ACTIVE", true},
        {"\tstate:\t\t 4: ACTIVE_DEFER", false},
        {"\tstate:\t\t 4: active", false},
        {"\tstate:\t\t 2: ACTIVE", false},
        {"\tstate:\t\t 5: ACTIVE", false},
        {"\tphys state:\t 4: ACTIVE", false},
        {"state: 4: ACTIVE", false},  // needs the tab
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        IBStatus::PortMap ports;
        std::string listing = std::string("Infiniband device 'mlx5_0' port 1 status:\n") + c.state + "\n";
        // The device line is valid in each case, so parse() succeeds and the size of the map alone
        // shows how the state line was read.
        EXPECT_TRUE(IBStatus::parse(listing, ports, nullptr));
        EXPECT_EQ(ports.size(), c.active ? 1u : 0u);
    }
}

TEST(IBStatusParser, UnsafeDeviceNamesAreRefused) {
    std::string tooLong(IBStatus::MAX_DEVICE_NAME_LEN + 1, 'd');
    for (const std::string& name : {std::string(".."), std::string("."), std::string("../../etc"), std::string("a/b"),
                                    tooLong}) {
        SCOPED_TRACE(name);
        CapturingLogger log;
        IBStatus::PortMap ports;
        // A refused device must not lend its state line to the device before it.
        std::string listing = "Infiniband device 'mlx5_0' port 1 status:\n\tstate:\t 1: DOWN\n"
                              "Infiniband device '" + name + "' port 1 status:\n\tstate:\t 4: ACTIVE\n";
        // The good mlx5_0 line makes the result true. Its own port is down, so an entry in the map
        // could only come from the refused device's ACTIVE line.
        EXPECT_TRUE(IBStatus::parse(listing, ports, &log));
        EXPECT_TRUE(ports.empty());
        EXPECT_EQ(countLines(log, LogNameSpace::esError), 1u);
    }
    // A name of exactly the maximum length is still accepted, one character more was refused
    // above.
    std::string longest(IBStatus::MAX_DEVICE_NAME_LEN, 'd');
    IBStatus::PortMap ports;
    EXPECT_TRUE(IBStatus::parse("Infiniband device '" + longest + "' port 7 status:\n\tstate: 4: ACTIVE\n", ports,
                                nullptr));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports.begin()->second, longest + "_port_7");
}

// A name the listing gives is outside text: its debug lines show it escaped,
// while the record keeps it as it is.
TEST(IBStatusParser, ADeviceNameStandsEscapedInItsDebugLines) {
    const std::string name = "mlx\x1b[2J\x07\xe2\x80\xae\\0";
    // Control bytes and bytes beyond ASCII appear as \x and two hex digits. The backslash is
    // doubled, so that a literal one in a name can't be mistaken for the start of an escape.
    const std::string shown = "mlx\\x1b[2J\\x07\\xe2\\x80\\xae\\\\0_port_1";
    CapturingLogger log;
    IBStatus::PortMap ports;
    ASSERT_TRUE(IBStatus::parse("Infiniband device '" + name + "' port 1 status:\n\tstate: 4: ACTIVE\n", ports, &log));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports.begin()->second, name + "_port_1");
    // Comparing the complete list also proves the order, found before active, and that no further
    // line carries the raw name.
    EXPECT_EQ(log.lines(), (std::vector<CapturingLogger::Line>{
                               {LogNameSpace::esDebug, "populateIBDevMap: Infiniband device found: " + shown},
                               {LogNameSpace::esDebug, "populateIBDevMap: active device found: " + shown}}));
}

TEST(IBStatusParser, MalformedDeviceLines) {
    // The faults are an empty name, a missing closing quote, a port that is not a number, a
    // negative port and no port at all.
    for (const char* line : {"Infiniband device '' port 1 status:", "Infiniband device 'mlx5_0 port 1 status:",
                             "Infiniband device 'mlx5_0' port x status:", "Infiniband device 'mlx5_0' port -1 status:",
                             "Infiniband device 'mlx5_0'"}) {
        SCOPED_TRACE(line);
        IBStatus::PortMap ports;
        // With its only device line refused, the listing holds no device, so the result is false
        // and the ACTIVE line below is not recorded.
        EXPECT_FALSE(IBStatus::parse(std::string(line) + "\n\tstate: 4: ACTIVE\n", ports, nullptr));
        EXPECT_TRUE(ports.empty());
    }
}
