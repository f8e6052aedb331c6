// End to end: in the running daemon a free-space tool that a signal ends
// inside a line gives no record from its cut listing, and a log line says
// why; many polls leave no zombie child behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonRecords.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kMountPoint = 12120;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::size_t linesOf(const std::string& path, const std::string& line) {
    const std::vector<std::string> lines = readLines(path);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Zombie children of pid that are still zombies a moment later: ones nobody
// reaps (a child that just ended is reaped at once by its runner).
std::vector<pid_t> lingeringZombies(pid_t pid) {
    std::vector<pid_t> first = zombieChildren(pid);
    std::this_thread::sleep_for(500ms);
    std::vector<pid_t> second = zombieChildren(pid);
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    std::vector<pid_t> both;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(both));
    return both;
}

}  // namespace

TEST(ToolEndedBySignalDaemon, FreeSpaceToolCutInsideALineGivesNoRecordAndALogLine) {
    const std::string program = std::string(KELVO_BINARY_DIR) + "/quorind";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;
    TempDir dir("kelvo-cut-df");
    ASSERT_TRUE(dir.ok());
    // While "cut" exists the tool prints "/ho" of "/home" without its line
    // feed and kills itself; else it lists both file systems whole. Each run
    // notes which it was.
    const std::string here = dir.path();
    ASSERT_TRUE(dir.write("df", "#!/bin/sh\n"
                                "printf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n"
                                "/dev/a 10 4 6 40%% /\\n'\n"
                                "if [ -e " + here + "/cut ]; then\n"
                                "  echo cut >> " + here + "/runs\n"
                                "  printf '/dev/b 2000 1000 1000 50%% /ho'\n"
                                "  kill -KILL $$\n"
                                "fi\n"
                                "echo whole >> " + here + "/runs\n"
                                "printf '/dev/b 2000 1000 1000 50%% /home\\n'\n"));
    ASSERT_EQ(chmod(dir.file("df").c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("cut", ""));

    QuorindProcess daemon(program, dir.path());
    ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(), sensorList({{"DiskFree", 1}}))));
    if (!daemon.start({"-C", daemon.configPath()}, {{dir.file("df"), "/bin/df"}})) {
        if (daemon.isolationRefused()) GTEST_SKIP() << daemon.startError();
        FAIL() << daemon.startError();
    }
    const std::string runs = dir.file("runs");
    ASSERT_TRUE(waitUntil([&] { return linesOf(runs, "cut") >= 6; }, 30s, 50ms)) << daemon.log();
    EXPECT_TRUE(lingeringZombies(daemon.pid()).empty()) << "a tool was left unreaped";

    // The listing whole again: its records arrive, so the export works.
    ASSERT_EQ(unlink(dir.file("cut").c_str()), 0);
    IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    std::map<std::string, SensorRecords> bySensor;
    ASSERT_TRUE(waitUntil(
        [&] {
            collector.waitForMessages(collector.totalMessageCount() + 1, 300ms);
            IpfixStreamChecker checker(options);
            bySensor = recordsBySensor(checker.check(collector.bytes(0)));
            return bySensor.count("DiskFree") > 0;
        },
        20s, 50ms))
        << daemon.log();
    // One line says why, however many polls were cut: the log folds the
    // repeats of one message.
    EXPECT_TRUE(waitUntil([&] { return occurrences(daemon.log(), "/bin/df was ended by signal 9") == 1; }, 5s, 50ms))
        << daemon.log();
    EXPECT_EQ(occurrences(daemon.log(), "/bin/df"), 1u) << daemon.log();
    EXPECT_TRUE(lingeringZombies(daemon.pid()).empty()) << "a tool was left unreaped";
    EXPECT_EQ(daemon.stop(SIGTERM, 10s), 0) << daemon.log();

    IpfixStreamChecker checker(options);
    const std::vector<IpfixConnection> conns = checker.checkAll(collector.connectionBytes());
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    std::vector<std::string> mounts;
    for (const IpfixConnection& conn : conns) {
        bySensor = recordsBySensor(conn);
        const SensorRecords& diskFree = bySensor["DiskFree"];
        for (std::size_t r = 0; r < diskFree.records.size(); ++r) mounts.push_back(diskFree.text(r, kMountPoint));
    }
    ASSERT_FALSE(mounts.empty());
    EXPECT_EQ(std::count(mounts.begin(), mounts.end(), "/ho"), 0) << "a record of the cut listing was sent";
    EXPECT_EQ(std::count(mounts.begin(), mounts.end(), "/"), std::count(mounts.begin(), mounts.end(), "/home"));
}
