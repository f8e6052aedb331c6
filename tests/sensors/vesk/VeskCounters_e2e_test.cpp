// quorind with VeskVFS and VeskIOC, the relay's test build and the fake
// counter service answering with fixture replies, exporting to a loopback
// collector: the records carry the fixture's values at their offsets (every
// fixture value is 1000 + the offset of its field), one relay serves both
// sensors, independent decoders read the stream, and the daemon stops
// without leaving its relay.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "sensors/vesk/ReplyLines.h"
#include "support/DaemonCapture.h"
#include "support/FakeCounterService.h"
#include "support/FsDaemonRig.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/ProcessProbe.h"
#include "support/QuorindProcess.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"

namespace {

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kFirstValueOffset = 112;  // after the node head
constexpr uint16_t kVfsVgetCount = 13069;
constexpr uint16_t kVfsVgetTime = 13242;

// Values whose field is not where its fixture value says, and how many
// value fields were filled.
struct OffsetCheck {
    std::vector<std::string> misplaced;
    size_t filled = 0;
};
OffsetCheck checkValuesAtOffsets(const IpfixTemplate& t, const IpfixRecord& record) {
    OffsetCheck result;
    size_t offset = 0;
    for (size_t i = 0; i < t.fields.size(); offset += t.fields[i].length, ++i) {
        if (offset < kFirstValueOffset) continue;
        const uint64_t value = t.fields[i].length == 4 ? record.u32(i) : record.u64(i);
        if (value == 0) continue;
        ++result.filled;
        if (value != 1000 + offset)
            result.misplaced.push_back("element " + std::to_string(t.fields[i].id) + " at " + std::to_string(offset) +
                                       " = " + std::to_string(value));
    }
    return result;
}

// The fake counter service, a collector and the daemon, all in the test's
// directories; the service's replies are set before startDaemon.
class VeskCountersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig.setUp(error)) << error;
    }
    void startService() {
        std::string error;
        ASSERT_TRUE(service.start(&error)) << error;
    }
    // sensors: the value of the "sensors" key; empty leaves the key out, so
    // the built-in list applies.
    void startDaemon(const std::string& sensors) {
        std::string error;
        ASSERT_TRUE(rig.start(sensors, "kavstat = \"" KAVSTAT_SOCK_PROXY_TEST "\"\n", error)) << error;
    }
    // Stops the daemon; how many of its relays outlived it is in childrenLeft.
    FsDaemonRig::Stopped stopDaemon() { return rig.stop("KavstatSockProxy"); }
    // Data records of the named sensor received so far, on every connection.
    size_t recordsOf(const std::string& sensor) {
        IpfixStreamChecker checker({true, true});
        size_t count = 0;
        for (const IpfixConnection& conn : checker.checkAll(collector.connectionBytes()))
            for (const auto& t : conn.templates)
                for (const IpfixRecord& record : conn.recordsOf(t.second.id))
                    if (record.str(1) == sensor) ++count;
        return count;
    }

    FakeCounterService service{std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket"};
    FsDaemonRig rig{KELVO_BINARY_DIR "/quorind", KELVO_VESK_FAKE_DIR, "kelvo-vesk-e2e"};
    TestCollector& collector = rig.collector;
    QuorindProcess& daemon = rig.daemon;
};

TEST_F(VeskCountersEndToEnd, VfsAndIocRecordsFromTheRealRelay) {
    service.setReply("kavstat vfss", vesktest::fixtureText("VeskVFS.reply"));
    service.setReply("kavstat iocs", vesktest::fixtureText("VeskIOC.reply"));
    startService();
    startDaemon(sensorList({{"VeskVFS", 1}, {"VeskIOC", 1}}));

    IpfixConnection conn;
    const IpfixTemplate* vfs = nullptr;
    const IpfixTemplate* ioc = nullptr;
    const bool arrived = waitUntil(
        [&] {
            IpfixStreamChecker checker({true, true});
            std::vector<IpfixConnection> all = checker.checkAll(collector.connectionBytes());
            if (all.empty()) return false;
            conn = all.back();
            vfs = templateWith(conn, kVfsVgetCount);
            ioc = nullptr;
            for (const auto& t : conn.templates)
                if (&t.second != vfs && t.second.recordLength() > kFirstValueOffset) ioc = &t.second;
            return vfs != nullptr && ioc != nullptr && conn.recordsOf(vfs->id).size() >= 2 &&
                   conn.recordsOf(ioc->id).size() >= 2;
        },
        seconds(20), milliseconds(100));
    const FsDaemonRig::Stopped stopped = stopDaemon();
    const int exitCode = stopped.exitCode;
    EXPECT_EQ(stopped.childrenLeft, 0u);
    collector.stop();
    ASSERT_TRUE(arrived) << daemon.log() << daemon.err();
    EXPECT_EQ(exitCode, 0) << daemon.log();
    EXPECT_EQ(service.connectionCount(), 1u) << "one relay serves both sensors\n" << daemon.log();

    const IpfixRecord vfsRecord = conn.recordsOf(vfs->id).front();
    EXPECT_EQ(vfsRecord.str(1), "VeskVFS");
    EXPECT_EQ(vfsRecord.u64(static_cast<size_t>(vfs->fieldIndex(kVfsVgetCount))), 1296u);
    EXPECT_EQ(vfsRecord.u64(static_cast<size_t>(vfs->fieldIndex(kVfsVgetTime))), 1672u) << "seconds to microseconds";
    const OffsetCheck vfsCheck = checkValuesAtOffsets(*vfs, vfsRecord);
    EXPECT_TRUE(vfsCheck.misplaced.empty()) << ::testing::PrintToString(vfsCheck.misplaced);
    EXPECT_GE(vfsCheck.filled, 94u) << "a count and a time for each of the fixture's 47 operations";

    const IpfixRecord iocRecord = conn.recordsOf(ioc->id).front();
    EXPECT_EQ(iocRecord.str(1), "VeskIOC");
    const OffsetCheck iocCheck = checkValuesAtOffsets(*ioc, iocRecord);
    EXPECT_TRUE(iocCheck.misplaced.empty()) << ::testing::PrintToString(iocCheck.misplaced);
    EXPECT_GE(iocCheck.filled, 2u);

    const std::string stream = lastConnectionBytes(collector.connectionBytes());
    const std::string whole = wholeMessages(stream, conn);
    for (const DecodeVerdict& verdict : decodeWithBothDecoders(whole))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

// Without the file system (no counter service) the daemon with its built-in
// sensor list, which holds VeskVFS and VeskEventProducer, still runs the
// others, says once that the counter tool is missing and stops cleanly.
TEST_F(VeskCountersEndToEnd, DefaultSensorListWithoutTheFileSystem) {
    startDaemon("");
    auto loadRecords = [&] { return recordsOf("Load"); };
    // Several polls, so that restarts of the relay would have shown.
    const bool ran = waitUntil([&] { return loadRecords() >= 4; }, seconds(20), milliseconds(100));
    const FsDaemonRig::Stopped stopped = stopDaemon();
    const int exitCode = stopped.exitCode;
    EXPECT_EQ(stopped.childrenLeft, 0u);
    collector.stop();
    ASSERT_TRUE(ran) << daemon.log() << daemon.err();
    EXPECT_EQ(exitCode, 0) << daemon.log();
    const std::string log = daemon.log();
    const std::string missing = "No or invalid response from KAVSTAT proxy.";
    const size_t first = log.find(missing);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(missing, first + 1), std::string::npos) << "said once\n" << log;
}

