// The IPFIX export of the controller, driven directly (no controller or
// sensor threads): templates, template and data messages, sequence numbers,
// splitting, refusals, and the collector connections with their failures.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ipfix/IPFIXTemplSet.h"
#include "sensors/ExportTestHarness.h"
#include "sensors/SensorCtrl.h"
#include "support/IpfixStreamChecker.h"
#include "support/TestCollector.h"
#include "util/Socket.h"

using namespace ctrltest;
using LogNameSpace::esError;
using LogNameSpace::esInfo;
using testsupport::IpfixConnection;
using testsupport::IpfixMessage;
using testsupport::IpfixStreamChecker;
using testsupport::TestCollector;

namespace {

// ------------------------------------------------------------ IPFIXTemplSet

TEST(IPFIXTemplSetTest, SizesAndWireFormWithAndWithoutEnterpriseNumber) {
    // One field of each kind: an enterprise number of 0 means none, so that field takes 4 bytes in
    // the template and the other takes 8. The record length only adds up the field lengths, 12 + 4
    // = 16.
    IPFIXTemplSet t(1234);
    FieldSpecifier withEnterprise{106, 12, 2};
    FieldSpecifier plain{8, 4, 0};
    t.addElementHostByteOrder(&withEnterprise);
    t.addElementHostByteOrder(&plain);

    EXPECT_EQ(t.getTemplateID(), 1234);
    EXPECT_EQ(t.getNumElems(), 2u);
    EXPECT_EQ(t.getDataSetMemorySize(), 16u);
    EXPECT_EQ(t.getTemplateMemorySize(), 4u + 8u + 4u);

    std::string wire(t.getTemplateMemorySize(), '\0');
    ASSERT_TRUE(t.copyTemplateSetNetByteOrder(&wire[0], wire.size()));
    // The length 16 has to be given because the literal holds zero bytes, which would end the
    // string early. The top bit of the first field's ID marks that an enterprise number follows,
    // so 106 is written as 0x806a.
    const std::string expected(
        "\x04\xd2\x00\x02"                  // id 1234, two fields
        "\x80\x6a\x00\x0c\x00\x00\x00\x02"  // 106 | bit, 12, enterprise 2
        "\x00\x08\x00\x04",                 // 8, 4
        16);
    EXPECT_EQ(wire, expected);

    // Too small or no buffer: nothing written.
    std::string small(t.getTemplateMemorySize() - 1, 'x');
    // One byte short, 15 instead of 16. The buffer is filled with 'x' so that even a partly
    // written header would show.
    EXPECT_FALSE(t.copyTemplateSetNetByteOrder(&small[0], small.size()));
    EXPECT_EQ(small, std::string(small.size(), 'x'));
    EXPECT_FALSE(t.copyTemplateSetNetByteOrder(nullptr, 100));

    // The wire form reads back into the same template.
    IPFIXTemplSet back(reinterpret_cast<const IPFIX_Temp*>(wire.data()), wire.size());
    EXPECT_EQ(back.getTemplateID(), 1234);
    ASSERT_EQ(back.getNumElems(), 2u);
    EXPECT_EQ(*back.getElement(0), withEnterprise);
    EXPECT_EQ(*back.getElement(1), plain);
}

TEST(IPFIXTemplSetTest, WireFormReaderStopsAtTheEndOfItsInput) {
    // Header claims three fields, the bytes hold one and a half.
    const std::string wire(
        "\x03\xe9\x00\x03"
        "\x80\x64\x00\x40\x00\x00\x00\x02"
        "\x80\x65\x00\x24",
        16);
    // The header takes 4 bytes and the first field 8, which leaves 4. The second field has its
    // enterprise bit set and needs 8, so it is left out instead of being read past the end, and
    // the element count follows the bytes, not the header.
    IPFIXTemplSet t(reinterpret_cast<const IPFIX_Temp*>(wire.data()), wire.size());
    EXPECT_EQ(t.getTemplateID(), 1001);
    ASSERT_EQ(t.getNumElems(), 1u);
    EXPECT_EQ(t.getFieldID(0), 100);
    EXPECT_EQ(t.getFieldLen(0), 64);
    EXPECT_EQ(t.getEnterpriseID(0), 2u);
}

// The two accessors differ on a bad index: getElement() returns null, getFieldID() throws. A
// template without fields still has its 4-byte header, while its records have length 0.
TEST(IPFIXTemplSetTest, IndexOutsideTheFieldList) {
    IPFIXTemplSet t(1);
    EXPECT_EQ(t.getElement(0), nullptr);
    EXPECT_THROW(t.getFieldID(0), std::out_of_range);
    EXPECT_EQ(t.getDataSetMemorySize(), 0u);
    EXPECT_EQ(t.getTemplateMemorySize(), 4u);
}

// ------------------------------------------------------------ templates

TEST_F(ExportTest, TemplateIdsFollowTheLogTemplateInBlockOrder) {
    // Template IDs come from a counter shared by the whole process, so tests run earlier may have
    // moved it. The exact numbers are checked only if this test finds it at 1000; otherwise only
    // the distances from the log template's ID count.
    const bool freshProcess = IPFIXTemplSet::peekNextTemplateID() == 1000;
    startExport(0);
    const uint16_t logId = ctrl->getLogTemplateID();
    if (freshProcess) {
        EXPECT_EQ(logId, 1000);
    }

    addSensor(fakeTable(), {4}, SensorID::TestSensor1);
    std::vector<MetricsMetadata> two = fakeTable();
    two.push_back({"other", 20002, DT_UINT_32, 4, SEMTYPE_QUANTITY});
    addSensor(two, {4, 1}, SensorID::TestSensor2);

    // A block takes one ID for its metadata template and then one for each virtual sensor. With a
    // log ID of 1000, the first sensor gets 1001 and 1002, the second 1003, 1004 and 1005.
    EXPECT_EQ(block(0)->metaMetricsTemplate.getTemplateID(), logId + 1);
    EXPECT_EQ(block(0)->metricsTemplate.at(0).getTemplateID(), logId + 2);
    EXPECT_EQ(block(1)->metaMetricsTemplate.getTemplateID(), logId + 3);
    EXPECT_EQ(block(1)->metricsTemplate.at(0).getTemplateID(), logId + 4);
    EXPECT_EQ(block(1)->metricsTemplate.at(1).getTemplateID(), logId + 5);
    EXPECT_EQ(block(1)->metricsTemplate.at(1).getDataSetMemorySize(), 4u);
    if (freshProcess) {
        EXPECT_EQ(block(0)->metaMetricsTemplate.getTemplateID(), 1001);
    }

    // The log message prepared at construction names the log template.
    const IPFIXSensorLogPkt& p = ctrl->getSensorLogPkt();
    // 288 is the 16-byte message header, a template set of 4 + 4 + 8 bytes with a single
    // enterprise field, and the data set of 256 bytes including its own 4-byte header.
    EXPECT_EQ(ntohs(p.ipfixHdr.length), 288);
    EXPECT_EQ(ntohl(p.ipfixHdr.domainId), 42u);
    EXPECT_EQ(ntohs(p.tmplRecHdr.template_id), logId);
    EXPECT_EQ(ntohs(p.tmpl.fieldType), 107 | 0x8000);
    EXPECT_EQ(ntohs(p.dataSet.set_len), 256);
}

// Number of metric rows for each virtual sensor; the table is as long as their sum.
struct TemplateCase {
    std::vector<uint32_t> rowsPerVs;
};

class TemplateMessageLength : public ExportTest, public ::testing::WithParamInterface<TemplateCase> {};

// Both n and m are the row count of one virtual sensor. The fixed 76 bytes are the message header
// (16), the metadata template set (48), the header of the metadata data set (4) and the headers of
// the metric template set and its template (8). Each row adds a 48-byte metadata record and an
// 8-byte field specifier, so 3 rows give 76 + 144 + 24 = 244.
TEST_P(TemplateMessageLength, Is76Plus48nPlus8m) {
    startExport(1);
    const std::vector<uint32_t>& rowsPerVs = GetParam().rowsPerVs;
    std::vector<MetricsMetadata> table;
    uint16_t id = 20001;
    for (uint32_t rows : rowsPerVs)
        for (uint32_t r = 0; r < rows; ++r) table.push_back({"m", id++, DT_UINT_32, 4, SEMTYPE_QUANTITY});
    addSensor(table, rowsPerVs);

    // Owns the record bytes that the sets only point to, so it has to live until the packet is
    // prepared. Each row is a 4-byte field, which makes a record rows * 4 bytes long.
    std::vector<std::vector<uint8_t>> recs;
    std::vector<dataSet_t> sets;
    for (uint32_t rows : rowsPerVs) recs.push_back(makeRecords(2, rows * 4));
    for (size_t v = 0; v < rowsPerVs.size(); ++v) sets.push_back({2, rowsPerVs[v] * 4, recs[v].data()});
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, sets.data()));

    // On a new connection each virtual sensor sends a template message followed by one data
    // message, so the template of virtual sensor v is message 2 * v.
    ASSERT_TRUE(collectors[0]->waitForMessages(2 * rowsPerVs.size(), kWait));
    IpfixConnection c = decode(0, 0);
    ASSERT_EQ(c.messages.size(), 2 * rowsPerVs.size());
    for (size_t v = 0; v < rowsPerVs.size(); ++v) {
        const IpfixMessage& tm = c.messages[2 * v];
        EXPECT_TRUE(tm.hasTemplateSet());
        EXPECT_EQ(tm.length, 76u + 48u * rowsPerVs[v] + 8u * rowsPerVs[v]);
        const uint16_t metricId = block(0)->metricsTemplate[v].getTemplateID();
        EXPECT_EQ(c.metadata.at(metricId).size(), rowsPerVs[v]);
        EXPECT_EQ(c.recordsOf(metricId).size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(RowCounts, TemplateMessageLength,
                         ::testing::Values(TemplateCase{{3}}, TemplateCase{{1}}, TemplateCase{{40}},
                                           TemplateCase{{5, 3}}),
                         [](const ::testing::TestParamInfo<TemplateCase>& p) {
                             // Test names may hold only letters, digits and underscores here, and
                             // must be unique, so {5, 3} becomes rows_5_3.
                             std::string n = "rows";
                             for (uint32_t r : p.param.rowsPerVs) n += "_" + std::to_string(r);
                             return n;
                         });

// Walks each limit from both sides, one value that still fits and the next that does not, so a
// check that is off by one fails a case.
TEST_F(ExportTest, SensorsThatDoNotFitTheExportAreRefusedWhenTheBlockIsMade) {
    startExport(0);
    // A metric table, used as a single virtual sensor, and whether addSensor() has to take it.
    struct Case {
        const char* what;
        std::vector<MetricsMetadata> table;
        bool accepted;
    };
    std::vector<Case> cases;
    // 76 + 56 rows: 1168 rows give 65484 bytes, 1169 rows 65540.
    for (uint32_t rows : {1168u, 1169u}) {
        std::vector<MetricsMetadata> t;
        for (uint32_t r = 0; r < rows; ++r)
            t.push_back({"m", static_cast<uint16_t>(1 + r), DT_UINT_32, 4, SEMTYPE_QUANTITY});
        cases.push_back({rows == 1168 ? "1168 rows" : "1169 rows", t, rows == 1168});
    }
    // A record fits one data message when it is at most 65535 - 20 bytes.
    for (uint16_t len : {uint16_t(65515), uint16_t(65516)})
        cases.push_back({len == 65515 ? "record 65515" : "record 65516",
                         {{"big", 20001, DT_STRING, len, SEMTYPE_IDENTIFIER}},
                         len == 65515});
    // A record of no bytes is refused although it is far below the upper limit.
    cases.push_back({"empty record", {{"nothing", 20001, DT_STRING, 0, SEMTYPE_IDENTIFIER}}, false});
    // Element IDs with the top bit set would turn into other elements on the wire.
    cases.push_back({"element 32768", {{"high", 32768, DT_UINT_32, 4, SEMTYPE_QUANTITY}}, false});
    cases.push_back({"element 32767", {{"high", 32767, DT_UINT_32, 4, SEMTYPE_QUANTITY}}, true});

    // Moves on only after a sensor was accepted. Reusing an accepted ID would get the next case
    // refused as a duplicate, whatever its table holds.
    uint32_t sid = SensorID::TestSensor1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the attempt, so that a refusal can be shown to leave the counter where it
        // was.
        const uint16_t nextId = IPFIXTemplSet::peekNextTemplateID();
        log.clear();
        FakeSensor* s =
            new FakeSensor(static_cast<SensorID::SensorID>(sid), c.table, {static_cast<uint32_t>(c.table.size())});
        bool added = ctrl->addSensor(s, nullptr);
        EXPECT_EQ(added, c.accepted);
        if (added) {
            ++sid;
        } else {
            EXPECT_EQ(countContaining(log, esError, "refused"), 1u);
            EXPECT_EQ(IPFIXTemplSet::peekNextTemplateID(), nextId) << "a refused sensor takes no template ID";
            // Ownership passes to the controller only when addSensor() returns true; a refused
            // sensor still belongs to the caller.
            delete s;
        }
    }
}

// The second sensor has the same ID as the first. Its refusal must leave the existing block as it
// was, still pointing to the first sensor, and the caller has to delete the refused one.
TEST_F(ExportTest, AddSensorRefusesNullAndDuplicateIdentifiers) {
    startExport(0);
    EXPECT_FALSE(ctrl->addSensor(nullptr, nullptr));
    FakeSensor* first = addSensor(fakeTable(), {4});
    FakeSensor* second = newFake(SensorID::TestSensor1);
    EXPECT_FALSE(ctrl->addSensor(second, nullptr));
    delete second;
    ASSERT_EQ(ctrl->getSensorBlocks().size(), 1u);
    EXPECT_EQ(block(0)->sensor, first);
    EXPECT_EQ(block(0)->runState, sensorInit);
    EXPECT_EQ(block(0)->sensorQueue, nullptr);
}

// ------------------------------------------------------------ messages

TEST_F(ExportTest, OneSequenceNumberPerPollAndVirtualSensorRepeatedInItsDataMessages) {
    // The second table starts at ID 20101, which keeps its metrics apart from those of the first.
    // Both go into one sensor with two virtual sensors of four fields each.
    startExport(1);
    std::vector<MetricsMetadata> table = tableWithRecordLength(300);
    std::vector<MetricsMetadata> second = tableWithRecordLength(200, 1, 20101);
    table.insert(table.end(), second.begin(), second.end());
    addSensor(table, {4, 4});

    // Virtual sensor 0 needs three data messages, virtual sensor 1 one.
    std::vector<uint8_t> r0 = makeRecords(600, 300);
    std::vector<uint8_t> r1 = makeRecords(5, 200, 9);
    // 600 records of 300 bytes go out as 218, 218 and 164, hence three messages; five records of
    // 200 bytes fit in one.
    dataSet_t sets[2] = {{600, 300, r0.data()}, {5, 200, r1.data()}};
    const int polls = 3;
    // The export time moves on by one per poll, so a data message can be traced to its poll by
    // more than its sequence number. The packet count rises by one per virtual sensor and poll,
    // not per message: 2 * 3 = 6, though 14 messages go out.
    for (int p = 0; p < polls; ++p) EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime + p, sets));
    EXPECT_EQ(ctrl->getNumPkts(), 2u * polls);

    // Templates once per connection: 2 template messages + 3 * (3 + 1) data messages.
    ASSERT_TRUE(sendUntilMessages(0, 2 + polls * 4));
    IpfixConnection c = decode(0, 0);
    ASSERT_EQ(c.messages.size(), 2u + polls * 4);
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (sequence, export time) of each data message
    for (const IpfixMessage& m : c.messages)
        if (!m.hasTemplateSet()) seen.push_back({m.sequence, m.exportTime});
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    // Poll p uses number 2p for virtual sensor 0, repeated in its three messages, and 2p + 1 for
    // virtual sensor 1. Poll 1 therefore gives 2, 2, 2, 3.
    for (uint32_t p = 0; p < polls; ++p) {
        for (int i = 0; i < 3; ++i) expected.push_back({2 * p, kExportTime + p});
        expected.push_back({2 * p + 1, kExportTime + p});
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(c.messages[0].sequence, 0u);
    // Messages 0 to 3 are the template and the three data messages of virtual sensor 0, so number
    // 4 is the template of virtual sensor 1.
    EXPECT_EQ(c.messages[4].sequence, 1u) << "template message of virtual sensor 1 in the first poll";
}

