// End to end: quorind with the five /proc sensors exports records that decode
// to the values of the fixture files. The daemon runs in its own mount
// namespace, where the fixtures are bind-mounted over /proc/stat, /proc/meminfo,
// /proc/loadavg and /proc/diskstats; /proc/net/tcp stays the real table (it
// belongs to the process reading it), so only its own connection is checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/linux/ProcFixture.h"
#include "support/DaemonRecords.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "util/FNV1AHash.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const NODE_NAME = "e2e-node";

// /proc/stat after k steps of the same interval: user 300 (50 of them guest),
// system 100, idle 520, iowait 50, irq 10, softirq 10, steal 10 ticks per step.
std::string statAfterSteps(uint64_t k) {
    const uint64_t base[10] = {1000, 200, 300, 5000, 100, 10, 20, 5, 40, 0};
    const uint64_t step[10] = {300, 0, 100, 520, 50, 10, 10, 10, 50, 0};
    std::string cpu = "cpu ";
    for (int i = 0; i < 10; ++i) cpu += " " + std::to_string(base[i] + k * step[i]);
    return cpu + "\ncpu0" + cpu.substr(3) + "\nintr " + std::to_string(7000000 + 1000 * k) + " 5 0 7\nctxt " +
           std::to_string(1200000 + 500 * k) + "\nbtime 1700000000\n";
}

uint32_t nodeID() {
    char field[64] = {};
    std::strncpy(field, NODE_NAME, sizeof field - 1);
    return FNV1AHash32(field, sizeof field);
}

void expectKey(const SensorRecords& s, size_t record, uint32_t clusterID, uint16_t sensorID) {
    int i = s.layout.fieldIndex(106);
    ASSERT_GE(i, 0);
    ASSERT_EQ(s.records[record].raw(i).size(), sizeof(MetricKey));
    MetricKey key;
    std::memcpy(&key, s.records[record].raw(i).data(), sizeof key);
    EXPECT_EQ(key.nodeID, nodeID());
    EXPECT_EQ(key.metricClusterID, clusterID);
    EXPECT_EQ(key.sensorID, sensorID);
    EXPECT_EQ(key.metricID, 0);
    EXPECT_EQ(s.records[record].str(s.layout.fieldIndex(100)), NODE_NAME);
}

