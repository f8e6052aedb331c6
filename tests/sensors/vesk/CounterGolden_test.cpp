// Golden records of the multi-record counter sensors: each sensor's fixture
// reply (tests/fixtures/vesk/<sensor>.reply) polled, then a failed poll, then
// the fixture again; the metric tables, every field of every record and the
// log lines are compared with <sensor>.golden (see support/GoldenRecords.h
// for rewriting them).
#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/SensorVeskTARQDisk.h"
#include "support/CaseName.h"
#include "support/GoldenRecords.h"

namespace {

// The disk list of the shared-disk sensor: disks tq1..tq3 in two file systems.
struct ListedDisks : TarqInfo::ReplySource {
    bool acquire() override { return true; }
    std::unique_ptr<TarqInfo::Lines> query(const std::string&) override {
        auto reply = std::make_unique<TarqInfo::Lines>();
        for (const char* l : {"tq1:fs1:system", "tq2:fs1:data", "tq3:fs2:data"})
            reply->push_back(std::string("kavcfgrquery:cfgrq_tarq_info:::::") + l + "\n");
        return reply;
    }
};

class CounterGolden : public CounterSensorTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::string renderLog() const {
        std::string out;
        for (const CapturingLogger::Line& line : reported())
            out += "log " + std::to_string(line.severity) + " " + line.text + "\n";
        return out;
    }
};

TEST_P(CounterGolden, RecordsMatchTheGoldenFile) {
    const std::string name = GetParam();
    makeAndInit(name);
    if (auto* tarq = dynamic_cast<SensorVeskTARQDisk*>(sensor.get()))
        tarq->setTarqInfo(std::make_unique<TarqInfo>(60, std::make_unique<ListedDisks>(), [] { return int64_t{1000}; }));
    const std::string reply = vesktest::fixtureText(name + ".reply");
    ASSERT_FALSE(reply.empty()) << name;
    std::string got = testsupport::renderMetricRows(*sensor);
    got += "poll good\n" + testsupport::renderRecordFields(*sensor, poll(reply));
    got += "poll failed\n" + testsupport::renderRecordFields(*sensor, poll(std::nullopt));
    got += "poll good\n" + testsupport::renderRecordFields(*sensor, poll(reply));
    got += renderLog();
    testsupport::expectMatchesGolden(got, "vesk/" + name + ".golden");
}

const char* const kSensors[] = {"VeskDisk", "VeskPDDisk",  "VeskFilesystem", "VeskTARQDisk", "VeskWaiters",
                                "VeskRPCS", "VeskRPCSPeer", "VeskQVR",       "VeskQVRFS",    "VeskQVRFSET"};
INSTANTIATE_TEST_SUITE_P(Sensors, CounterGolden, ::testing::ValuesIn(kSensors),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
