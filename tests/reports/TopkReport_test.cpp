/*
 * Checks the top-process report on its ways in and out: parsed from and written to fixed-size wire
 * entries, printed as text, aggregated over several reports, and marshalled to a buffer and back.
 * The helpers build wire entries and reports, and compare one item at a time. Wire entries hold
 * narrower numbers and shorter names than the items in memory, so several tests look at what is
 * cut. Others look at what a report holds after a parse or an unmarshal has failed, since items
 * read up to then may stay in it.
 */
#include "reports/TopkReport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "reports/IPFIXTopProc.h"
#include "util/Marshal.h"

namespace {

// One wire entry (big-endian numbers).
IPFIXTopProcType wireEntry(const char* name, uint32_t pid, uint16_t cpu, uint16_t mem, uint32_t interval) {
    IPFIXTopProcType host{};
    // The entry starts zeroed and at most 15 characters are copied, so the name keeps its final
    // NUL.
    strncpy(host.procName, name, sizeof(host.procName) - 1);
    host.pid = pid;
    host.totCPUpm = cpu;
    host.resMempm = mem;
    host.repInterval = interval;
    IPFIXTopProcType wire;
    ipfixTopProcToNet(wire, host);
    return wire;
}

TopkReport report(uint32_t interval, std::vector<TopkItem> items) {
    TopkReport r;
    r.interval = interval;
    r.items = std::move(items);
    return r;
}

void expectItem(const TopkItem& item, uint32_t id, const std::string& name, uint32_t cpu, uint32_t mem) {
    EXPECT_EQ(id, item.id);
    EXPECT_EQ(name, item.name);
    EXPECT_EQ(cpu, item.cpu);
    EXPECT_EQ(mem, item.mem);
}

}  // namespace

TEST(IPFIXTopProcTest, ToNetStoresBigEndianAndIsItsOwnInverse) {
    IPFIXTopProcType host{};
    strcpy(host.procName, "kworker/0:1");
    host.pid = 0x01020304;
    host.totCPUpm = 0x0506;
    host.resMempm = 0x0708;
    host.repInterval = 0x090a0b0c;
    IPFIXTopProcType wire;
    ipfixTopProcToNet(wire, host);
    const unsigned char expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The name fills the first 16 bytes; pid, cpu, memory and interval follow as 4 + 2 + 2 + 4 =
    // 12 bytes without gaps. The values were picked so that big-endian order reads 1 to 12.
    EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(&wire) + 16, expected, 12));
    EXPECT_STREQ("kworker/0:1", wire.procName);

    IPFIXTopProcType back;
    // Swapping the bytes a second time restores the host form, so the same function also serves
    // for reading. The memcmp covers the name's padding as well.
    ipfixTopProcToNet(back, wire);
    EXPECT_EQ(0, memcmp(&host, &back, sizeof(host)));
    ipfixTopProcToHost(back, wire);
    EXPECT_EQ(0, memcmp(&host, &back, sizeof(host)));

    EXPECT_STREQ("(void)", EMPTY_TOP_ITEM.procName);
    // The numbers are unsigned and tiny, so a sum of zero means that each of them is zero.
    EXPECT_EQ(0u, EMPTY_TOP_ITEM.pid + EMPTY_TOP_ITEM.totCPUpm + EMPTY_TOP_ITEM.resMempm + EMPTY_TOP_ITEM.repInterval);
}

TEST(TopkReportParseTest, ReportWithOneIntervalParses) {
    topReport_t field;
    for (uint32_t i = 0; i < TOPK; ++i) {
        // Each entry differs in pid, cpu and memory, so a mixed-up order would show: entry 3 has
        // pid 103, cpu 900 - 3 = 897 and memory 3.
        field[i] = wireEntry(("proc" + std::to_string(i)).c_str(), 100 + i, static_cast<uint16_t>(900 - i),
                             static_cast<uint16_t>(i), 500);
    }
    TopkReport r;
    ASSERT_EQ(0, r.parse(field, sizeof(field)));
    EXPECT_EQ(500u, r.interval);
    ASSERT_EQ(10u, r.items.size());
    expectItem(r.items[3], 103, "proc3", 897, 3);
}

TEST(TopkReportParseTest, EmptyEntriesAfterRealOnesFailOnTheirInterval) {
    topReport_t field;
    for (uint32_t i = 0; i < 3; ++i) field[i] = wireEntry("busy", 10 + i, 300, 20, 500);
    // An empty entry has interval 0, which differs from the 500 of the entries before it.
    for (uint32_t i = 3; i < TOPK; ++i) ipfixTopProcToNet(field[i], EMPTY_TOP_ITEM);
    TopkReport r;
    // Parsing returns -1, yet the report keeps the interval of the first entry and has its full
    // count of items. A caller that ignores the result therefore still sees the busy processes.
    EXPECT_EQ(-1, r.parse(field, sizeof(field)));
    EXPECT_EQ(500u, r.interval);
    ASSERT_EQ(10u, r.items.size());
    // The fourth entry was stored before its interval was compared.
    expectItem(r.items[3], 0, "(void)", 0, 0);
    EXPECT_EQ("busy", r.items[2].name);
}

