// The running daemon with every counter sensor at a period of 1 s, through
// its real relay and a stand-in counter service that answers at once or after
// a delay, exporting to a loopback collector: polls each sensor sent, the
// "took more than" warnings of slow polls, the daemon's CPU time and how long
// its stop takes. With "all", the four file-system command sensors (over fake
// commands through the real command proxy, which sleep 0.1 s when an answer
// delay is given) and seven Linux sensors run beside them, also at 1 s.
//
// With "restart" the counter service closes its connections once, a third
// into the run, as a restart of the service does; with "kill" the relay is
// killed by SIGKILL then instead; with "slow" every reply comes 150 ms late
// for 5 s from then: a healthy daemon is back to every poll within seconds.
// KELVO_BENCH_LOG in the bench's environment prints the daemon's log.
//
// Usage: counter_daemon_bench [seconds] [answer delay ms] [quorind] [all] [restart|kill|slow]
//   defaults: 60, 0, the build's quorind_vesktest, counter sensors only, no event
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CounterSensorReplies.h"
#include "DaemonMemory.h"
#include "support/DaemonCapture.h"
#include "support/FakeCounterService.h"
#include "support/FakeVeskCommands.h"
#include "support/FsDaemonRig.h"
#include "support/IpfixStreamChecker.h"
#include "support/ProcessProbe.h"
#include "support/VeskClusterFiles.h"

