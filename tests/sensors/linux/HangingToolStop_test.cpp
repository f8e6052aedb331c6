// A tool that hangs while the daemon stops must not outlive it: the stop
// path kills every outside program still running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

TEST(HangingToolStop, FreeSpaceToolThatHangsDiesWithTheDaemon) {
    const std::string program = std::string(KELVO_BINARY_DIR) + "/quorind";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;
    TempDir dir("kelvo-hanging-df");
    ASSERT_TRUE(dir.ok());
    // It notes its pid, starts a helper of its own, and hangs far longer
    // than the daemon's stop takes.
    ASSERT_TRUE(dir.write("df", "#!/bin/sh\nsleep 600 &\necho $! > " + dir.file("helper.pid") + "\necho $$ > " +
                                    dir.file("df.pid.tmp") + "\nmv " + dir.file("df.pid.tmp") + " " +
                                    dir.file("df.pid") + "\nexec sleep 600\n"));
    ASSERT_EQ(chmod(dir.file("df").c_str(), 0755), 0);

    QuorindProcess daemon(program, dir.path());
    ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(), sensorList({{"DiskFree", 1}}))));
    if (!daemon.start({"-C", daemon.configPath()}, {{dir.file("df"), "/bin/df"}})) {
        if (daemon.isolationRefused()) GTEST_SKIP() << daemon.startError();
        FAIL() << daemon.startError();
    }
    ASSERT_TRUE(waitUntil([&] { return access(dir.file("df.pid").c_str(), R_OK) == 0; }, 10s)) << daemon.log();
    std::string dfPid, helperPid;
    ASSERT_TRUE(readFile(dir.file("df.pid"), dfPid) && readFile(dir.file("helper.pid"), helperPid));
    const pid_t df = std::stoi(dfPid);
    const pid_t helper = std::stoi(helperPid);
    ASSERT_FALSE(processGone(df));

    EXPECT_EQ(daemon.stop(SIGTERM, 10s), 0) << daemon.log();
    EXPECT_TRUE(waitUntil([&] { return processGone(df) && processGone(helper); }, 5s))
        << "the free-space tool outlived the daemon\n"
        << daemon.log();
}