TEST(TopkReportParseTest, EntryCountAndMalformedNames) {
    // Eleven entries of 28 bytes make 308 bytes, enough for the longest length tried below.
    std::vector<IPFIXTopProcType> entries(11, wireEntry("p", 1, 2, 3, 4));
    const char* blob = reinterpret_cast<const char*>(entries.data());
    struct Case {
        size_t len;
        int rc;
        size_t items;
    };
    // The count is the length divided by 28, rounded down: 27 bytes hold no entry, 28 hold one,
    // and 300 hold ten with 20 bytes left over. A partial entry is ignored and isn't an error.
    for (Case c : {Case{0, 0, 0}, Case{27, 0, 0}, Case{28, 0, 1}, Case{300, 0, 10}}) {
        TopkReport r;
        r.interval = 9;
        // Old items must not survive a parse, not even one that finds no entry.
        r.items.resize(3);
        EXPECT_EQ(c.rc, r.parse(blob, c.len)) << c.len;
        EXPECT_EQ(c.items, r.items.size()) << c.len;
    }

    entries[1] = wireEntry("", 2, 0, 0, 4);
    // The name can be overwritten after the conversion because it is plain bytes with no byte
    // order.
    memset(entries[1].procName, 'x', sizeof(entries[1].procName));  // no NUL
    TopkReport r;
    EXPECT_EQ(-1, r.parse(entries.data(), 3 * 28));
    EXPECT_EQ("p", r.items[0].name);
    // The malformed entry's item exists, but its name was not filled in.
    EXPECT_EQ("", r.items[1].name);
}

TEST(TopkReportWireTest, NewIPFIXReportCutsNamesAndNumbers) {
    // The name has 17 characters and both numbers exceed 16 bits, so each has to be cut to fit its
    // wire field.
    TopkReport r = report(1234, {{42, "abcdefghijklmnopq", 70000, 65537}, {7, "init", 12, 3}});
    blob_type blob;
    r.newIPFIXReport(&blob);
    ASSERT_EQ(56u, blob.size());
    ASSERT_NE(nullptr, blob.data());
    IPFIXTopProcType first;
    memcpy(&first, blob.data(), sizeof(first));
    EXPECT_EQ(0, memcmp(first.procName, "abcdefghijklmno\0", 16));
    EXPECT_EQ(42u, ntohl(first.pid));
    // Only the low 16 bits are kept: 70000 - 65536 = 4464, and likewise 65537 becomes 1.
    EXPECT_EQ(4464u, ntohs(first.totCPUpm));
    EXPECT_EQ(1u, ntohs(first.resMempm));
    EXPECT_EQ(1234u, ntohl(first.repInterval));

    TopkReport back;
    ASSERT_EQ(0, back.parse(blob.data(), blob.size()));
    EXPECT_EQ(1234u, back.interval);
    EXPECT_EQ("abcdefghijklmno", back.items[0].name);
    EXPECT_EQ("init", back.items[1].name);
    EXPECT_EQ(12u, back.items[1].cpu);
    // The blob's memory belongs to the caller and is released with free, so newIPFIXReport has to
    // allocate it to match.
    free(const_cast<void*>(blob.data()));

    TopkReport empty;
    // The blob starts with a pointer and a size that are not empty, to show that a report without
    // items resets both.
    blob_type none(&r, 5);
    empty.newIPFIXReport(&none);
    EXPECT_EQ(0u, none.size());
    EXPECT_EQ(nullptr, none.data());
}

TEST(TopkReportTextTest, ItemAndReportForms) {
    std::ostringstream item;
    item << TopkItem(17, "sshd", 250, 12);
    EXPECT_EQ("17 sshd 250 12", item.str());

    std::ostringstream one;
    one << report(100, {{17, "sshd", 250, 12}});
    EXPECT_EQ("k=1, i=100 {\n17 sshd 250 12\n}", one.str());

    std::ostringstream none;
    none << TopkReport();
    EXPECT_EQ("k=0, i=0 {\n}", none.str());
}

TEST(TopkReportAggregateTest, SumsPerProcessAndAveragesOverReports) {
    std::vector<TopkReport> reports;
    reports.push_back(report(10, {{7, "seven", 300, 30}, {8, "eight", 50, 5}}));
    reports.push_back(report(20, {{9, "nine", 120, 9}}));
    reports.push_back(report(30, {{7, "seven", 100, 12}, {10, "ten", 10, 1}, {11, "eleven", 5, 1}}));
    TopkReport result;
    // Cpu and memory are summed per process id and divided by the number of reports, also for a
    // process missing from some of them. Process 7 gets (300 + 100) / 3 = 133 and (30 + 12) / 3 =
    // 14, process 9 gets 120 / 3 = 40, and process 8 gets 50 / 3 = 16. Process 10 has only 10 / 3
    // = 3 and falls out.
    aggregateTopkReports(reports, result);
    // The input list is used up by the call, so a caller must not count on it afterwards.
    EXPECT_TRUE(reports.empty());
    // Intervals are added, not averaged: 10 + 20 + 30.
    EXPECT_EQ(60u, result.interval);
    // k is the largest item count of one report: 3.
    ASSERT_EQ(3u, result.items.size());
    EXPECT_EQ(7u, result.items[0].id);
    EXPECT_EQ(133u, result.items[0].cpu);
    EXPECT_EQ(14u, result.items[0].mem);
    EXPECT_EQ(9u, result.items[1].id);
    EXPECT_EQ(40u, result.items[1].cpu);
    EXPECT_EQ(8u, result.items[2].id);
    EXPECT_EQ(16u, result.items[2].cpu);
}

