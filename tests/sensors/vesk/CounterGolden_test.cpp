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

class CounterGolden : public CounterSensorTest, public ::testing::WithParamInterface<const char*> {};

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
    got += testsupport::renderLogLines(reported());
    testsupport::expectMatchesGolden(got, "vesk/" + name + ".golden");
}

const char* const kSensors[] = {"VeskDisk",  "VeskPDDisk",   "VeskFilesystem", "VeskTARQDisk", "VeskWaiters",
                                "VeskRPCS",  "VeskRPCSPeer", "VeskQVR",        "VeskQVRFS",    "VeskQVRFSET",
                                "VeskNode",  "VeskNodeAPI",  "VeskVIO",        "VeskVIO64",    "VeskKESH",
                                "VeskOpenFile", "VeskEventProducer", "VeskWUBR", "VeskvFLUSH", "VeskBufMgr"};
INSTANTIATE_TEST_SUITE_P(Sensors, CounterGolden, ::testing::ValuesIn(kSensors),
                         [](const auto& p) { return std::string(p.param); });

// Node sensors that read several values from one reply key: the fixture, then
// a reply with keys missing, short, too long or not numbers; every log line,
// debug ones too, since those name the reader of each key.
struct DamagedReply {
    const char* sensor;
    const char* keys;
};
const DamagedReply kSeveralPerKey[] = {
    {"VeskVFS", "_rc_ 0 _access_ 7 _close_ 2 0.5 _open_ 3 _mkdir_ 1 2 3 _read_ x y _vget_ 4294967296 1.5"},
    {"VeskVFSX", "_rc_ 0 _access_ 7 1 2 3 _close_ 2 0.5 _open_ 3 1 2 3 4 _read_ x 1 y 2 _vget_ 4294967296 1 2 3"},
    {"VeskIOC", "_rc_ 0 _other_ 1 2 _mb_ 3 _steal_ x y _cleaner_ 1 2 3 _logtip_ 4294967296 5"},
};

class SeveralPerKeyGolden : public CounterSensorTest, public ::testing::WithParamInterface<DamagedReply> {};

TEST_P(SeveralPerKeyGolden, RecordsAndLogMatchTheGoldenFile) {
    const DamagedReply& c = GetParam();
    const std::string name = c.sensor;
    makeAndInit(name);
    const std::string reply = vesktest::fixtureText(name + ".reply");
    ASSERT_FALSE(reply.empty()) << name;
    std::string got = testsupport::renderMetricRows(*sensor);
    got += "poll good\n" + testsupport::renderRecordFields(*sensor, poll(reply));
    got += "poll damaged\n" + testsupport::renderRecordFields(*sensor, poll(replyWith(c.keys)));
    got += "poll failed\n" + testsupport::renderRecordFields(*sensor, poll(std::nullopt));
    got += "poll good\n" + testsupport::renderRecordFields(*sensor, poll(reply));
    got += testsupport::renderLogLines(log->lines());
    testsupport::expectMatchesGolden(got, "vesk/" + name + ".golden");
}

INSTANTIATE_TEST_SUITE_P(Sensors, SeveralPerKeyGolden, ::testing::ValuesIn(kSeveralPerKey),
                         [](const auto& p) { return std::string(p.param.sensor); });

}  // namespace
