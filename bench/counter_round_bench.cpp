// Wall time of one poll round of the counter sensors that the default
// configuration polls every second (file systems, their disks' queue times,
// file operations, file-system API), through the real relay and a stand-in
// counter service answering with the fixture replies: with the settle time
// that watches every reply's end for bytes out of step, and without it. The
// settle holds the shared relay, so it adds wall time to a round, not CPU.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sensors/vesk/KavstatStub.h"
#include "support/FakeCounterService.h"
#include "support/Fixtures.h"
#include "support/fake/CapturingLogger.h"

namespace {

struct Query {
    const char* query;
    const char* fixture;
};
const Query kDefaultRound[] = {
    {"kavstat fs", "vesk/VeskFilesystem.reply"},
    {"kavstat tarq_ds", "vesk/VeskTARQDisk.reply"},
    {"kavstat vfss", "vesk/VeskVFS.reply"},
    {"kavstat fis", "vesk/VeskFilesystemAPI.reply"},
};
constexpr int kRounds = 50;

double roundMillis(KavstatStub& stub) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round)
        for (const Query& q : kDefaultRound)
            if (stub.executeQuery(q.query) == nullptr) std::fprintf(stderr, "no reply to %s\n", q.query);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kRounds;
}

}  // namespace

int main() {
    mkdir(KELVO_VESK_FAKE_DIR, 0755);
    testsupport::FakeCounterService service(std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket");
    for (const Query& q : kDefaultRound) {
        std::string reply = testsupport::fixtureText(q.fixture);
        if (reply.empty()) reply = "_response_ begin " + std::string(q.query) + "\n_kavstat::x _rc_ 0 _v_ 1\n_response_ end\n";
        service.setReply(q.query, reply);
    }
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "counter service: %s\n", error.c_str());
        return 1;
    }
    KavstatStub stub(std::make_unique<CapturingLogger>(), KAVSTAT_SOCK_PROXY_TEST);
    std::printf("one round of %zu counter queries (mean of %d rounds)\n",
                sizeof kDefaultRound / sizeof kDefaultRound[0], kRounds);
    const double settled = roundMillis(stub);
    stub.setReplySettle(std::chrono::milliseconds(0));
    const double unsettled = roundMillis(stub);
    std::printf("  with the %lld ms settle: %.1f ms\n  without it:          %.1f ms\n  added per round:      %.1f ms "
                "of a 1000 ms period\n",
                static_cast<long long>(LineExchange::REPLY_SETTLE.count()), settled, unsettled, settled - unsettled);
    return 0;
}