// Big-endian appenders of the expected wire bytes, apart from the code's own.
void be16(std::string& s, uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
}
// High half first, so 0x00010002 becomes the bytes 00 01 00 02.
void be32(std::string& s, uint32_t v) {
    be16(s, v >> 16);
    be16(s, v & 0xffff);
}
// The 8-byte form of a field specifier: the ID with its top bit set, the length, then enterprise
// number 2.
void enterpriseSpec(std::string& s, uint16_t id, uint16_t len) {
    be16(s, 0x8000u | id);
    be16(s, len);
    be32(s, 2);
}

// Builds the expected stream by hand from the table and compares it whole, so a field that is
// swapped, padded or left in host byte order shows up even where a decoder would let it pass.
TEST_F(ExportTest, TemplateAndDataMessagesAreLaidOutByteForByte) {
    startExport(1);
    const std::vector<MetricsMetadata> table = fakeTable();  // 64 + 36 + 12 + 8 bytes
    addSensor(table, {4});
    std::vector<uint8_t> records = makeRecords(2, 120);
    dataSet_t set{2, 120, records.data()};
    // Read before the poll: the packet count so far is the sequence number the next virtual sensor
    // gets. Its template and data messages share it, which is why one header function serves both.
    const uint32_t firstSequence = ctrl->getNumPkts();
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));
    ASSERT_TRUE(collectors[0]->waitForMessages(2, kWait));

    const uint16_t metaId = block(0)->metaMetricsTemplate.getTemplateID();
    const uint16_t metricId = block(0)->metricsTemplate[0].getTemplateID();
    // The 16-byte message header: version 10, total length including the header, export time,
    // sequence number and observation domain 1.
    auto header = [&](uint32_t length) {
        std::string h;
        be16(h, 10);
        be16(h, length);
        be32(h, kExportTime);
        be32(h, firstSequence);
        be32(h, 1);
        return h;
    };

    std::string tmpl = header(76 + 48 * 4 + 8 * 4);
    // First set: set ID 2 announces templates, and 48 is 4 for the set header, 4 for the template
    // header and five specifiers of 8. It describes the metadata records, 40 + 4 * 2 = 48 bytes
    // each.
    be16(tmpl, 2);
    be16(tmpl, 48);
    be16(tmpl, metaId);
    be16(tmpl, 5);
    enterpriseSpec(tmpl, 102, 40);
    enterpriseSpec(tmpl, 2, 2);
    enterpriseSpec(tmpl, 103, 2);
    enterpriseSpec(tmpl, 104, 2);
    enterpriseSpec(tmpl, 105, 2);
    // Second set: the metadata itself, sent as data under the template just given, one 48-byte
    // record per metric. The order matters, as a collector can read these records only once it
    // knows their template.
    be16(tmpl, metaId);
    be16(tmpl, 4 + 48 * 4);
    for (const MetricsMetadata& row : table) {
        // The whole name array is written, not just the characters of the name, because the field
        // has a fixed length of 40.
        tmpl.append(row.metricName, sizeof row.metricName);
        be16(tmpl, row.metricID);
        be16(tmpl, row.metricType);
        be16(tmpl, row.metricLen);
        be16(tmpl, row.metricSemantic);
    }
    // Third set: the template of the metric records, with one specifier per table row. The total
    // is 16 + 48 + 196 + 40 = 300.
    be16(tmpl, 2);
    be16(tmpl, 8 + 8 * 4);
    be16(tmpl, metricId);
    be16(tmpl, 4);
    for (const MetricsMetadata& row : table) enterpriseSpec(tmpl, row.metricID, row.metricLen);
    ASSERT_EQ(tmpl.size(), 300u);

    // The data message is 16 + 4 + 240 = 260 bytes long, with no padding after the records.
    std::string data = header(16 + 4 + 2 * 120);
    be16(data, metricId);
    be16(data, 4 + 2 * 120);
    data += asString(records);

    EXPECT_EQ(collectors[0]->bytes(0), tmpl + data);
}

