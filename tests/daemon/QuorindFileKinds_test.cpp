// quorind where a regular file is wanted and something else stands under the
// name: the configuration at start and at reload, a generic sensor's meta
// file, the PID file. Nothing waits on it, and each refusal names the kind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/OddFiles.h"
#include "support/QuorindProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/TextSearch.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::contains;
using testsupport::countOf;
using testsupport::ODD_FILES;
using testsupport::OddFile;
using testsupport::QuorindProcess;
using testsupport::sensorList;
using testsupport::TempDir;

const std::string QUORIND = KELVO_BINARY_DIR "/quorind";

std::string refusal(const OddFile& odd) { return std::string("not a regular file (") + odd.kind + ")"; }

class QuorindFileKinds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(collector.start());
    }
    // A path of its own in the test's directory for the odd file number i.
    std::string oddPath(const OddFile& odd, const std::string& name) const {
        const std::string sub = dir.file("odd" + std::to_string(&odd - ODD_FILES));
        mkdir(sub.c_str(), 0700);
        return sub + "/" + name;
    }
    std::string config(const std::string& sensors, const std::string& extra = "") const {
        return testsupport::quorindConfig(collector.port(), dir.path(), sensors, extra);
    }

    TempDir dir{"kelvo-filekinds"};
    testsupport::TestCollector collector;
};

// "-C" naming what is no regular file: the start ends with 78 at once and
// says why, as for a missing file.
TEST_F(QuorindFileKinds, AConfigurationOfAnyOtherKindEndsTheStartWith78) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/zero", "not a regular file (a character device)"}};
    for (const OddFile& odd : ODD_FILES) {
        const std::string path = oddPath(odd, "quorind.cfg");
        ASSERT_TRUE(odd.make(path)) << odd.what;
        cases.push_back({path, refusal(odd)});
    }
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const testsupport::ProgramResult r = testsupport::runProgram({QUORIND, "-C", path}, 10000ms);
        ASSERT_TRUE(r.started) << r.err;
        EXPECT_FALSE(r.timedOut) << "the start waited";
        EXPECT_EQ(r.exitCode, 78) << r.out << r.err;
        const std::string line = "[Error  ]: Could not open configuration file " + path + " for reading: " + why + ".";
        EXPECT_TRUE(contains(r.out, line)) << r.out;
    }
}

// A meta file that is no regular file costs its generic sensor only; the
// reader's line goes to standard output, the warning to the log.
TEST_F(QuorindFileKinds, AMetaFileOfAnyOtherKindCostsOnlyItsSensor) {
    for (const OddFile& odd : ODD_FILES) {
        SCOPED_TRACE(odd.what);
        const std::string meta = oddPath(odd, "GenOdd.cfg");
        ASSERT_TRUE(odd.make(meta));
        TempDir runDir("kelvo-filekinds-run");
        QuorindProcess d(QUORIND, runDir.path());
        const std::string sensors = sensorList({{"Load", 1}}) +
                                    ", { name = \"GenOdd\" period = 1 type = \"generic\" proxyCmd = \"/bin/true\" }";
        const std::string metaDir = meta.substr(0, meta.rfind('/'));
        ASSERT_TRUE(d.writeConfig(
            testsupport::quorindConfig(collector.port(), runDir.path(), sensors, "metaCfgdir = \"" + metaDir + "\"\n")));
        ASSERT_TRUE(d.start()) << d.startError();
        EXPECT_TRUE(d.waitForLog("Main: Starting sensor main", 10s)) << d.log();
        EXPECT_TRUE(d.waitForLog("SensorCtrl: Failed to read meta file " + meta, 10s)) << d.log();
        EXPECT_TRUE(contains(d.out(), "Could not open configuration file " + meta + " for reading: " + refusal(odd)))
            << d.out();
        EXPECT_TRUE(d.waitForLog("Executing sensor: Load", 10s)) << d.log();
        EXPECT_EQ(d.stop(SIGTERM, 10s), 0) << d.log();
    }
}

// A PID file that is no regular file (or a link) ends the start with 73 and
// a line naming it; nothing waits on a FIFO.
TEST_F(QuorindFileKinds, APidFileOfAnyOtherKindEndsTheStartWith73) {
    for (const OddFile& odd : ODD_FILES) {
        SCOPED_TRACE(odd.what);
        const std::string pidFile = oddPath(odd, "quorind.pid");
        ASSERT_TRUE(odd.make(pidFile));
        const std::string pidDir = pidFile.substr(0, pidFile.rfind('/'));
        ASSERT_TRUE(dir.write("quorind.cfg", config(sensorList({{"Load", 1}}), "piddir = \"" + pidDir + "\"\n")));
        const testsupport::ProgramResult r =
            testsupport::runProgram({QUORIND, "-C", dir.file("quorind.cfg")}, 10000ms);
        ASSERT_TRUE(r.started) << r.err;
        EXPECT_FALSE(r.timedOut) << "the start waited";
        EXPECT_EQ(r.exitCode, 73) << r.out << r.err;
        const std::string log = testsupport::readText(dir.file("quorind.log"));
        const std::string why = odd.link ? "not a regular file (a symbolic link)" : refusal(odd);
        EXPECT_TRUE(contains(log, "Main: Could not open PID file " + pidFile + ": " + why)) << log;
    }
    EXPECT_EQ(collector.connectionCount(), 0u);
}

// The reload opens the file once and reads what it opened: a FIFO swapped in
// between a check and an open can no longer hold the main thread. The name
// flips between the regular file and a FIFO while reloads are asked for; the
// daemon keeps serving and stops at once.
TEST_F(QuorindFileKinds, ReloadsWhileTheNameFlipsToAFifoNeverHang) {
    QuorindProcess d(QUORIND, dir.path());
    const std::string text = config(sensorList({{"Load", 1}}));
    ASSERT_TRUE(d.writeConfig(text));
    ASSERT_TRUE(dir.write("regular.cfg", text));
    ASSERT_EQ(mkfifo(dir.file("fifo.cfg").c_str(), 0600), 0);
    ASSERT_TRUE(d.start()) << d.startError();
    ASSERT_TRUE(d.waitForLog("Main: Starting sensor main", 10s)) << d.log();

    std::atomic<bool> flipping{true};
    std::thread flipper([&] {
        const std::string target = d.configPath();
        const auto end = std::chrono::steady_clock::now() + 3s;
        for (int i = 0; i < 2000000 && flipping && std::chrono::steady_clock::now() < end; ++i) {
            const std::string source = dir.file(i % 2 == 0 ? "fifo.cfg" : "regular.cfg");
            const std::string next = dir.file("next.cfg");
            unlink(next.c_str());
            if (link(source.c_str(), next.c_str()) == 0) rename(next.c_str(), target.c_str());
        }
    });
    for (int i = 0; i < 1500 && d.running(); ++i) {
        d.signal(SIGHUP);
        std::this_thread::sleep_for(2ms);
    }
    flipping = false;
    flipper.join();
    ASSERT_TRUE(d.writeConfig(text));

    EXPECT_GT(countOf(d.log(), "not a regular file (a FIFO)"), 0u) << "no reload met the FIFO";
    EXPECT_EQ(d.stop(SIGTERM, 10s), 0) << "the daemon did not stop: a reload waits on the FIFO";
    EXPECT_TRUE(contains(d.log(), "Main: Sensor main stopped"));
}

}  // namespace
