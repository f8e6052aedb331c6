/*
 * Feeds hand-built byte streams to IpfixStreamChecker and compares what it decodes and which
 * errors it records. Small helpers turn metadata rows and record bytes into whole messages through
 * the IpfixWire builders, and the tests join these into the stream of one connection. A valid
 * stream sends a template message ahead of the data sets that use it. The faulty streams come from
 * a table whose entries hold a stream builder, the expected error text and the number of messages
 * still returned.
 */
#include "support/IpfixStreamChecker.h"
#include "support/IpfixWire.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace {

// Set IDs below 256 are not for data sets, so both IDs lie above that. 1001 describes the metadata
// records and 1002 the metric records; conn.metadata is keyed by the metric template's ID, not by
// 1001.
const uint16_t kMetaId = 1001;
const uint16_t kMetricId = 1002;

std::vector<MetadataRecord> cpuRows() { return sampleMetadataRows(); }

IpfixTemplate metricTemplate(uint16_t id, const std::vector<MetadataRecord>& rows) {
    return IpfixTemplate{id, fieldsOf(rows)};
}

// One record that fits the template made from sampleMetadataRows: 64 + 36 + 12 + 8 + 4 = 124
// bytes. A change to those rows needs the same change here, or the data sets no longer hold a
// whole number of records.
std::string cpuRecord(const std::string& node, uint64_t interrupts, uint32_t user) {
    // The metric key stays in host order on the wire; its bytes are opaque here.
    std::string key = std::string("\x44\x33\x22\x11", 4) + std::string(4, '\0') + std::string("\x02\x00\x00\x00", 4);
    // The key parts are built with explicit lengths, since a plain C string would end at its first
    // zero byte and leave the record shorter than 124 bytes.
    return padded(node, 64) + padded("CPU", 36) + key + be64(interrupts) + be32(user);
}

// The rows go into both the metadata records and the metric template, so changed rows still agree
// with each other. Another metricId puts a second metric template on the same connection.
std::string templateMsg(uint32_t seq, const std::vector<MetadataRecord>& rows = cpuRows(),
                        uint16_t metricId = kMetricId) {
    return exportTemplateMessage(kMetaId, metricTemplate(metricId, rows), rows, seq);
}

std::string dataMsg(uint32_t seq, const std::string& records, uint16_t templateId = kMetricId) {
    return message({dataSet(templateId, records)}, seq);
}

// Searches for part of an error, so a case still passes when the message also names a position or
// further errors are recorded.
bool hasErrorContaining(const IpfixStreamChecker& c, const std::string& text) {
    for (const std::string& e : c.errors())
        if (e.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(IpfixStreamChecker, DecodesTemplateMessageAndDataMessages) {
    // Both records share one data set, which is why recordsOf finds two records while
    // dataMessageCount is 1.
    std::string stream = templateMsg(7) + dataMsg(7, cpuRecord("node1", 123456789, 4242) + cpuRecord("node1", 5, 6)) +
                         message({}, 8);   // a virtual sensor without records: header only
    IpfixStreamChecker checker;
    IpfixConnection conn = checker.check(stream);
    ASSERT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_EQ(conn.messages.size(), 3u);
    EXPECT_FALSE(conn.partialTail);

    const IpfixMessage& t = conn.messages[0];
    EXPECT_EQ(t.version, 10);
    // 16 bytes of message header, 48 of metadata template set, 4 + 48 * 5 of metadata records and
    // 4 + 4 + 8 * 5 of metric template set give 356.
    EXPECT_EQ(t.length, 76u + 48 * 5 + 8 * 5);
    EXPECT_EQ(t.exportTime, kDefaultExportTime);
    EXPECT_EQ(t.sequence, 7u);
    EXPECT_EQ(t.domain, 1u);
    ASSERT_EQ(t.sets.size(), 3u);
    EXPECT_TRUE(t.sets[0].isTemplateSet());
    EXPECT_EQ(t.sets[0].length, 48);
    ASSERT_EQ(t.sets[0].templates.size(), 1u);
    EXPECT_TRUE(IpfixStreamChecker::isMetadataTemplate(t.sets[0].templates[0]));
    EXPECT_EQ(t.sets[1].id, kMetaId);
    EXPECT_EQ(t.sets[1].records.size(), 5u);
    EXPECT_EQ(t.sets[2].templates[0].id, kMetricId);
    EXPECT_EQ(t.sets[2].templates[0].recordLength(), 124u);

    ASSERT_EQ(conn.metadata.count(kMetricId), 1u);
    const std::vector<MetadataRecord>& rows = conn.metadata.at(kMetricId);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].name, "cpu_interrupts");
    EXPECT_EQ(rows[3].id, 10008);
    EXPECT_EQ(rows[3].type, kDtUint64);
    EXPECT_EQ(rows[4].semantic, kSemQuantity);

    std::vector<IpfixRecord> records = conn.recordsOf(kMetricId);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].str(0), "node1");
    EXPECT_EQ(records[0].str(1), "CPU");
    EXPECT_EQ(records[0].raw(2).size(), 12u);
    EXPECT_EQ(records[0].u64(3), 123456789u);
    EXPECT_EQ(records[0].u32(4), 4242u);
    EXPECT_EQ(records[1].u64(3), 5u);
    EXPECT_EQ(records[0].u32(99), 0u);   // out of range reads as 0
    EXPECT_EQ(conn.dataMessageCount(kMetricId), 1u);

    EXPECT_EQ(conn.messages[2].length, 16);
    EXPECT_TRUE(conn.messages[2].sets.empty());
}