// The sequence number field of the message at `offset` of a stream.
uint32_t sequenceAt(const std::string& stream, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(stream.at(offset + 8 + i));
    return v;
}

// B's pass is larger than a batch: it goes out in several sends.
TEST_F(ExportTest, BatchedPassSendsTheBytesAndSequenceNumbersOfSingleSends) {
    startExport(2);
    addSensor(fakeTable(), {4}, SensorID::TestSensor1);
    addSensor(tableWithRecordLength(200), {4}, SensorID::TestSensor2);
    std::vector<uint8_t> a = makeRecords(2, 120);
    std::vector<uint8_t> b = makeRecords(3000, 200, 7);  // ten data messages, more than 600 KB
    dataSet_t setA{2, 120, a.data()};
    dataSet_t setB{3000, 200, b.data()};
    // A fits one message. B takes 327 records per message, since 65515 / 200 is 327 and a rest, so
    // 3000 records need ten.
    const size_t roundMessages = 1 + 10;
    // The first pass connects and sends the templates: 2 + 11 messages per collector.
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA));
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(1), kExportTime, &setB));
    // Stream length of each collector after the first pass. What follows holds no templates, so
    // the two later rounds can be compared with each other.
    std::vector<size_t> before;
    for (size_t c = 0; c < collectors.size(); ++c) {
        ASSERT_TRUE(sendUntilMessages(c, 2 + roundMessages));
        before.push_back(collectors[c]->bytes(0).size());
    }

    // The same two polls run twice, first between beginExportPass() and endExportPass(), then on
    // their own. The order is fixed: the comparison below takes the first half of the new bytes as
    // the batched round.
    ctrl->beginExportPass();
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA));
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(1), kExportTime, &setB));
    ctrl->endExportPass();
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA));
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(1), kExportTime, &setB));
    for (size_t c = 0; c < collectors.size(); ++c) ASSERT_TRUE(sendUntilMessages(c, 2 + 3 * roundMessages));

    for (size_t c = 0; c < collectors.size(); ++c) {
        const std::string stream = collectors[c]->bytes(0);
        // The two rounds should be equally long. The check that follows catches an odd total,
        // which the division would hide.
        const size_t round = (stream.size() - before[c]) / 2;
        ASSERT_EQ(stream.size(), before[c] + 2 * round);
        std::string batched = stream.substr(before[c], round);
        const std::string single = stream.substr(before[c] + round, round);
        // Message by message: A's data, then B's; each data message carries
        // the sequence number of its template message.
        size_t messages = 0;
        for (size_t offset = 0; offset + 16 <= round; ++messages) {
            // The first pass used sequence numbers 0 and 1, so the batched round has 2 for A and 3
            // for B's ten messages, and the single round has 4 and 5.
            const uint32_t expected = messages == 0 ? 2 : 3;
            EXPECT_EQ(sequenceAt(batched, offset), expected) << "collector " << c << " message " << messages;
            // The sequence number is the one field in which the rounds should differ, so it is
            // copied over only after both values have been checked.
            EXPECT_EQ(sequenceAt(single, offset), expected + 2) << "collector " << c << " message " << messages;
            // Apart from the sequence number the rounds are byte for byte the same.
            for (size_t i = 0; i < 4; ++i) batched[offset + 8 + i] = single[offset + 8 + i];
            // Steps to the next message by the length in bytes 2 and 3 of the header, which
            // includes the header itself.
            offset += (static_cast<uint8_t>(single[offset + 2]) << 8) | static_cast<uint8_t>(single[offset + 3]);
        }
        EXPECT_EQ(messages, roundMessages) << "collector " << c;
        EXPECT_EQ(batched, single) << "collector " << c;
    }
}