namespace {

using namespace testsupport;
using Millis = std::chrono::milliseconds;

// Beside the counter sensors with "all".
const char* const kCommandSensors[] = {"VeskFileset", "VeskDiskCap", "VeskPool", "VeskFilesetQuota"};
const char* const kLinuxSensors[] = {"CPU", "Memory", "Network", "Load", "Diskstat", "Netstat", "TopProc"};

// The repository's list: one local file system of cluster cl1.
const char* const kFsInfoReply =
    "kavcfgrquery:cfgrq_fs_info:HEADER:version:reserved:reserved:cfgrq_device_name:cfgrq_fs_type:"
    "cfgrq_owning_cluster_name:cfgrq_remote_device_name:\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs1:local:cl1::\n";

// Fake commands that answer with the fixtures (after 0.1 s when slow), and the cluster files.
bool setUpCommands(const FakeVeskCommands& commands, const VeskClusterFiles& files, bool slow) {
    bool ok = commands.ok() && files.writeClusterName("cl1") && commands.setReply("kavcfgrquery", kFsInfoReply);
    const std::pair<const char*, const char*> replies[] = {{"zexstatus", "zexstatus_mounted.reply"},
                                                           {"zexlsfileset", "zexlsfileset.reply"},
                                                           {"zexdf", "zexdf.reply"},
                                                           {"zexlspool34", "zexlspool34.reply"},
                                                           {"zexrepquota", "zexrepquota.reply"}};
    for (const auto& [command, fixture] : replies)
        ok = ok && commands.setReplyFromFixture(command, fixture) && (!slow || commands.setTail(command, ""));
    return ok;
}

// Data messages of each sensor on the first connection: one a poll.
std::map<std::string, std::size_t> pollsBySensor(const std::vector<std::string>& connections) {
    std::map<std::string, std::size_t> polls;
    if (connections.empty()) return polls;
    IpfixStreamChecker checker({true, true});
    const IpfixConnection conn = checker.check(connections.front());
    for (const auto& [id, layout] : conn.templates) {
        const int sensorField = layout.fieldIndex(101);
        const std::vector<IpfixRecord> records = conn.recordsOf(id);
        if (sensorField < 0 || records.empty()) continue;
        std::size_t& count = polls[records.front().str(sensorField)];
        count = std::max(count, conn.dataMessageCount(id));
    }
    return polls;
}

// Every counter query's reply, after delay when it is not zero.
void setReplies(FakeCounterService& service, Millis delay) {
    for (const bench::CounterSensorQueries& s : bench::kCounterSensors) {
        for (const char* query : s.queries) {
            if (delay.count() > 0) {
                service.setReplyPieces(query, {"", bench::counterReplyFor(query, s.fixture)}, delay);
            } else {
                service.setReply(query, bench::counterReplyFor(query, s.fixture));
            }
        }
    }
}

std::size_t countLines(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const Millis delay(argc > 2 ? std::atoi(argv[2]) : 0);
    const std::string program = argc > 3 && *argv[3] ? argv[3] : KELVO_BINARY_DIR "/quorind_vesktest";
    const bool all = argc > 4 && std::string(argv[4]) == "all";
    const std::string event = argc > 5 ? argv[5] : "";

    FsDaemonRig rig(program, KELVO_VESK_FAKE_DIR, "kelvo-counter-daemon-bench");
    std::string error;
    if (!rig.setUp(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    FakeCounterService service(rig.counterSocket());
    std::vector<std::pair<std::string, int>> sensors;
    for (const bench::CounterSensorQueries& s : bench::kCounterSensors) sensors.push_back({s.name, 1});
    setReplies(service, delay);
    FakeVeskCommands commands(rig.fakeDir() + "/bin");
    VeskClusterFiles files(rig.fakeDir());
    if (all) {
        if (!setUpCommands(commands, files, delay.count() > 0)) {
            std::fprintf(stderr, "could not set up the fake commands\n");
            return 1;
        }
        for (const char* name : kCommandSensors) sensors.push_back({name, 1});
        for (const char* name : kLinuxSensors) sensors.push_back({name, 1});
    }
    const std::string proxies = "kavstat = \"" KAVSTAT_SOCK_PROXY_TEST "\"\nkavdfcmd = \"" KAVDF_PROXY_TEST
                                "\"\nkavcmd = \"" KAVCMD_PROXY_TEST "\"\n";
    if (!service.start(&error) || !rig.start(sensorList(sensors), proxies, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    constexpr int kWarmUp = 3;
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUp));
    const pid_t pid = rig.daemon.pid();
    const double cpuStart = bench::cpuNanoseconds(pid);
    if (!event.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds / 3));
        if (event == "restart" && !service.closeConnections())
            std::fprintf(stderr, "the service could not close its connections\n");
        if (event == "kill")
            for (pid_t relay : childrenNamed(pid, "KavstatSock")) kill(relay, SIGKILL);
        if (event == "slow") {
            setReplies(service, Millis(150));
            std::this_thread::sleep_for(std::chrono::seconds(5));
            setReplies(service, delay);
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds - seconds / 3));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const double cpu = (bench::cpuNanoseconds(pid) - cpuStart) / 1e9;

    const auto stopStart = std::chrono::steady_clock::now();
    const FsDaemonRig::Stopped stopped = rig.stop("Kav");
    const std::chrono::duration<double> stopTime = std::chrono::steady_clock::now() - stopStart;
    rig.collector.stop();

    const std::map<std::string, std::size_t> polls = pollsBySensor(rig.collector.connectionBytes());
    std::vector<std::size_t> counts;
    std::string silent;
    for (const auto& [name, period] : sensors) {
        const auto found = polls.find(name);
        if (found == polls.end()) {
            silent += " " + name;
            continue;
        }
        counts.push_back(found->second);
    }
    std::sort(counts.begin(), counts.end());
    const std::string log = rig.daemon.log();
    if (std::getenv("KELVO_BENCH_LOG")) std::fputs(log.c_str(), stderr);
    std::printf("%zu sensors at 1 s (%s), counter service answering %s, %d s after a %d s warm-up%s\n",
                sensors.size(), all ? "counter, command and Linux sensors" : "every counter sensor",
                delay.count() ? ("after " + std::to_string(delay.count()) + " ms").c_str() : "at once", seconds,
                kWarmUp,
                event == "restart" ? ", the service restarted once" : event == "kill" ? ", the relay killed once"
                : event == "slow" ? ", a slow spell of 5 s"
                                  : "");
    if (!counts.empty()) {
        std::printf("  data messages (polls) per sensor over %d s: min %zu, median %zu, max %zu\n", seconds + kWarmUp,
                    counts.front(), counts[counts.size() / 2], counts.back());
    }
    if (!silent.empty()) std::printf("  sensors that sent nothing:%s\n", silent.c_str());
    std::printf("  log lines: %zu, of them \"took more than\" warnings: %zu, out-of-step lines: %zu, watch lines: %zu\n",
                countLines(log, "\n"), countLines(log, "took more than"), countLines(log, "out of step"),
                countLines(log, "replies are watched"));
    // Which sensors were slow, so a reader can tell a loaded machine from a slow sensor.
    for (std::size_t at = log.find("took more than"); at != std::string::npos; at = log.find("took more than", at + 1)) {
        const std::size_t begin = log.rfind('\n', at);
        const std::size_t end = log.find('\n', at);
        std::printf("    %s\n", log.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1)).c_str());
    }
    std::printf("  daemon CPU: %.2f s in %d s (%.2f %%)\n", cpu, seconds, cpu * 100.0 / seconds);
    std::printf("  stop: %.3f s, exit %d, proxies left %zu, stop-limit lines %zu\n", stopTime.count(), stopped.exitCode,
                stopped.childrenLeft, countLines(log, "within the stop limit"));
    return 0;
}
