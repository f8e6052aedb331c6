/*
 * Feeds hand-built IPFIX streams to ipfixDump and tshark and checks the verdicts drawn from their
 * output. The helpers at the top build matching parts: rows() describes the metrics, record() lays
 * out bytes in that order, and validStream() joins both into messages. Tests that start the
 * decoders are skipped unless both are installed. The remaining tests need neither decoder: they
 * judge canned output, generate element XML, or run small system commands to pin the process
 * runner's behaviour.
 */
#include "support/IpfixDecoders.h"
#include "support/IpfixWire.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

using namespace testsupport;
using std::chrono::milliseconds;

namespace {

// Must differ from 1002 and 1003, which the streams give to metric templates; a shared ID would
// make one definition replace the other.
const uint16_t kMetaId = 1001;

// The static element file types the CPU elements; 19999 is typed only
// through the stream's own metadata records.
std::vector<MetadataRecord> rows() {
    // test_gauge goes last because record() writes its value as the final four bytes.
    std::vector<MetadataRecord> r = sampleMetadataRows();
    r.push_back({"test_gauge", 19999, kDtUint32, 4, kSemQuantity});
    return r;
}

// One data record, to be kept in step with rows() field by field: 64 + 36 + 12 + 8 + 4 + 4 = 128
// bytes. Only the interrupt count varies; 4242 and the gauge value 777001 are the same in every
// record.
std::string record(uint64_t interrupts) {
    return padded("node1", 64) + padded("CPU", 36) + std::string(12, '\x01') + be64(interrupts) + be32(4242) +
           be32(777001);
}

// Two virtual sensors' worth of a poll, then a second poll: sequence numbers
// count polls and virtual sensors, as the export sends them.
std::string validStream() {
    // Both templates have the same fields, so the same record() bytes fit either ID.
    IpfixTemplate t1{1002, fieldsOf(rows())};
    IpfixTemplate t2{1003, fieldsOf(rows())};
    // Six messages with sequence numbers 0, 0, 1, 1, 2, 3; the fourth is a bare 16-byte header.
    // The template messages carry metadata records too, so a decoder that counts data records soon
    // expects higher numbers than these.
    return exportTemplateMessage(kMetaId, t1, rows(), 0) + message({dataSet(1002, record(123456789) + record(5))}, 0) +
           exportTemplateMessage(kMetaId, t2, rows(), 1) + message({}, 1) +
           message({dataSet(1002, record(6))}, 2) + message({dataSet(1003, record(7))}, 3);
}

// Both programs have to be found, since each test that asks this runs the two of them on one
// stream.
bool haveTools() { return !findProgram("ipfixDump").empty() && !findProgram("tshark").empty(); }

}  // namespace

TEST(IpfixDecoders, BothToolsDecodeAHandBuiltStream) {
    if (!haveTools()) GTEST_SKIP() << "ipfixDump or tshark missing (scripts/setup.sh installs them)";
    std::string stream = validStream();

    DecodeVerdict dump = decodeWithIpfixDump(stream);
    EXPECT_TRUE(dump.ok) << dump.describe();
    EXPECT_EQ(dump.messagesDecoded, 5u);   // it shows no header-only message
    EXPECT_GT(dump.sequenceWarnings, 0u);
    // Typed by the element files: integers in the right byte order, names as text.
    EXPECT_NE(dump.run.out.find("cpu_interrupts : 123456789"), std::string::npos);
    EXPECT_NE(dump.run.out.find("test_gauge : 777001"), std::string::npos);
    EXPECT_NE(dump.run.out.find("meta_metric_name : (len: 40) cpu_interrupts"), std::string::npos);

    DecodeVerdict shark = decodeWithTshark(stream);
    EXPECT_TRUE(shark.ok) << shark.describe();
    // All six messages count here, the header-only one included.
    EXPECT_EQ(shark.messagesDecoded, 6u);
    EXPECT_GT(shark.sequenceWarnings, 0u);
}

// A template at the 65535-byte limit: 1168 one-field rows.
TEST(IpfixDecoders, BothToolsDecodeTheWidestTemplate) {
    if (!haveTools()) GTEST_SKIP() << "ipfixDump or tshark missing";
    std::vector<MetadataRecord> wide;
    // Element IDs run from 20000 to 21167 and the names are just as distinct, so each field can be
    // found by its own name.
    for (uint16_t i = 0; i < 1168; ++i)
        wide.push_back({"m" + std::to_string(i), static_cast<uint16_t>(20000 + i), kDtUint32, 4, kSemQuantity});
    IpfixTemplate t{1002, fieldsOf(wide)};
    std::string tmpl = exportTemplateMessage(kMetaId, t, wide, 0);
    // The fixed 76 bytes are the header (16), the metadata template set (4 + 4 + 5 * 8 = 48), the
    // metadata set header (4) and the metric template's set and template headers (8). Each row
    // adds a 48-byte metadata record and an 8-byte field entry. 1168 rows give 65484 bytes; one
    // more would give 65540, above the limit.
    ASSERT_EQ(tmpl.size(), 76u + 56 * 1168);
    std::string rec;
    // Each field holds its own index, so finding 1167 in the last one shows that no earlier field
    // shifted the rest.
    for (uint16_t i = 0; i < 1168; ++i) rec += be32(i);
    std::string stream = tmpl + message({dataSet(1002, rec)}, 0);

    DecodeVerdict dump = decodeWithIpfixDump(stream);
    EXPECT_TRUE(dump.ok) << dump.describe();
    EXPECT_NE(dump.run.out.find("m1167 : 1167"), std::string::npos);
    DecodeVerdict shark = decodeWithTshark(stream);
    EXPECT_TRUE(shark.ok) << shark.describe();
}