// One message holds 65535 - 16 - 4 = 65515 bytes of records, and 65515 / 300 gives 218 whole ones.
// Two full messages take 436 of the 600, which leaves 164. Records are not split across messages,
// so the full ones end at 65420 bytes, short of the limit.
TEST_F(ExportTest, SixHundredRecordsOf300BytesSplitInto218And218And164) {
    startExport(1);
    addSensor(tableWithRecordLength(300), {4});
    std::vector<uint8_t> records = makeRecords(600, 300);
    dataSet_t set{600, 300, records.data()};
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));

    ASSERT_TRUE(collectors[0]->waitForMessages(4, kWait));
    IpfixConnection c = decode(0, 0);
    ASSERT_EQ(c.messages.size(), 4u);
    const uint16_t metricId = block(0)->metricsTemplate[0].getTemplateID();
    const size_t expectedCounts[] = {218, 218, 164};
    const uint16_t expectedLengths[] = {65420, 65420, 16 + 4 + 164 * 300};
    std::string received;
    // Message 0 is the template message, so data message i is found at 1 + i. The field values are
    // joined in order of arrival to compare them with the input as one string.
    for (size_t i = 0; i < 3; ++i) {
        const IpfixMessage& m = c.messages[1 + i];
        ASSERT_EQ(m.sets.size(), 1u);
        EXPECT_EQ(m.sets[0].id, metricId);
        EXPECT_EQ(m.sets[0].records.size(), expectedCounts[i]);
        EXPECT_EQ(m.length, expectedLengths[i]);
        for (const testsupport::IpfixRecord& r : m.sets[0].records)
            for (const std::string& field : r.values) received += field;
    }
    EXPECT_EQ(received, asString(records)) << "records arrive whole and in order";
}