// A data set of 600 records of 300 bytes split the way the export splits it:
// 218, 218 and 164 records, full messages of 65420 bytes.
TEST(IpfixStreamChecker, AcceptsLargestDataMessagesAndCountsRecords) {
    // 64 + 236 gives a 300-byte record. With 16 bytes of message header and 4 of set header, 218
    // records make 65420 bytes; a 219th would make 65720, more than the 16-bit length can hold.
    std::vector<MetadataRecord> rows{{"node", 100, kDtString, 64, kSemIdentifier},
                                     {"blob", 20000, kDtString, 236, kSemIdentifier}};
    std::string stream = templateMsg(0, rows);
    std::string rec = padded("n", 64) + padded("x", 236);
    size_t split[] = {218, 218, 164};
    for (size_t k : split) {
        std::string records;
        for (size_t i = 0; i < k; ++i) records += rec;
        stream += dataMsg(0, records);
    }
    IpfixStreamChecker checker;
    IpfixConnection conn = checker.check(stream);
    ASSERT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_EQ(conn.messages.size(), 4u);
    EXPECT_EQ(conn.messages[1].length, 65420);
    EXPECT_EQ(conn.messages[3].length, 16u + 4 + 164 * 300);
    EXPECT_EQ(conn.recordsOf(kMetricId).size(), 600u);
}

// The report field's metadata record carries length 0; the template gives
// its width. The metadata template is sent again, unchanged, with every
// virtual sensor's template message.
TEST(IpfixStreamChecker, AcceptsReportFieldAndRepeatedMetadataTemplate) {
    std::vector<MetadataRecord> topRows{{"node", 100, kDtString, 64, kSemIdentifier},
                                        {"sensor", 101, kDtString, 36, kSemIdentifier},
                                        {"metric_key", 106, kDtMetricKey96, 12, kSemKey},
                                        {"top", 10010, kDtReport, 0, kSemReport}};
    // Written out by hand, because fieldsOf would copy the report row's length 0 into the
    // template. The widths 64 + 36 + 12 + 280 add up to the 392 bytes of the data record below.
    IpfixTemplate top{kMetricId, {{100, 64, 2}, {101, 36, 2}, {106, 12, 2}, {10010, 280, 2}}};
    std::string stream = exportTemplateMessage(kMetaId, top, topRows, 0) +
                         dataMsg(0, std::string(392, 'a')) + templateMsg(1, cpuRows(), 1003) +
                         dataMsg(1, cpuRecord("n", 1, 2), 1003);
    IpfixStreamChecker checker;
    IpfixConnection conn = checker.check(stream);
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    EXPECT_EQ(conn.recordsOf(kMetricId).size(), 1u);
    EXPECT_EQ(conn.recordsOf(kMetricId)[0].raw(3).size(), 280u);
    EXPECT_EQ(conn.metadata.size(), 2u);
}

struct BrokenCase {
    const char* name;
    // Called inside the test body, so a stream is built when its case runs and not while the table
    // is registered.
    std::function<std::string()> stream;
    const char* expectedError;
    // A fault inside a set leaves its message in this count. A length below the header size ends
    // the reading, so messages after it are not counted.
    size_t messagesDecoded;   // messages the checker still returns
};

class IpfixStreamCheckerBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(IpfixStreamCheckerBroken, ReportsTheFault) {
    const BrokenCase& c = GetParam();
    IpfixStreamChecker checker;
    IpfixConnection conn = checker.check(c.stream());
    EXPECT_TRUE(hasErrorContaining(checker, c.expectedError)) << checker.errorText();
    EXPECT_EQ(conn.messages.size(), c.messagesDecoded);
}

