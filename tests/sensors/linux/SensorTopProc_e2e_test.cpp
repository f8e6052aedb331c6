// quorind with only the top-process sensor, exporting to a loopback
// collector: the report must name this test's own busy process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "util/ProcInfo.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kBusyName = "kelvo-busy";
constexpr const char* kNodeName = "topproc-e2e-node";
constexpr size_t kEntrySize = 28;
constexpr size_t kTopK = 10;

// A child process that keeps a few CPUs busy under a name of its own, so that
// it ranks among the busiest processes of the node. It dies with the test, and
// on its own after a minute at the latest.
pid_t startBusyProcess(unsigned threads) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, kBusyName);
    const auto until = Clock::now() + seconds(60);
    auto spin = [until] {
        volatile unsigned long n = 0;
        while (Clock::now() < until) ++n;
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(spin);
    spin();
    _exit(0);
}

struct TopEntry {
    std::string name;
    uint32_t pid;
    uint16_t cpu, mem;
    uint32_t interval;
};

std::vector<TopEntry> decodeReport(const std::string& field) {
    std::vector<TopEntry> entries;
    for (size_t i = 0; i + kEntrySize <= field.size(); i += kEntrySize) {
        entries.push_back({nulPaddedString(field.substr(i, 16)), beU32(field, i + 16), beU16(field, i + 20),
                           beU16(field, i + 22), beU32(field, i + 24)});
    }
    return entries;
}

// The top-process template of a connection and its records; null when none yet.
const IpfixTemplate* topProcTemplate(const IpfixConnection& conn) {
    for (const auto& t : conn.templates) {
        if (t.second.fieldIndex(10010) >= 0) return &t.second;
    }
    return nullptr;
}

bool reportNames(const std::vector<TopEntry>& report, pid_t pid) {
    return std::any_of(report.begin(), report.end(),
                       [pid](const TopEntry& e) { return e.pid == static_cast<uint32_t>(pid); });
}

TEST(TopProcEndToEnd, DaemonReportsThisTestsBusyProcess) {
    if (initProcMap() != 0) GTEST_SKIP() << "process-information library not available";
    TempDir dir("kelvo-topproc-e2e");
    ASSERT_TRUE(dir.ok());

    // Before any thread of this process exists: the child may start its own.
    const unsigned busyThreads = std::max(2u, std::min(4u, std::thread::hardware_concurrency() / 2));
    const pid_t busy = startBusyProcess(busyThreads);
    ASSERT_GT(busy, 0);

    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;

    QuorindProcess daemon(KELVO_BINARY_DIR "/quorind", dir.path());
    ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(), sensorList({{"TopProc", 1}}),
                                                 "hostname = \"" + std::string(kNodeName) + "\"\n" +
                                                     "loglevel = \"debug\"\n")));

    unsetenv("KELVO_TOPPROC_DEBUG");
    ASSERT_TRUE(daemon.start()) << daemon.startError();

    // Poll the stream until a report names the busy process, the daemon ends,
    // or the deadline passes.
    std::vector<TopEntry> found;
    bool daemonEnded = false;
    const auto deadline = Clock::now() + seconds(30);
    while (found.empty() && Clock::now() < deadline) {
        if (!daemon.running()) {
            daemonEnded = true;
            break;
        }
        collector.waitForMessages(collector.totalMessageCount() + 1, milliseconds(500));
        IpfixStreamChecker checker({true, true});
        for (const IpfixConnection& c : checker.checkAll(collector.connectionBytes())) {
            const IpfixTemplate* t = topProcTemplate(c);
            if (t == nullptr) continue;
            for (const IpfixRecord& r : c.recordsOf(t->id)) {
                std::vector<TopEntry> report = decodeReport(r.raw(static_cast<size_t>(t->fieldIndex(10010))));
                if (reportNames(report, busy)) found = report;
            }
        }
    }
    const int exitCode = daemon.stop();
    kill(busy, SIGKILL);
    waitChild(busy, seconds(5));
    collector.stop();

    const std::string log = daemon.log();
    ASSERT_FALSE(daemonEnded) << "quorind ended with exit code " << exitCode << "\n" << daemon.err() << log;
    ASSERT_FALSE(found.empty()) << "no report named pid " << busy << "\n" << log;
    EXPECT_EQ(exitCode, 0) << "quorind did not stop cleanly\n" << daemon.err() << log;

    // The whole stream is sound, and the sensor's template is the 392-byte record.
    IpfixStreamChecker checker({true, true});
    const IpfixConnection conn = checker.check(collector.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    const IpfixTemplate* t = topProcTemplate(conn);
    ASSERT_NE(t, nullptr);
    const std::vector<IpfixField> fields = {{100, 64, 2}, {101, 36, 2}, {106, 12, 2}, {10010, 280, 2}};
    EXPECT_EQ(t->fields, fields);
    EXPECT_EQ(t->recordLength(), 392u);
    const auto meta = conn.metadata.find(t->id);
    ASSERT_NE(meta, conn.metadata.end());
    ASSERT_EQ(meta->second.size(), 4u);
    EXPECT_EQ(meta->second[3].name, "top");
    EXPECT_EQ(meta->second[3].type, 41);
    EXPECT_EQ(meta->second[3].length, 0);
    EXPECT_EQ(meta->second[3].semantic, 5);

    const std::vector<IpfixRecord> records = conn.recordsOf(t->id);
    ASSERT_FALSE(records.empty());
    for (const IpfixRecord& r : records) {
        EXPECT_EQ(r.str(0), kNodeName);
        EXPECT_EQ(r.str(1), "TopProc");
    }

    // Busiest first, one interval for every entry a process takes, and the
    // busy process under its own name with a real share of CPU.
    ASSERT_EQ(found.size(), kTopK);
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_LE(found[i].cpu, found[i - 1].cpu);
        }
        if (found[i].name == "(void)") continue;
        EXPECT_GT(found[i].interval, 0u);
        EXPECT_EQ(found[i].interval, found[0].interval);
    }
    const auto mine = std::find_if(found.begin(), found.end(),
                                   [busy](const TopEntry& e) { return e.pid == static_cast<uint32_t>(busy); });
    EXPECT_EQ(mine->name, kBusyName);
    EXPECT_GT(mine->cpu, 0);
}

}  // namespace