// Calls the splitting step by itself, with no collector. The offset and the returned value count
// bytes into the records, and a return of 0 means that nothing is left, so a caller loops until it
// gets 0. The length goes in as the bytes already used and comes out with the new set added.
TEST_F(ExportTest, AddDataSetAppendsWhatFitsAndReturnsWhereToContinue) {
    startExport(0);
    addSensor(tableWithRecordLength(300), {4});
    const IPFIXTemplSet& templ = block(0)->metricsTemplate[0];
    std::vector<uint8_t> records = makeRecords(600, 300);
    dataSet_t set{600, 300, records.data()};
    std::vector<char> packet(IPFIX_PACKET_SIZE);

    struct Step {
        uint32_t offset;
        uint32_t startLength;
        uint32_t next;
        uint32_t endLength;
    };
    // In the last step 65535 - 60000 - 4 leaves 5531 bytes, room for 18 records of 300. The length
    // becomes 60004 + 5400 = 65404, and the caller is told to go on at byte 5400.
    const Step steps[] = {
        {0, 16, 218 * 300, 65420},               // full message
        {218 * 300, 16, 436 * 300, 65420},       // full message
        {436 * 300, 16, 0, 16 + 4 + 164 * 300},  // the rest
        {0, 60000, 18 * 300, 60004 + 18 * 300},  // a message already holding 60000 bytes
    };
    for (const Step& s : steps) {
        uint32_t length = s.startLength;
        EXPECT_EQ(ctrl->addDataSet(&set, s.offset, &templ, packet.data(), &length), s.next);
        EXPECT_EQ(length, s.endLength);
        EXPECT_LE(length, 65535u);
    }
}