std::string withByte(std::string s, size_t at, char value) {
    // at() throws for an offset past the end instead of writing out of range. In a message, bytes
    // 0-1 are the version, 2-3 the message length and 18-19 the length of the first set.
    s.at(at) = value;
    return s;
}

// For faults within the metadata itself: the template is made from the changed rows too, so the
// two still match. mismatched() instead keeps the rows and changes the template alone.
std::vector<MetadataRecord> rowsWith(const std::function<void(std::vector<MetadataRecord>&)>& change) {
    std::vector<MetadataRecord> rows = cpuRows();
    change(rows);
    return rows;
}

// Template message whose metric template differs from its metadata records.
std::string mismatched(const std::function<void(IpfixTemplate&)>& change) {
    IpfixTemplate t = metricTemplate(kMetricId, cpuRows());
    change(t);
    return exportTemplateMessage(kMetaId, t, cpuRows(), 0);
}

// The last argument turns the case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, IpfixStreamCheckerBroken,
    ::testing::Values(
        BrokenCase{"DataBeforeTemplate",
                   [] { return dataMsg(0, cpuRecord("n", 1, 2)) + templateMsg(0); },
                   "data set of template 1002 before that template", 2},
        BrokenCase{"VersionNot10", [] { return withByte(templateMsg(0), 1, 9); }, "version 9 instead of 10", 0},
        BrokenCase{"LengthBelowHeader",
                   [] { return withByte(withByte(templateMsg(0), 2, 0), 3, 8) + templateMsg(1); },
                   "below the header size", 0},
        BrokenCase{"SetRunsPastMessageLength",
                   [] {
                       // The message has 144 bytes, 128 of them after the header, and the set
                       // length says 128. Adding 8 makes the set claim 136 bytes while the message
                       // length stays at 144.
                       std::string m = dataMsg(0, cpuRecord("n", 1, 2));
                       return templateMsg(0) + withByte(m, 19, static_cast<char>(m[19] + 8));
                   },
                   "does not fit the message length", 2},
        BrokenCase{"LengthLongerThanSets",
                   [] {
                       // The length covers 4 more bytes than the sets, a set header of length 0.
                       std::string m = dataMsg(0, cpuRecord("n", 1, 2)) + std::string(4, '\0');
                       // Raises the low byte of the message length from 144 to 148. The four bytes
                       // are really in the stream, so the error comes from the sets and not from a
                       // truncated tail.
                       return templateMsg(0) + withByte(m, 3, static_cast<char>(m[3] + 4));
                   },
                   "does not fit the message length", 2},
        BrokenCase{"TruncatedTail",
                   [] {
                       std::string s = templateMsg(0) + dataMsg(0, cpuRecord("n", 1, 2));
                       return s.substr(0, s.size() - 10);
                   },
                   "stream ends inside a message", 1},
        BrokenCase{"TruncatedHeader", [] { return templateMsg(0) + templateMsg(1).substr(0, 9); },
                   "9 bytes of a header", 1},
        BrokenCase{"MessageOver65535",
                   [] {
                       // 531 records of 124 bytes: 65864 bytes, the length field wraps to 328;
                       // the message after it is still read.
                       std::string records;
                       // The set length wraps too, from 65848 to 312, which is just what a length
                       // of 328 leaves after the header. The two fields therefore agree and do not
                       // show the excess by themselves.
                       for (int i = 0; i < 531; ++i) records += cpuRecord("n", 1, 2);
                       return templateMsg(0) + dataMsg(0, records) + dataMsg(1, cpuRecord("n", 3, 4));
                   },
                   "message of 65864 bytes exceeds 65535", 3},
        BrokenCase{"PartialRecord",
                   [] { return templateMsg(0) + dataMsg(0, cpuRecord("n", 1, 2) + "abc"); },
                   "not a whole number of 124-byte records", 2},
        BrokenCase{"EmptyDataSet", [] { return templateMsg(0) + dataMsg(0, ""); }, "empty data set", 2},
        BrokenCase{"TemplateIdBelow256",
                   [] {
                       return exportTemplateMessage(kMetaId, metricTemplate(255, cpuRows()), cpuRows(), 0);
                   },
                   "template ID 255 is below 256", 1},
        BrokenCase{"FieldWithoutEnterprise", [] { return mismatched([](IpfixTemplate& tmpl) { tmpl.fields[3].enterprise = 0; }); },
                   "has enterprise number 0 instead of 2", 1},
        BrokenCase{"MetricFieldOtherElement",
                   [] { return mismatched([](IpfixTemplate& tmpl) { tmpl.fields[4].id = 10002; }); },
                   "is element 10002 but its metadata record names 10001", 1},
        BrokenCase{"MetricFieldOtherLength",
                   [] { return mismatched([](IpfixTemplate& tmpl) { tmpl.fields[3].length = 4; }); },
                   "is 4 bytes but its metadata record says 8", 1},
        BrokenCase{"MetricFieldMissing", [] { return mismatched([](IpfixTemplate& tmpl) { tmpl.fields.pop_back(); }); },
                   "has 4 fields but 5 metadata records", 1},
        BrokenCase{"MetadataTypeWidthDisagree",
                   [] {
                       // Row 3 is cpu_interrupts with type kDtUint64. Length 4 goes into both
                       // metadata and template, so only the width of the type disagrees.
                       std::vector<MetadataRecord> rows = rowsWith([](auto& r) { r[3].length = 4; });
                       return templateMsg(0, rows);
                   },
                   "has length 4 but its type 4 is 8 bytes", 1},
        BrokenCase{"MetadataUnknownType",
                   [] { return templateMsg(0, rowsWith([](auto& r) { r[4].type = 99; })); },
                   "unknown data type 99", 1},
        BrokenCase{"MetricTemplateWithoutMetadata",
                   [] { return message({templateSet({metricTemplate(kMetricId, cpuRows())})}, 0); },
                   "no metadata records before it", 1},
        BrokenCase{"TemplateRedefined",
                   [] {
                       // Four rows instead of five give a template that is valid by itself; the
                       // error comes from using ID 1002 again for other fields on the same
                       // connection.
                       std::vector<MetadataRecord> other = rowsWith([](auto& r) { r.pop_back(); });
                       return templateMsg(0) + templateMsg(1, other);
                   },
                   "template 1002 redefined with other fields", 2},
        BrokenCase{"ReservedSetId",
                   [] { return message({dataSet(3, std::string(8, '\0'))}, 0); },
                   "options template set", 1}),
    [](const ::testing::TestParamInfo<BrokenCase>& param) { return std::string(param.param.name); });

