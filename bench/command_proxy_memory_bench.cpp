// The daemon's memory around command-proxy replies.
//
//   command_proxy_memory_bench [--build DIR]
// First the client alone, in this process: a stand-in proxy answers a large
// healthy listing and a command that floods its output without end; for
// each, the peak resident set during the exchange and the resident set after
// the reply was freed and the poll ended. Then the whole path:
// the file-system test build of quorind (of the build DIR, default this one)
// with the QoS sensor, whose statistics command floods for two polls through
// the disk-free proxy's test build; its resident set before, at its peak and
// after, against the limits (see DaemonMemory.h). Exits non-zero when the
// daemon is over them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DaemonMemory.h"
#include "ResidentMemory.h"
#include "support/FakeVeskCommands.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/VeskClusterFiles.h"
#include "sensors/vesk/KavDFStub.h"
#include "util/Logger.h"
#include "util/MemoryRelease.h"

namespace {

const char* const kProxy = R"(#!/bin/bash
while IFS= read -r line; do
  case "$line" in
    listing:*) seq 1 "${line#listing:}" | sed 's/.*/pool-& 1048576 524288 262144 131072 7/' ;;
    flood) yes 'pool-flood 1048576 524288 262144 131072 7' ;;
  esac
  echo "_response_ kavDFEnd"
done
)";

// The restart gate's clock, moved past the spacing before each measurement
// so that a proxy restarted after a flood is started again at once.
std::chrono::seconds gateOffset{0};
CommandProxyClient::Clock::time_point gateClock() { return CommandProxyClient::Clock::now() + gateOffset; }

void measure(CommandProxyClient& client, const std::string& request) {
    gateOffset += std::chrono::seconds(3);
    bench::resetPeakResident();
    const long before = bench::statusKb("VmRSS");
    std::size_t lines = 0;
    bool got = false;
    {
        auto reply = client.executeCmd(request);
        got = reply != nullptr;
        if (got) lines = reply->size();
    }
    releaseFreeMemoryAfterPoll();  // the poll's end, as the sensor thread makes it
    std::printf("%-16s reply %-4s %8zu lines  resident before %7ld kB  peak %7ld kB  after %7ld kB\n",
                request.c_str(), got ? "ok" : "null", lines, before, bench::statusKb("VmHWM"), bench::statusKb("VmRSS"));
}

// The QoS sensor of the file-system test build, its statistics command
// flooding for two of its polls (the period is raised to 10 s).
bool daemonRow(const std::string& build) {
    using namespace testsupport;
    const std::string fake = build + "/vesk-fake";
    mkdir(fake.c_str(), 0755);
    VeskClusterFiles clusterFiles(fake);
    FakeVeskCommands commands(fake + "/bin");
    const char* const node = "memory-bench-node";
    if (!commands.ok() || !commands.setReplyFromFixture("kavqos", "kavqos_fs_list.reply") ||
        !commands.setReplyFromFixture("zexlsqos", "zexlsqos.reply") || !clusterFiles.writeClusterName("bench.example") ||
        !clusterFiles.writeNodeData("1:" + std::string(node) + ":127.0.0.1:quorum-manager"))
        return false;
    TempDir dir("kelvo-memory-bench");
    bench::DiscardingCollector sink;
    QuorindProcess daemon(build + "/quorind_vesktest", dir.path());
    const std::string extra = "hostname = \"" + std::string(node) + "\"\nkavdfcmd = \"" + build + "/KavDFProxy_test\"\n";
    if (!sink.ok() || !daemon.writeConfig(quorindConfig(sink.port(), dir.path(), sensorList({{"VeskQoS", 10}}), extra)) ||
        !daemon.start()) {
        std::fprintf(stderr, "could not start the daemon: %s\n", daemon.startError().c_str());
        return false;
    }
    const bench::DaemonFigures figures = bench::measureDaemon(
        daemon.pid(), [&] { commands.setFlood("zexlsqos"); }, std::chrono::seconds(21),
        [&] { std::remove(commands.path("zexlsqos.flood").c_str()); });
    daemon.stop();
    bench::printDaemonHeader();
    return bench::printDaemonRow("command-proxy-flood", figures, 48'000'000);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string build = argc > 2 && std::string(argv[1]) == "--build" ? argv[2] : KELVO_BINARY_DIR;
    char dirTemplate[] = "/tmp/kelvo-proxy-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return 1;
    const std::string proxy = std::string(dir) + "/KavDFProxy";
    std::ofstream(proxy) << kProxy;
    chmod(proxy.c_str(), 0755);
    {
        CommandProxyClient client(kKavDFProxySpec, proxy, std::make_unique<StdErrLogger>(), gateClock);
        std::printf("reply cap %zu bytes counted with per-line overhead\n", CommandProxyClient::MAX_REPLY_BYTES);
        measure(client, "listing:100000");
        measure(client, "listing:200000");
        measure(client, "flood");
        measure(client, "listing:100000");
    }
    unlink(proxy.c_str());
    rmdir(dir);
    return daemonRow(build) ? 0 : 1;
}