TEST_F(ExportTest, EmptyVirtualSensorSendsHeaderOnlyMessage) {
    startExport(1);
    addSensor(twoVirtualSensorTable(), {4, 4});
    std::vector<uint8_t> r1 = makeRecords(3, 150);
    // No records and a null pointer are valid together. The null pointer is an error only when the
    // set claims to hold records.
    dataSet_t sets[2] = {{0, 120, nullptr}, {3, 150, r1.data()}};
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, sets));

    ASSERT_TRUE(collectors[0]->waitForMessages(4, kWait));
    IpfixConnection c = decode(0, 0);
    ASSERT_EQ(c.messages.size(), 4u);
    EXPECT_TRUE(c.messages[0].hasTemplateSet());
    // The poll is still visible to the collector: a bare 16-byte header with the sequence number
    // of the template message before it. Virtual sensor 1 follows as usual.
    EXPECT_EQ(c.messages[1].length, 16u);
    EXPECT_TRUE(c.messages[1].sets.empty());
    EXPECT_EQ(c.messages[1].sequence, c.messages[0].sequence);
    EXPECT_TRUE(c.messages[2].hasTemplateSet());
    EXPECT_EQ(c.recordsOf(block(0)->metricsTemplate[1].getTemplateID()).size(), 3u);
}

// The template says 120 bytes per record, so records of another length would be decoded wrongly by
// the collector. The bad virtual sensor is dropped with its template message, the other one still
// goes out, and the false result reports that the poll was not complete.
TEST_F(ExportTest, DataSetWhoseRecordLengthDiffersIsLoggedAndNotSent) {
    startExport(1);
    addSensor(twoVirtualSensorTable(), {4, 4});
    std::vector<uint8_t> shortRecords = makeRecords(4, 100);
    std::vector<uint8_t> good = makeRecords(2, 150);

    struct Case {
        const char* what;
        dataSet_t first;
        const char* logged;
    };
    // In the third case the lengths agree and only the data pointer is null. It is logged with the
    // same text, which is why 120 appears twice.
    const Case cases[] = {
        {"shorter records", {4, 100, shortRecords.data()}, "Template length: 120, data set length: 100"},
        {"longer records", {2, 150, good.data()}, "Template length: 120, data set length: 150"},
        {"records without data", {4, 120, nullptr}, "Template length: 120, data set length: 120"},
    };
    size_t messages = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log.clear();
        dataSet_t sets[2] = {k.first, {2, 150, good.data()}};
        EXPECT_FALSE(ctrl->prepareIPFIXPacket(block(0), kExportTime, sets));
        EXPECT_EQ(log.count(esError, k.logged), 1u);
        // Only virtual sensor 1 goes out: its template message once, one data message per poll.
        messages += messages == 0 ? 2 : 1;
        ASSERT_TRUE(collectors[0]->waitForMessages(messages, kWait));
    }
    IpfixConnection c = decode(0, 0);
    EXPECT_EQ(c.messages.size(), messages);
    EXPECT_EQ(c.dataMessageCount(block(0)->metricsTemplate[0].getTemplateID()), 0u);
    // Each of the three cases still delivered the two good records of virtual sensor 1.
    EXPECT_EQ(c.recordsOf(block(0)->metricsTemplate[1].getTemplateID()).size(), 2u * 3);
}