TEST(IpfixStreamChecker, PartialTailIsAllowedOnRequest) {
    std::string full = templateMsg(0) + dataMsg(0, cpuRecord("n", 1, 2));
    IpfixStreamChecker::Options options;
    // The same cut as in TruncatedTail, which is an error with default options. The stream is 356
    // + 144 - 10 = 490 bytes, so the tail after the template message is 134 bytes.
    options.allowPartialTail = true;
    IpfixStreamChecker checker(options);
    IpfixConnection conn = checker.check(full.substr(0, full.size() - 10));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    EXPECT_TRUE(conn.partialTail);
    EXPECT_EQ(conn.partialTailBytes, full.size() - 10 - templateMsg(0).size());
    EXPECT_EQ(conn.messages.size(), 1u);
}

// Templates belong to a connection: a new connection must carry them again
// before its first data set.
TEST(IpfixStreamChecker, TemplatesAreKeptPerConnection) {
    std::string data = dataMsg(1, cpuRecord("n", 1, 2));
    IpfixStreamChecker checker;
    std::vector<IpfixConnection> conns = checker.checkAll({templateMsg(0) + data, data, templateMsg(2) + data});
    ASSERT_EQ(conns.size(), 3u);
    ASSERT_EQ(checker.errors().size(), 1u) << checker.errorText();
    // Connections and messages count from 0, so this names the first message of the second
    // connection, the one stream without a template.
    EXPECT_NE(checker.errors()[0].find("connection 1, message 0"), std::string::npos) << checker.errors()[0];
    EXPECT_EQ(conns[0].recordsOf(kMetricId).size(), 1u);
    EXPECT_EQ(conns[1].recordsOf(kMetricId).size(), 0u);
    EXPECT_EQ(conns[2].recordsOf(kMetricId).size(), 1u);
}

TEST(IpfixStreamChecker, BigEndianReadersAndPaddedStrings) {
    // The values take 2 + 4 + 8 = 14 bytes and start at offsets 0, 2 and 6. Eight bytes from
    // offset 7 would need 15.
    std::string b = be16(0x1234) + be32(0x89abcdef) + be64(0x0102030405060708ULL);
    EXPECT_EQ(beU16(b, 0), 0x1234);
    EXPECT_EQ(beU32(b, 2), 0x89abcdefu);
    EXPECT_EQ(beU64(b, 6), 0x0102030405060708ULL);
    EXPECT_EQ(beU64(b, 7), 0u);   // runs past the end
    EXPECT_EQ(nulPaddedString(padded("abc", 8)), "abc");
    // Text that fills its field has no NUL, so the whole width is returned.
    EXPECT_EQ(nulPaddedString("full"), "full");
}