// A query that the service keeps alive with a line every half second holds
// the relay; SIGTERM then must still stop the daemon and its relay.
TEST_F(VeskCountersEndToEnd, StopWhileAQueryHangs) {
    std::vector<std::string> trickle{"_response_ begin kavstat vfss\n"};
    for (int i = 0; i < 100; ++i) trickle.push_back("_kavstat::vfss _rc_ 0 _access_ 1 0.1\n");
    service.setReplyPieces("kavstat vfss", trickle, milliseconds(500));
    startService();
    startDaemon(sensorList({{"VeskVFS", 1}}));
    ASSERT_TRUE(service.waitForRequests(1, milliseconds(20000))) << daemon.log();
    const FsDaemonRig::Stopped stopped = stopDaemon();
    collector.stop();
    EXPECT_EQ(stopped.exitCode, 0) << "stopped within the grace\n" << daemon.log();
    EXPECT_EQ(stopped.childrenLeft, 0u);
    EXPECT_TRUE(service.waitForPeerClosed(1, milliseconds(5000))) << "the relay's connection ends with it";
}

// A service that answers with 100 MiB and no end: the daemon drops that
// relay, starts a new one after the spacing and reports again once the
// service answers sensibly.
TEST_F(VeskCountersEndToEnd, HugeReplyIsDroppedAndReportingResumes) {
    const std::string huge = FakeCounterService::endlessReply("vfss", 100u << 20);
    service.setReply("kavstat vfss", huge);
    startService();
    startDaemon(sensorList({{"VeskVFS", 1}}));
    ASSERT_TRUE(service.waitForRequests(1, milliseconds(20000))) << daemon.log();
    service.setReply("kavstat vfss", vesktest::fixtureText("VeskVFS.reply"));
    const bool resumed = waitUntil([&] { return recordsOf("VeskVFS") >= 1; }, seconds(60), milliseconds(200));
    EXPECT_TRUE(resumed) << daemon.log();
    EXPECT_GE(service.connectionCount(), 2u) << "the flooded relay was replaced";
    EXPECT_TRUE(waitUntil([&] { return countChildren(daemon.pid(), "KavstatSockProxy") <= 1u; }, seconds(5)))
        << "no relay left unreaped";
    const FsDaemonRig::Stopped stopped = stopDaemon();
    EXPECT_EQ(stopped.exitCode, 0) << daemon.log();
    EXPECT_EQ(stopped.childrenLeft, 0u);
}

// The relay killed while the daemon polls: it is reaped, a new one starts
// after the spacing and the records keep coming.
TEST_F(VeskCountersEndToEnd, RelayKilledWhileTheDaemonQueries) {
    service.setReply("kavstat vfss", vesktest::fixtureText("VeskVFS.reply"));
    startService();
    startDaemon(sensorList({{"VeskVFS", 1}}));
    ASSERT_TRUE(waitUntil([&] { return recordsOf("VeskVFS") >= 1; }, seconds(20), milliseconds(100))) << daemon.log();
    std::vector<ChildInfo> relays = childrenOf(daemon.pid());
    ASSERT_EQ(relays.size(), 1u);
    kill(relays.front().pid, SIGKILL);
    const size_t before = recordsOf("VeskVFS");
    const bool resumed = waitUntil([&] { return service.connectionCount() >= 2 && recordsOf("VeskVFS") > before + 1; },
                                   seconds(20), milliseconds(200));
    EXPECT_TRUE(resumed) << daemon.log();
    EXPECT_TRUE(waitUntil([&] { return processGone(relays.front().pid); }, milliseconds(5000)))
        << "the killed relay is reaped";
    EXPECT_TRUE(waitUntil([&] { return countChildren(daemon.pid(), "KavstatSockProxy") == 1u; }, seconds(5)));
    const FsDaemonRig::Stopped stopped = stopDaemon();
    EXPECT_EQ(stopped.exitCode, 0) << daemon.log();
    EXPECT_EQ(stopped.childrenLeft, 0u);
}

}  // namespace