// Covers a data set sent ahead of its template and a stream cut inside its last message.
TEST(IpfixDecoders, BothToolsRejectDataBeforeItsTemplate) {
    if (!haveTools()) GTEST_SKIP() << "ipfixDump or tshark missing";
    IpfixTemplate t{1002, fieldsOf(rows())};
    std::string stream = message({dataSet(1002, record(1))}, 0) + exportTemplateMessage(kMetaId, t, rows(), 0);
    EXPECT_FALSE(decodeWithIpfixDump(stream).ok);
    EXPECT_FALSE(decodeWithTshark(stream).ok);
    std::string cut = validStream();
    cut.resize(cut.size() - 7);
    // The count is given as 6 because the default counts whole messages only, and the cut leaves
    // five.
    EXPECT_FALSE(decodeWithIpfixDump(cut, 6).ok);
    EXPECT_FALSE(decodeWithTshark(cut, 6).ok);
}

// The verdicts on canned tool output: only sequence warnings are tolerated.
TEST(IpfixDecoders, JudgesAllowOnlySequenceWarnings) {
    ProgramResult dump;
    dump.started = true;
    dump.exitCode = 0;
    dump.out = "--- Message Header ---\n--- Message Header ---\n*** File Stats: 2 Messages, 1 Data Records ***\n";
    dump.err = "\n** (ipfixDump:1): WARNING **: 07:42:16: IPFIX Message out of sequence (in domain 0x1)\n";
    DecodeVerdict v = judgeIpfixDump(dump, 2);
    EXPECT_TRUE(v.ok) << v.describe();
    EXPECT_EQ(v.sequenceWarnings, 1u);
    // The same output fails once three messages are expected, as it shows two.
    EXPECT_FALSE(judgeIpfixDump(dump, 3).ok);
    dump.err += "** (ipfixDump:1): WARNING **: Skipping set: Missing external template 00000001:03ea\n";
    EXPECT_FALSE(judgeIpfixDump(dump, 2).ok);

    ProgramResult shark;
    shark.started = true;
    shark.exitCode = 0;
    shark.err = "Running as user \"root\" and group \"root\". This could be dangerous.\n";
    shark.out = "1\t356\t\t\n2\t268\t33554432\tUnexpected flow sequence for domain ID 1 (expected 5, got 0)\n";
    v = judgeTshark(shark, 2);
    EXPECT_TRUE(v.ok) << v.describe();
    EXPECT_EQ(v.sequenceWarnings, 1u);
    // One row can carry several warnings; the sequence warning next to it must not excuse the
    // missing template.
    shark.out += "3\t268\t117440512,33554432\tData (248 bytes), no template found,Unexpected flow sequence\n";
    EXPECT_FALSE(judgeTshark(shark, 3).ok);
    // A row without a length or any warning text still has to fail.
    shark.out = "1\t\t\t\n";
    EXPECT_FALSE(judgeTshark(shark, 1).ok);
    shark.started = false;
    EXPECT_FALSE(judgeTshark(shark, 0).ok);
}

TEST(IpfixDecoders, ElementXmlTypesMetricsFromTheirMetadata) {
    // The static file supplies the taken IDs and names, so this test depends on its entries for
    // 102, 10001 and 10008.
    std::map<uint16_t, std::string> known = elementsInFile(staticElementFile());
    ASSERT_EQ(known.count(10008), 1u);
    EXPECT_EQ(known.at(10008), "cpu_interrupts");
    ASSERT_EQ(known.count(102), 1u);   // metadata template fields are typed too
    std::string xml = elementXml({{"cpu_interrupts", 10008, kDtUint64, 8, kSemTotalCounter},
                                  {"cpu_user", 30001, kDtFpCenti32, 4, kSemQuantity},
                                  {"bad<name>", 30002, kDtInt16, 2, kSemDeltaCounter}},
                                 known);
    EXPECT_EQ(xml.find("<elementId>10008<"), std::string::npos);   // already in the static file
    EXPECT_NE(xml.find("<name>cpu_user_e30001</name>"), std::string::npos);   // name taken by 10001
    EXPECT_NE(xml.find("<name>bad_name_</name>"), std::string::npos);
    EXPECT_NE(xml.find("<dataType>signed16</dataType>"), std::string::npos);
    EXPECT_EQ(ipfixTypeFor(kDtFpMicro64, 8), "unsigned64");
    EXPECT_EQ(ipfixTypeFor(kDtReport, 0), "octetArray");
    // Per-mil has no fixed width of its own, so the 2 bytes passed in decide the type.
    EXPECT_EQ(ipfixTypeFor(kDtPerMil, 2), "unsigned16");
}

// Covers arguments passed on literally, exit codes, a program that cannot be found, and the time
// limit.
TEST(Subprocess, RunsWithAnArgumentVectorAndStopsAtTheDeadline) {
    ProgramResult echo = runProgram({"echo", "a b;$HOME"}, milliseconds(5000));
    EXPECT_TRUE(echo.started);
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_EQ(echo.out, "a b;$HOME\n");   // no shell in between

    EXPECT_EQ(runProgram({"false"}, milliseconds(5000)).exitCode, 1);
    EXPECT_FALSE(runProgram({"no-such-program-kelvo"}, milliseconds(5000)).started);

    auto start = std::chrono::steady_clock::now();
    ProgramResult slow = runProgram({"sleep", "30"}, milliseconds(200));
    EXPECT_TRUE(slow.timedOut);
    // 128 plus the signal number is the shell convention for a killed process; 9 is SIGKILL.
    EXPECT_EQ(slow.exitCode, 128 + 9);
    // The bound lies well below the 30 seconds of the sleep, so it holds only if the call returns
    // without waiting for the program to finish, and it leaves slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