TEST(LinuxSensorsDaemon, ExportsTheValuesOfTheFixtures) {
    const std::string program = std::string(KELVO_BINARY_DIR) + "/quorind";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;

    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;
    TempDir dir("kelvo-linux-e2e");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("loadavg", readLinuxFixture("Load_1.reply")));
    ASSERT_TRUE(dir.write("meminfo", readLinuxFixture("Memory_1.reply")));
    ASSERT_TRUE(dir.write("diskstats", readLinuxFixture("Diskstat_1.reply")));
    ASSERT_TRUE(dir.write("stat", statAfterSteps(0)));

    QuorindProcess daemon(program, dir.path());
    const std::string sensors =
        sensorList({{"CPU", 1}, {"Load", 1}, {"Memory", 1}, {"Netstat", 1}, {"Diskstat", 1}});
    ASSERT_TRUE(daemon.writeConfig(
        quorindConfig(collector.port(), dir.path(), sensors, "hostname = \"" + std::string(NODE_NAME) + "\"\n")));
    const QuorindProcess::Mounts fixtures = {{dir.file("loadavg"), "/proc/loadavg"},
                                             {dir.file("meminfo"), "/proc/meminfo"},
                                             {dir.file("diskstats"), "/proc/diskstats"},
                                             {dir.file("stat"), "/proc/stat"}};
    if (!daemon.start({"-C", daemon.configPath()}, fixtures)) {
        if (daemon.isolationRefused()) GTEST_SKIP() << daemon.startError();
        FAIL() << daemon.startError();
    }

    // Advance the CPU counters by one step per round of messages until every
    // sensor has exported; each CPU record then covers whole steps. A rewrite
    // in place is seen whole or (for a moment) empty, never torn.
    IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    std::map<std::string, SensorRecords> bySensor;
    uint64_t step = 0;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && daemon.running()) {
        collector.waitForMessages(collector.totalMessageCount() + 1, 300ms);
        ASSERT_TRUE(writeFile(dir.file("stat"), statAfterSteps(++step)));
        IpfixStreamChecker checker(options);
        IpfixConnection conn = checker.check(collector.bytes(0));
        bySensor = recordsBySensor(conn);
        if (bySensor.size() >= 5 && bySensor.count("CPU")) break;
    }
    const int exitCode = daemon.stop();
    const std::string output = daemon.out() + daemon.err();
    SCOPED_TRACE("daemon output:\n" + output + "\nlog:\n" + daemon.log());
    // A clean stop, and nothing for the sanitizers to report.
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(output.find("runtime error"), std::string::npos);

    IpfixStreamChecker checker(options);
    std::vector<IpfixConnection> conns = checker.checkAll(collector.connectionBytes());
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_FALSE(conns.empty());
    bySensor = recordsBySensor(conns[0]);
    for (const char* name : {"CPU", "Load", "Memory", "Netstat", "Diskstat"})
        ASSERT_TRUE(bySensor.count(name)) << "no records of " << name;

    const SensorRecords& load = bySensor["Load"];
    expectKey(load, 0, 0, 42);
    EXPECT_EQ(load.value(0, 10020), 52u);
    EXPECT_EQ(load.value(0, 10021), 58u);
    EXPECT_EQ(load.value(0, 10022), 59u);
    EXPECT_EQ(load.value(0, 10023), 345u);

    const SensorRecords& memory = bySensor["Memory"];
    expectKey(memory, 0, 0, 3);
    EXPECT_EQ(memory.value(0, 12000), 16318208u);
    EXPECT_EQ(memory.value(0, 12041), 12345678u);
    EXPECT_EQ(memory.value(0, 12007), 1234567u);
    EXPECT_EQ(memory.value(0, 12015), 512u);

    const SensorRecords& cpu = bySensor["CPU"];
    const uint16_t shareIds[] = {10001, 10003, 10002, 10004, 10005, 10006, 10007, 10011, 10012, 10013};
    const uint64_t shares[] = {2500, 0, 1000, 5200, 500, 100, 100, 100, 500, 0};
    for (size_t r = 0; r < cpu.records.size(); ++r) {
        SCOPED_TRACE("CPU record " + std::to_string(r));
        expectKey(cpu, r, 0, 2);
        for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cpu.value(r, shareIds[i]), shares[i]) << shareIds[i];
        uint64_t interrupts = cpu.value(r, 10008), contexts = cpu.value(r, 10009);
        EXPECT_EQ((interrupts - 7000000) % 1000, 0u);
        EXPECT_EQ((interrupts - 7000000) / 2, contexts - 1200000);
    }

    // Six devices per poll, in file order.
    const SensorRecords& disks = bySensor["Diskstat"];
    ASSERT_GE(disks.records.size(), 6u);
    const std::vector<std::pair<std::string, uint64_t>> devices = {
        {"sda", 1200}, {"sda1", 600}, {"dm-1", 101}, {"fd0", 1}, {"nvme0n1", 10}, {"nvme0n1", 20}};
    for (size_t d = 0; d < devices.size(); ++d) {
        SCOPED_TRACE(devices[d].first);
        const IpfixRecord& r = disks.records[d];
        int nameField = disks.layout.fieldIndex(11302);
        EXPECT_EQ(r.str(nameField), devices[d].first);
        expectKey(disks, d, FNV1AHash32(r.raw(nameField).data(), 8), 13);
        EXPECT_EQ(disks.value(d, 11303), devices[d].second);
    }
    EXPECT_EQ(disks.value(0, 11313), 6500u);

    // The daemon's own connection to the collector: both ends on 127.0.0.1.
    const SensorRecords& netstat = bySensor["Netstat"];
    expectKey(netstat, 0, 0, 12);
    EXPECT_GE(netstat.value(netstat.records.size() - 1, 12110), 2u);
    EXPECT_GE(netstat.value(netstat.records.size() - 1, 12114), 1u);
    EXPECT_GE(netstat.value(netstat.records.size() - 1, 12113), 1u);
}

}  // namespace
