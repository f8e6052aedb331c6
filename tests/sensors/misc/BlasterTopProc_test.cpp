// The synthetic top-process sensor: its template, the first rankings of the
// made-up processes and the poll limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sensors/NeighbourSensors.h"
#include "sensors/misc/BlasterTopProc.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"

using LogNameSpace::esInfo;

namespace {

// Polls the synthetic top-process sensor directly and reads its raw record back. A poll within the
// limit returns one data set, whose record has 112 bytes of leading fields (64 + 36 + 12) and then
// ten ranked entries of 28 bytes; reportOf decodes these so that the tests can compare them by
// rank or by process number. The exact numbers depend on the fixture restarting the shared noise
// sequence before each test, since polls advance it.
constexpr size_t kReportOffset = 112;

struct Entry {
    std::string name;
    uint32_t pid;
    uint32_t cpu, mem, interval;
};

std::vector<Entry> reportOf(const dataSet_t* set) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < 10; ++i) {
        const size_t at = kReportOffset + i * 28;
        const std::string name = fieldAt(set->data, at, 16);
        // The name is cut at its first NUL; a name that filled all 16 bytes would have none, and
        // substr then keeps the whole field.
        entries.push_back({name.substr(0, name.find('\0')), be32At(set->data, at + 16),
                           static_cast<uint32_t>(bigEndianAt(set->data, at + 20, 2)),
                           static_cast<uint32_t>(bigEndianAt(set->data, at + 22, 2)), be32At(set->data, at + 24)});
    }
    return entries;
}

std::vector<std::string> namesOf(const std::vector<Entry>& report) {
    std::vector<std::string> names;
    for (const Entry& e : report) names.push_back(e.name);
    return names;
}

// Shares by process number.
std::vector<uint32_t> sharesByProcess(const std::vector<Entry>& report) {
    // 9999 marks a process that has no entry in the report, so a missing one cannot pass for a
    // share of 0.
    std::vector<uint32_t> shares(9, 9999);
    // The (void) filler has pid 0 and cpu 0, so without the name test it would overwrite the share
    // of proc00; the pid bound keeps the index inside the nine slots.
    for (const Entry& e : report)
        if (e.name != "(void)" && e.pid < 9) shares[e.pid] = e.cpu;
    return shares;
}

class BlasterTopProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
        noise_generator::restartSequence();
    }
    void TearDown() override { AbstractSensor::setHostNameSource(nullptr); }

    std::unique_ptr<BlasterTopProc> make(const char* maxCounter = nullptr) {
        std::unique_ptr<BlasterTopProc> b(new BlasterTopProc(maxCounter));
        log = captureLogOf(*b);
        // ASSERT_EQ returns without a value, which a function with a result does not allow, so a
        // failed init is recorded and the test goes on.
        EXPECT_EQ(b->init(), 0);
        return b;
    }

    CapturingLogger* log = nullptr;  // owned by the sensor
};

TEST_F(BlasterTopProcTest, TemplateCarriesTheReportAtFullWidthTheMetadataSaysZero) {
    std::unique_ptr<AbstractSensor> created(createBlasterTopProcSensor());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getSensorID(), SensorID::Blaster);
    EXPECT_EQ(created->getName(), "Blaster");
    std::unique_ptr<BlasterTopProc> b = make();
    expectMetricTable(*b, {nodeRow, sensorRow, keyRow, {"btop", 10010, DT_REPORT, 0, SEMTYPE_REPORT}});
    const std::vector<FieldSpecifier> expected = {{100, 64, 2}, {101, 36, 2}, {106, 12, 2}, {10010, 280, 2}};
    EXPECT_EQ(*b->getMetricDataDef(), expected);
    EXPECT_EQ(b->getPollPeriod(), 1000000u);
}

TEST_F(BlasterTopProcTest, FirstTwoPollsRankTheWaveforms) {
    std::unique_ptr<BlasterTopProc> b = make();
    const dataSet_t* set = b->getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    ASSERT_EQ(set->setLength, 392u);
    expectRecordHeader(set->data, "Blaster", 100, 0, SensorID::Blaster);

    std::vector<Entry> report = reportOf(set);
    EXPECT_EQ(namesOf(report), (std::vector<std::string>{"proc01", "proc04", "proc07", "proc00", "proc03", "proc06",
                                                          "proc02", "proc08", "proc05", "(void)"}));
    // The numbers fit each waveform's value in thousandths of the sum of all nine, rounded down: 3
    // * 1.0 + 3 * 0.5 + 0.4500 + 0.4003 + 0.4304 = 5.7807, so 1.0 gives 172, 0.5 gives 86 and
    // 0.4500 gives 77. Equal shares rank by the lower process number.
    EXPECT_EQ(sharesByProcess(report), (std::vector<uint32_t>{86, 172, 77, 86, 172, 69, 86, 172, 74}));
    for (const Entry& e : report) {
        SCOPED_TRACE(e.name);
        if (e.name == "(void)") {
            EXPECT_EQ(std::vector<uint32_t>({e.pid, e.cpu, e.mem, e.interval}), std::vector<uint32_t>(4, 0));
            continue;
        }
        EXPECT_EQ(e.name, "proc0" + std::to_string(e.pid));
        EXPECT_EQ(e.mem, e.cpu);
        EXPECT_EQ(e.interval, 10u);
    }
    EXPECT_EQ(noise_generator::sequenceState(), 292);

    report = reportOf(b->getMetricData());
    EXPECT_EQ(sharesByProcess(report), (std::vector<uint32_t>{94, 177, 71, 93, 177, 53, 91, 177, 64}));
    EXPECT_EQ(namesOf(report), (std::vector<std::string>{"proc01", "proc04", "proc07", "proc00", "proc03", "proc06",
                                                          "proc02", "proc08", "proc05", "(void)"}));
}

TEST_F(BlasterTopProcTest, LimitEndsTheReportsAfterTwoPolls) {
    std::unique_ptr<BlasterTopProc> b = make("2");
    EXPECT_EQ(b->getMetricData()->numSets, 1u);
    EXPECT_EQ(b->getMetricData()->numSets, 1u);
    // The second poll uses up the limit yet still delivers its set; the line comes only with the
    // third, the first to return empty.
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(b->getMetricData()->numSets, 0u);
    EXPECT_EQ(b->getMetricData()->numSets, 0u);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->count(esInfo, "blaster generated 2 data sets"), 1u);
}

}  // namespace