TEST(TopkReportAggregateTest, TiesKeepTheLowerProcessIds) {
    std::vector<TopkReport> reports;
    reports.push_back(report(1, {{5, "a", 100, 0}, {3, "b", 100, 0}}));
    reports.push_back(report(1, {{4, "c", 100, 0}}));
    TopkReport result;
    // Each process averages 100 / 2 = 50, and the largest report has two items, so one of the
    // three must go: process 5, the last one visited.
    aggregateTopkReports(reports, result);
    ASSERT_EQ(2u, result.items.size());
    // Visited in id order 3, 4, 5: equal cpu does not displace.
    EXPECT_EQ(3u, result.items[0].id);
    EXPECT_EQ(4u, result.items[1].id);
}

TEST(TopkReportAggregateTest, OneReportIsCopiedAndNoneChangesNothing) {
    std::vector<TopkReport> one;
    one.push_back(report(77, {{1, "x", 1001, 2}, {2, "y", 3, 4}}));
    TopkReport result;
    aggregateTopkReports(one, result);
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(77u, result.interval);
    ASSERT_EQ(2u, result.items.size());
    // A single report passes through unchanged, so even a cpu value of 1001 is kept.
    EXPECT_EQ(1001u, result.items[0].cpu);
    EXPECT_EQ("y", result.items[1].name);

    std::vector<TopkReport> none;
    aggregateTopkReports(none, result);
    // With no reports the result isn't cleared; it still holds what the previous call left there.
    EXPECT_EQ(77u, result.interval);
    EXPECT_EQ(2u, result.items.size());
}

TEST(TopkReportMarshalTest, RoundTripAndLayout) {
    memorybuffer buf;
    Marshal m(&buf);
    // The cpu value 251 takes three bytes in the buffer while the memory value 7 takes one, so
    // both a long and a short number are covered.
    TopkReport r = report(0x01020304, {{5, "ab", 251, 7}});
    ASSERT_TRUE(r.marshal(&m));
    // interval, count 1, id, length 2, "ab", cpu as FB 00 FB, mem 7.
    EXPECT_EQ(4u + 1 + 4 + 4 + 2 + 3 + 1, buf.size());

    TopkReport back;
    back.items.resize(4);  // surplus items are dropped
    ASSERT_TRUE(back.unmarshal(&m));
    EXPECT_EQ(0x01020304u, back.interval);
    ASSERT_EQ(1u, back.items.size());
    expectItem(back.items[0], 5, "ab", 251, 7);
}

TEST(TopkReportMarshalTest, CountTheInputCannotHoldIsRefused) {
    memorybuffer buf;
    Marshal m(&buf);
    ASSERT_TRUE(m.putUInt32(5));
    ASSERT_TRUE(m.putCUInt(0xFFFFFFFFFFull));  // absurd item count
    ASSERT_TRUE(m.putUInt32(1));
    TopkReport r;
    // Only four bytes follow the count, far too few for that many items, so the count must be
    // turned down before the list grows to it.
    EXPECT_FALSE(r.unmarshal(&m));
    EXPECT_TRUE(r.items.empty());
}

TEST(TopkReportMarshalTest, TruncatedInputFailsWithItemsReadSoFar) {
    memorybuffer buf;
    Marshal m(&buf);
    ASSERT_TRUE(report(9, {{1, "one", 10, 1}, {2, "two", 20, 2}}).marshal(&m));
    // Keep the whole first item and part of the second.
    std::string bytes(buf.size(), '\0');
    // Takes the marshalled bytes out of the first buffer so that a shortened copy can go into
    // another.
    ASSERT_TRUE(m.getRaw(&bytes[0], bytes.size()));
    memorybuffer cut;
    Marshal in(&cut);
    // The second item takes more than eight bytes for its id and name length alone, so losing
    // three bytes cuts into that item and leaves the first whole.
    ASSERT_TRUE(in.putRaw(bytes.data(), bytes.size() - 3));
    TopkReport r;
    EXPECT_FALSE(r.unmarshal(&in));
    // Whether the half-read second item stays in the list is left open.
    ASSERT_GE(r.items.size(), 1u);
    EXPECT_EQ("one", r.items[0].name);
}
