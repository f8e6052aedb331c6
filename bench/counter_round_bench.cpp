// Wall time and CPU time of one poll round of every counter sensor (29
// queries of 28 sensors) through the real relay and a stand-in counter
// service answering with the fixture replies, at once and after 10 ms: as
// shipped (a reply's end checked only for bytes already there), without any
// check, and with the timed watch that a relay caught out of step gets. Then
// the round of the four file-system command sensors through the real
// command proxy over commands that take 0.1 s.
//
// Usage: counter_round_bench [rounds]   (default 20)
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CounterSensorReplies.h"
#include "sensors/vesk/CommandProxyClient.h"
#include "sensors/vesk/KavDFStub.h"
#include "sensors/vesk/KavstatStub.h"
#include "support/FakeCounterService.h"
#include "support/FakeVeskCommands.h"
#include "support/fake/CapturingLogger.h"

namespace {

using Millis = std::chrono::milliseconds;

// Every query the counter sensors send in one round; "kavstat vios" twice
// (the two virtual-disk sensors).
struct Query {
    std::string query;
    const char* fixture;
};
std::vector<Query> everyCounterQuery() {
    std::vector<Query> queries;
    for (const bench::CounterSensorQueries& sensor : bench::kCounterSensors)
        for (const char* query : sensor.queries) queries.push_back({query, sensor.fixture});
    return queries;
}
const std::vector<Query> kEveryCounterQuery = everyCounterQuery();
const std::size_t kQueries = kEveryCounterQuery.size();

double cpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Round {
    double wallMs = 0;
    double cpuMs = 0;
    int failed = 0;
};

// The mean of rounds of round().
Round measure(int rounds, const std::function<int()>& round) {
    round();  // warm: the relay started, the answer times known
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    Round mean;
    for (int i = 0; i < rounds; ++i) mean.failed += round();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    mean.wallMs = spent.count() / rounds;
    mean.cpuMs = (cpuSeconds() - cpuStart) * 1000.0 / rounds;
    return mean;
}

void print(const char* mode, const Round& r, std::size_t exchanges) {
    std::printf("    %-34s %8.1f ms/round  %7.0f polls/s  %6.2f ms CPU/round  %d failed\n", mode, r.wallMs,
                exchanges * 1000.0 / r.wallMs, r.cpuMs, r.failed);
}

void counterRounds(int rounds, Millis answerDelay) {
    testsupport::FakeCounterService service(std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket");
    for (const Query& q : kEveryCounterQuery) {
        if (answerDelay.count() > 0) {
            service.setReplyPieces(q.query, {"", bench::counterReplyFor(q.query, q.fixture)}, answerDelay);
        } else {
            service.setReply(q.query, bench::counterReplyFor(q.query, q.fixture));
        }
    }
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "counter service: %s\n", error.c_str());
        std::exit(1);
    }
    KavstatStub stub(std::make_unique<CapturingLogger>(), KAVSTAT_SOCK_PROXY_TEST);
    auto round = [&stub] {
        int failed = 0;
        for (const Query& q : kEveryCounterQuery) failed += stub.executeQuery(q.query) == nullptr;
        return failed;
    };
    std::printf("  service answering %s:\n",
                answerDelay.count() > 0 ? ("after " + std::to_string(answerDelay.count()) + " ms").c_str() : "at once");
    print("as shipped (bytes already there)", measure(rounds, round), kQueries);
    stub.setReplySettle(Millis(0));
    print("without any check", measure(rounds, round), kQueries);
    stub.setReplySettle(LineExchange::REPLY_SETTLE);
    stub.watchAlways();
    print("watched, as once caught out of step", measure(rounds, round), kQueries);
}

void commandRounds(int rounds) {
    testsupport::FakeVeskCommands commands(std::string(KELVO_VESK_FAKE_DIR) + "/bin");
    // What the capacity, fileset, pool and quota sensors ask of one file system.
    const char* const requests[] = {"zexdf:fs1", "zexlsfileset:fs1", "zexlspool:fs1", "quotaFSET:fs1"};
    for (const char* command : {"zexdf", "zexlsfileset", "zexlspool34", "zexrepquota"}) {
        commands.setReply(command, std::string(command) + ":line:1:\n");
        commands.setTail(command, "");  // the command takes 0.1 s
    }
    CommandProxyClient client(kKavDFProxySpec, KAVDF_PROXY_TEST, std::make_unique<CapturingLogger>());
    auto round = [&] {
        int failed = 0;
        for (const char* request : requests) failed += client.executeCmd(request) == nullptr;
        return failed;
    };
    std::printf("  four file-system command sensors, each command sleeping 0.1 s:\n");
    print("as shipped (bytes already there)", measure(rounds, round), 4);
    client.setReplySettle(Millis(0));
    print("without any check", measure(rounds, round), 4);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    mkdir(KELVO_VESK_FAKE_DIR, 0755);
    std::printf("one round of every counter sensor: %zu queries through the relay (mean of %d rounds)\n", kQueries,
                rounds);
    counterRounds(rounds, Millis(0));
    counterRounds(rounds, Millis(10));
    commandRounds(rounds);
    return 0;
}
