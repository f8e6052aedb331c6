/*
 * Tests the counting of TCP sockets from a kernel-style table, from single hex fields up to the
 * record a sensor sends. Each line is split into addresses, state and queue sizes; a readable one
 * adds to the count of its state, and established sockets are also classed as local or remote with
 * their queues summed. The parser counts every local end, whereas the sensor skips the first line
 * of the file and halves the local count, since both ends of a loopback connection are listed.
 * Each poll counts from zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "sensors/LineScanner.h"
#include "sensors/linux/NetstatParser.h"
#include "sensors/linux/SensorNetstat.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

TEST(NetstatParser, HexFields) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    // Leading blanks are skipped and reading stops at the first character that is no hex digit, so
    // "0x10" gives the 0 before the x. Nine digits exceed 32 bits and are held at the maximum.
    // Unreadable text gives 0, the same as a real zero.
    const Case cases[] = {
        {"1F90", 8080},  {"  0A", 10},  {"0a:", 10},  {"zz", 0},
        {"", 0},         {"0x10", 0},   {"FFFFFFFF", 0xFFFFFFFF},
        {"1FFFFFFFF", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(getIntFromHex(c.text), c.expected);
    }
}

TEST(NetstatParser, AddressFields) {
    struct Case {
        const char* text;
        bool ok;
        const char* addr;
        const char* port;
    };
    const Case cases[] = {
        {"0100007F:1F90", true, "127.0.0.1", "8080"},
        {"00000000:0016", true, "0.0.0.0", "22"},
        {"0500000A:C350", true, "10.0.0.5", "50000"},
        {"0100007F", true, "NULL", "NULL"},
        {"0100007F:1F90:1", true, "NULL", "NULL"},
        {"0100007F:", true, "NULL", "NULL"},
        {"7F:1F90", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string addr, port;
        EXPECT_EQ(parseAddrPort(c.text, addr, port), c.ok);
        // After a failure the two strings are left unchecked, so nothing is settled about their
        // contents.
        if (!c.ok) continue;
        EXPECT_EQ(addr, c.addr);
        EXPECT_EQ(port, c.port);
    }
}

// Gives every line to the parser, with no header skipped, and ignores whether a line was accepted.
NetstatCounts countTable(std::string_view lines) {
    NetstatCounts counts;
    forEachLineOf(lines, [&](std::string_view line) { countTcpLine(line, counts); });
    return counts;
}

TEST(NetstatParser, ClassesEstablishedSocketsAndSumsTheirQueues) {
    NetstatCounts c = countTable(
        // a loopback connection appears once per end
        "   0: 0100007F:1388 0100007F:1770 01 00000010:00000020 00:00000000 00000000 0 0 1\n"
        "   1: 0100007F:1770 0100007F:1388 01 00000001:00000002 00:00000000 00000000 0 0 2\n"
        // bound to 10.0.0.5 and talking to itself: remote
        "   2: 0500000A:C350 0500000A:0016 01 00000100:00000200 00:00000000 00000000 0 0 3\n"
        // 127.0.0.2 is not one of the local addresses
        "   3: 0200007F:0050 0100000A:9C40 01 00001000:00002000 00:00000000 00000000 0 0 4\n"
        // wildcard remote end: local
        "   4: 0500000A:0050 00000000:0000 01 00000004:00000008 00:00000000 00000000 0 0 5\n"
        // listening, time-wait and close-wait queues are not summed
        "   5: 00000000:0016 00000000:0000 0A 00000000:00000080 00:00000000 00000000 0 0 6\n"
        "   6: 0500000A:0016 0600000A:D431 06 00000009:00000009 00:00000000 00000000 0 0 0\n"
        "   7: 0500000A:0016 0600000A:D432 08 00000009:00000009 00:00000000 00000000 0 0 7\n"
        "   8: 0500000A:0016 0600000A:D433 02 00000000:00000000 00:00000000 00000000 0 0 8\n");
    EXPECT_EQ(c.connStates[TCP_ESTABLISHED], 5u);
    EXPECT_EQ(c.connStates[TCP_LISTEN], 1u);
    EXPECT_EQ(c.connStates[TCP_TIME_WAIT], 1u);
    EXPECT_EQ(c.connStates[TCP_CLOSE_WAIT], 1u);
    EXPECT_EQ(c.connStates[2], 1u);
    EXPECT_EQ(c.lclconns, 3u);
    EXPECT_EQ(c.rmtconns, 2u);
    // The number before the colon is the send queue, the one after it the receive queue.
    EXPECT_EQ(c.lcltxbytes, 0x10u + 0x1u + 0x4u);
    EXPECT_EQ(c.lclrvbytes, 0x20u + 0x2u + 0x8u);
    EXPECT_EQ(c.rmttxbytes, 0x100u + 0x1000u);
    EXPECT_EQ(c.rmtrvbytes, 0x200u + 0x2000u);
}

TEST(NetstatParser, SkipsMalformedLinesWhole) {
    struct Case {
        const char* line;
        bool counted;
    };
    const Case cases[] = {
        {"   0: 0100007F:1388 0100007F:1770 01", false},                   // four fields
        {"   0: 0100007F:1388 0100007F:1770 0C 00000001:00000002", false},  // state 12
        {"   0: 0100007F:1388 0100007F:1770 FF 00000001:00000002", false},
        {"   0: 7F:1388 0100007F:1770 01 00000001:00000002", false},        // short address
        {"   0: 0100007F:1388 0100007F:1770 01 0000000100000002", false},   // queue without colon
        {"   0: 0100007F 0100007F:1770 01 00000001:00000002", true},        // "NULL" address
        {"   0: 0100007F:1388 0100007F:1770 0B 00000001:00000002", true},   // state 11
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NetstatCounts counts;
        // A new counts object per line lets the total below show that a rejected line changed no
        // state count at all, even when its bad field comes after a valid state.
        EXPECT_EQ(countTcpLine(c.line, counts), c.counted);
        uint32_t total = 0;
        for (uint32_t n : counts.connStates) total += n;
        EXPECT_EQ(total, c.counted ? 1u : 0u);
        if (!c.counted) {
            EXPECT_EQ(counts.lcltxbytes + counts.rmttxbytes, 0u);
        }
    }
    // "NULL" matches no local address, but the remote end 127.0.0.1 does.
    NetstatCounts counts;
    // The same counts object serves both lines, and each adds to a different class.
    countTcpLine("   0: 0100007F 0500000A:1770 01 00000001:00000002", counts);
    EXPECT_EQ(counts.rmtconns, 1u);
    countTcpLine("   0: 0100007F 0100007F:1770 01 00000001:00000002", counts);
    EXPECT_EQ(counts.lclconns, 1u);
}

using SensorNetstatTest = ProcSensorTest;

// The members are in record order, so the expected values in the tests are listed as they are
// sent.
struct NetstatRecord {
    uint32_t established, timeWait, closeWait, listen, localConn, remoteConn;
    uint64_t localTx, localRx, remoteTx, remoteRx;
};

// Six 4-byte counts fill 112 to 135, then four 8-byte sums run from 136 to the end at 168. 136 is
// a multiple of 8, so no padding lies between the two groups.
void expectNetstatRecord(const dataSet_t* set, const NetstatRecord& r) {
    ASSERT_EQ(set->numSets, 1u);
    ASSERT_EQ(set->setLength, 168u);
    const void* rec = set->data;
    expectRecordHeader(rec, "Netstat", 100, 0, SensorID::Netstat);
    EXPECT_EQ(be32At(rec, 112), r.established);
    EXPECT_EQ(be32At(rec, 116), r.timeWait);
    EXPECT_EQ(be32At(rec, 120), r.closeWait);
    EXPECT_EQ(be32At(rec, 124), r.listen);
    EXPECT_EQ(be32At(rec, 128), r.localConn);
    EXPECT_EQ(be32At(rec, 132), r.remoteConn);
    EXPECT_EQ(be64At(rec, 136), r.localTx);
    EXPECT_EQ(be64At(rec, 144), r.localRx);
    EXPECT_EQ(be64At(rec, 152), r.remoteTx);
    EXPECT_EQ(be64At(rec, 160), r.remoteRx);
}

TEST_F(SensorNetstatTest, MetricTableAndRecordLayout) {
    SensorNetstat sensor(dir.file("absent"));
    std::vector<MetricRow> rows = {
        nodeRow,
        sensorRow,
        keyRow,
    };
    const char* counts[] = {"established", "timewait", "closewait", "listen", "localconn", "remoteconn"};
    uint16_t id = 12110;
    for (const char* name : counts) rows.push_back({std::string("ns_") + name, id++, DT_UINT_32, 4, SEMTYPE_QUANTITY});
    const char* sums[] = {"local_bytes_s", "local_bytes_r", "remote_bytes_s", "remote_bytes_r"};
    // id is not reset: the counts take 12110 to 12115 and the sums go on with 12116 to 12119.
    for (const char* name : sums) rows.push_back({std::string("ns_") + name, id++, DT_UINT_64, 8, SEMTYPE_QUANTITY});
    expectMetricTable(sensor, rows);

    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{168, {0, 64, 100, 112, 116, 120, 124, 128, 132, 136, 144, 152, 160}}}));
}

TEST_F(SensorNetstatTest, CountsStatesClassesAndQueues) {
    std::string path = install("tcp", "Netstat_1.reply");
    SensorNetstat sensor(path);
    ASSERT_EQ(sensor.init(), 0);

    // Established: two ends of one loopback connection (local, halved to 1),
    // 10.0.0.5 to a remote host, 10.0.0.5 to itself and 127.0.0.2 to 10.0.0.1
    // (all three remote). Listen, time-wait and close-wait queues are not summed.
    expectNetstatRecord(sensor.getMetricData(),
                        {5, 1, 1, 2, 1, 3, 0x10 + 0x1, 0x20 + 0x2, 0x100 + 0x1000 + 0x5, 0x200 + 0x2000 + 0x6});
    EXPECT_EQ(sensor.getStatus(), 0);

    // Only the header: a record of zeros.
    rewriteInPlace(path, readLinuxFixture("Netstat_header_only.reply"));
    expectNetstatRecord(sensor.getMetricData(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    // Three loopback ends still count as one local connection; the first line is
    // the header whatever it holds.
    rewriteInPlace(path,
                   "   0: 0100007F:1388 0100007F:1770 01 00000001:00000001 00:00000000 00000000\n"
                   "   1: 0100007F:1388 0100007F:1770 01 00000001:00000001 00:00000000 00000000\n"
                   "   2: 0100007F:1388 0100007F:1770 01 00000001:00000001 00:00000000 00000000\n"
                   "   3: 0100007F:1388 0100007F:1770 01 00000001:00000001 00:00000000 00000000\n"
                   "   4: 0100007F:1388 0100007F:1770 0C 00000001:00000001 00:00000000 00000000\n"
                   "   5: 0100007F:1388 0100007F:1770 01\n");
    expectNetstatRecord(sensor.getMetricData(), {3, 0, 0, 0, 1, 0, 3, 3, 0, 0});
    EXPECT_EQ(sensor.shutdown(), 0);
}

}  // namespace