// With no collector there is none that could miss a message, so the result is true. The sequence
// number still moves on, and nothing is logged.
TEST_F(ExportTest, WithoutCollectorsEveryPassCountsAsDelivered) {
    startExport(0);
    addSensor(fakeTable(), {4});
    std::vector<uint8_t> records = makeRecords(2, 120);
    dataSet_t set{2, 120, records.data()};
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));
    EXPECT_EQ(ctrl->getNumPkts(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

// ------------------------------------------------------------ connections

enum class CollectorOutage { Reset, Restart };

// The parameter chooses between losing just the connection and losing the listening port as well.
class TemplatesAfterOutage : public ExportTest, public ::testing::WithParamInterface<CollectorOutage> {};

TEST_P(TemplatesAfterOutage, PrecedeTheFirstDataOfEveryBlockOnTheNewConnection) {
    startExport(1);
    addSensor(fakeTable(), {4}, SensorID::TestSensor1);
    addSensor(tableWithRecordLength(200), {4}, SensorID::TestSensor2);
    std::vector<uint8_t> a = makeRecords(2, 120);
    std::vector<uint8_t> b = makeRecords(3, 200);
    dataSet_t setA{2, 120, a.data()};
    dataSet_t setB{3, 200, b.data()};
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA));
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(1), kExportTime, &setB));
    // A template and a data message for each of the two blocks. Waiting for them makes sure the
    // outage hits a connection on which both templates were already sent.
    ASSERT_TRUE(collectors[0]->waitForMessages(4, kWait));

    TestCollector& col = *collectors[0];
    // After a reset the port still listens, so a new connection can be made at once. In the other
    // case the port is closed for a while and connecting fails until the collector listens again.
    if (GetParam() == CollectorOutage::Reset) {
        ASSERT_TRUE(col.resetConnection());
    } else {
        col.resetAllConnections();
        ASSERT_TRUE(col.stopListening());
        // Polls while the collector is down fail and are not retried within the second.
        for (int i = 0; i < 3; ++i) {
            ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(col.listenAgain());
    }

    const uint16_t idA = block(0)->metricsTemplate[0].getTemplateID();
    const uint16_t idB = block(1)->metricsTemplate[0].getTemplateID();
    // Looks at the newest connection only. With fewer than two, that would still be the old one,
    // whose data proves nothing. The bytes are read while sending goes on and may end inside a
    // message, so a partial tail is allowed.
    auto bothOnNewConnection = [&] {
        if (col.connectionCount() < 2) return false;
        IpfixStreamChecker::Options o;
        o.allowPartialTail = true;
        IpfixStreamChecker checker(o);
        IpfixConnection c = checker.check(col.bytes(col.connectionCount() - 1));
        return !c.recordsOf(idA).empty() && !c.recordsOf(idB).empty();
    };
    // Polls until both blocks have arrived, since the polls that find the connection broken, or
    // come before a retry is due, deliver nothing. The limit of eight seconds leaves time for
    // several retries.
    ASSERT_TRUE(waitUntil(
        [&] {
            ctrl->prepareIPFIXPacket(block(0), kExportTime, &setA);
            ctrl->prepareIPFIXPacket(block(1), kExportTime, &setB);
            if (bothOnNewConnection()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return false;
        },
        std::chrono::seconds(8)));

    // The checker refuses data whose template did not come first on that connection.
    IpfixConnection fresh = decode(0, col.connectionCount() - 1, true);
    // Two blocks with a template and a data message each make four.
    ASSERT_GE(fresh.messages.size(), 4u);
    EXPECT_TRUE(fresh.messages[0].hasTemplateSet());
    EXPECT_TRUE(countContaining(log, esInfo, "successfully established") >= 1);
}

INSTANTIATE_TEST_SUITE_P(ResetAndRestart, TemplatesAfterOutage,
                         ::testing::Values(CollectorOutage::Reset, CollectorOutage::Restart),
                         [](const ::testing::TestParamInfo<CollectorOutage>& p) {
                             return std::string(p.param == CollectorOutage::Reset ? "Reset" : "Restart");
                         });

// A collector that exits closes its end in order (no error on the daemon's
// socket): a message sent then is still taken by the kernel and lost to the
// peer's reset. Every reply reported as delivered must reach the collector.
TEST_F(ExportTest, CollectorThatClosesItsEndGetsEveryReplyReportedDelivered) {
    startExport(1);
    addSensor(fakeTable(), {4});
    std::vector<uint8_t> records = makeRecords(2, 120);
    dataSet_t set{2, 120, records.data()};
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));
    TestCollector& col = *collectors[0];
    ASSERT_TRUE(col.waitForMessages(2, kWait));
    ASSERT_TRUE(col.closeConnection());
    const Socket& sock = *ctrl->getOutputSockets()[0];
    // Waits until the daemon's own socket can see the close. Without this the next poll could run
    // before the close arrives and be taken as sent.
    ASSERT_TRUE(waitUntil([&] { return sock.peerHasClosed(); }, kWait));

    // Counts the polls reported as delivered, starting with the one before the close. The failed
    // poll is not counted, so its records must not turn up at the collector either.
    size_t delivered = 1;
    EXPECT_FALSE(ctrl->prepareIPFIXPacket(block(0), kExportTime + 1, &set)) << "the closed end took it";
    EXPECT_EQ(countContaining(log, esError, "Error on socket to 127.0.0.1: Broken pipe"), 1u);
    const uint16_t id = block(0)->metricsTemplate[0].getTemplateID();
    // Adds up the records over the old and the new connection, as the delivered polls are spread
    // over both.
    auto recordsReceived = [&] {
        size_t n = 0;
        for (size_t c = 0; c < col.connectionCount(); ++c) n += decode(0, c, true).recordsOf(id).size();
        return n;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            if (ctrl->prepareIPFIXPacket(block(0), kExportTime + 2, &set)) ++delivered;
            if (delivered >= 3) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return false;
        },
        std::chrono::seconds(8)));
    // The first delivered poll went out on connection 0. Connection 1 has one template message and
    // delivered - 1 data messages, which makes delivered messages in total: with 3 polls, 1 + 2.
    ASSERT_TRUE(col.waitForMessagesOn(1, delivered, kWait));
    // Two records per poll, compared for equality, so both a lost poll and one sent twice would
    // fail.
    EXPECT_EQ(recordsReceived(), 2 * delivered);
    EXPECT_TRUE(decode(0, 1).messages.at(0).hasTemplateSet());
}

TEST_F(ExportTest, TwoCollectorsOneDownTheOtherGetsEveryMessage) {
    ConfigOptions o;
    // A port on which nothing listens, added to that of the running collector.
    o.collectorPorts = {closedPort()};
    startExport(1, o);  // collector 0 is up, the second port refuses
    addSensor(tableWithRecordLength(300), {4});
    std::vector<uint8_t> records = makeRecords(600, 300);
    dataSet_t set{600, 300, records.data()};

    const int replies = 4;
    for (int i = 0; i < replies; ++i) {
        // The result is true only when every collector was served, so it stays false here although
        // collector 0 gets each poll in full.
        EXPECT_FALSE(ctrl->prepareIPFIXPacket(block(0), kExportTime + i, &set)) << "not every collector got it";
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // One template message and three data messages per reply, none lost.
    ASSERT_TRUE(collectors[0]->waitForMessages(1 + 3 * replies, kWait));
    IpfixConnection c = decode(0, 0);
    EXPECT_EQ(c.messages.size(), 1u + 3 * replies);
    EXPECT_EQ(c.recordsOf(block(0)->metricsTemplate[0].getTemplateID()).size(), 600u * replies);
    // A connection failure is logged at most once until a pass reaches everyone.
    EXPECT_LE(countContaining(log, esError, "Failed to connect to collector at 127.0.0.1"), 1u);
}

// Given up once it has taken nothing for the socket time-out.
TEST_F(ExportTest, CollectorThatStopsReadingFailsAfterTheSocketTimeout) {
    // Set before startExport() brings up the collector. With a small buffer the connection fills
    // soon after reading stops.
    receiveBuffer = 4096;
    ConfigOptions o;
    o.tcpTimeout = 1;
    startExport(1, o);
    EXPECT_EQ(ctrl->getSocketTimeout(), 1);
    EXPECT_EQ(countContaining(log, LogNameSpace::esWarning, "Sensor socket timeout is changed to 1 seconds"), 1u);
    // Sets the stale limit to the poll period of the sensor below, 50000 microseconds or 50 ms. A
    // sample that has been started then counts as late after a short time, and the test need not
    // wait long for the first drop.
    ctrl->setCollectorStaleLimit(50000);
    addSensor(tableWithRecordLength(300), {4})->setPollPeriod(50000);
    std::vector<uint8_t> records = makeRecords(600, 300);
    dataSet_t set{600, 300, records.data()};
    ASSERT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));
    // The first sample has to arrive whole, so that the template flags are set and the later
    // checks can show them being cleared.
    ASSERT_TRUE(collectors[0]->waitForMessages(4, kWait));

    collectors[0]->stopReading();
    const std::string line = "Sending to 127.0.0.1 failed. Reconnecting!";
    auto start = std::chrono::steady_clock::now();
    bool failed = false;
    size_t mostQueued = 0;
    // Samples keep coming while the collector takes nothing: none waits for
    // it, and the sample it has begun soon waits past its limit (its
    // sensor's period), well within the time-out even on a slow (sanitizer) build.
    for (int i = 0; i < 400 && !failed; ++i) {
        ctrl->prepareIPFIXPacket(block(0), kExportTime, &set);
        // Takes the peak after each poll. The queue is emptied when the connection goes, so its
        // size at the end would not show whether the bound was kept.
        mostQueued = std::max(mostQueued, ctrl->getCollectorQueue(0).bytes());
        failed = log.count(esError, line) > 0;
        // A second bound besides the 400 rounds, for the case that the polls themselves take long.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(log.count(esError, line), 1u);
    EXPECT_LE(mostQueued, CollectorQueue::MAX_BYTES);
    const std::string name = "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(collectors[0]->port());
    // Logged once for the whole run of dropped samples, not once for each sample.
    EXPECT_EQ(countContaining(log, esError, name + " cannot keep up"), 1u);
    // The run of dropped samples ends with the connection, and says how many.
    EXPECT_EQ(countContaining(log, esError, name + " did not catch up before its connection was dropped: "), 1u);
    EXPECT_TRUE(ctrl->getCollectorQueue(0).empty()) << "the queue went with the connection";
    EXPECT_FALSE(ctrl->getOutputSockets()[0]->isConnected());
    // Were a flag left set, the next connection would carry data whose template its collector has
    // not seen.
    for (const auto& flag : block(0)->templateSent)
        EXPECT_FALSE(flag.second) << "template flags dropped with the connection";
}

TEST_F(ExportTest, BlasterModeSkipsCollectorWhoseSynchronousConnectFails) {
    ConfigOptions o;
    o.collectorPorts = {closedPort()};
    // The third argument turns on blaster mode. The second collector's port refuses the
    // connection.
    startExport(1, o, true);
    addSensor(fakeTable(), {4});
    std::vector<uint8_t> records = makeRecords(2, 120);
    dataSet_t set{2, 120, records.data()};

    const int replies = 3;
    for (int i = 0; i < replies; ++i) EXPECT_FALSE(ctrl->prepareIPFIXPacket(block(0), kExportTime, &set));
    // The template message goes out once, then there is one data message per poll: 1 + 3 = 4 on
    // the collector that is up.
    ASSERT_TRUE(collectors[0]->waitForMessages(1 + replies, kWait));
    IpfixConnection c = decode(0, 0);
    EXPECT_EQ(c.messages.size(), 1u + replies);
    // The failed collector is logged once and never sent to.
    EXPECT_EQ(countContaining(log, esError, "Failed to connect to collector at 127.0.0.1"), 1u);
    // No send may even be tried on the socket that failed to connect, so neither kind of send
    // error appears.
    EXPECT_EQ(countContaining(log, esError, "Sending to"), 0u);
    EXPECT_EQ(countContaining(log, esError, "Error on socket"), 0u);
    EXPECT_FALSE(ctrl->getOutputSockets()[1]->isConnected());
}

TEST_F(ExportTest, TemplateFlagsPerCollectorAndVirtualSensor) {
    startExport(0);
    addSensor(fakeTable(), {4});
    SensorCtrlBlock* cb = block(0);
    // Made-up addresses that serve only as map keys. No socket exists there, so the functions
    // called here must not follow the pointers.
    const Socket* s1 = reinterpret_cast<const Socket*>(0x1000);
    const Socket* s2 = reinterpret_cast<const Socket*>(0x2000);
    EXPECT_FALSE(cb->isTemplateSent(s1, 0));
    // Asking is not free of side effects: the query itself adds an entry for the collector and
    // virtual sensor, with the value false.
    EXPECT_EQ(cb->templateSent.size(), 1u) << "an absent key is entered as not sent";
    cb->setTemplateSent(s1, 0, true);
    cb->setTemplateSent(s1, 1, true);
    cb->setTemplateSent(s2, 0, true);
    EXPECT_TRUE(cb->isTemplateSent(s1, 1));
    // Clears the flags of one collector for both of its virtual sensors, while those of the other
    // collector stay. A lost connection therefore makes only its own collector get the templates
    // again.
    cb->removeConnectionStatus(s1);
    EXPECT_FALSE(cb->isTemplateSent(s1, 0));
    EXPECT_FALSE(cb->isTemplateSent(s1, 1));
    EXPECT_TRUE(cb->isTemplateSent(s2, 0));
}

}  // namespace
