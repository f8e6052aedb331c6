// Every proxy client against one hostile stand-in proxy (tests/support/
// HostileProxy.cpp), driven by a table of misbehaviours, with two users
// taking turns on one client as two sensors do: every exchange must give its
// own reply, or none. A reply is its own when every part of it names the
// request sent, and the request's number is the last one the answering proxy
// process read; a reply cut by a terminator inside it may lack its later
// parts, nothing else may. A client checks a healthy-looking proxy only for
// bytes already there, so the exchange just before it first catches a proxy
// out of step may take a late block; rows that can meet that say so.
//
// A second table runs three users back to back, as sensors polled together,
// against a proxy that now and then writes a late or stale block: over the
// whole run each request may take at most one reply not its own before the
// proxy is first caught, and none after.
//
// A third table gives one request a bad reply every time: the other user's
// exchanges keep their replies, since a proxy caught out of step is started
// again at once, without the restart gate's wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sensors/GenericStub.h"
#include "sensors/ceph/CephStub.h"
#include "sensors/vesk/CommandProxyClient.h"
#include "sensors/vesk/KavDFStub.h"
#include "sensors/vesk/KavstatStub.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kCap = 256 * 1024;  // the clients' reply cap in these tests
constexpr int kExchanges = 12;

// One part of a reply: which request, its number, the proxy process, the part.
struct Part {
    std::string request;
    int seq = 0;
    long pid = 0;
    int index = 0;
};

// "key<sep>value" pairs of a line, keys as given.
std::map<std::string, std::string> fieldsOf(const std::string& line, char pairSeparator, char fieldSeparator) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, fieldSeparator)) {
        const std::size_t at = field.find(pairSeparator);
        if (at != std::string::npos) fields[field.substr(0, at)] = field.substr(at + 1);
    }
    return fields;
}

// A part from its fields; false when one is missing or not a number.
bool partOf(const std::map<std::string, std::string>& f, Part& part) {
    try {
        part = {f.at("req"), std::stoi(f.at("seq")), std::stol(f.at("pid")), std::stoi(f.at("part"))};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One client under test: an exchange gives the reply's parts, or nothing;
// false when the reply held a line that is no part.
class ClientUnderTest {
public:
    virtual ~ClientUnderTest() = default;
    virtual bool exchange(const std::string& request, std::vector<Part>& parts) = 0;
    // Moves the restart gate's clock on, so the gate never holds a restart back.
    void passRestartSpacing() { seconds += 3; }
    // What the client knows the request as in a reply part.
    virtual std::string named(const std::string& request) const { return request; }
    // Whether the client has caught its proxy out of step (or has begun to
    // watch it after it ended unasked); for request, where replies name
    // theirs and each request pays for its own proofs.
    virtual bool caught(const std::string& /*request*/) const { return caught(); }
    bool caught() const {
        return log().contains(LogNameSpace::esError, "out of step") ||
               log().contains(LogNameSpace::esWarning, "its replies are watched");
    }
    virtual const CapturingLogger& log() const = 0;

protected:
    RestartGate::Now clock() {
        return [this] { return RestartGate::Clock::time_point(std::chrono::seconds(seconds.load())); };
    }
    // A logger for a client that owns it, kept in sight as madeLogger.
    std::unique_ptr<Logger> makeLogger() {
        auto logger = std::make_unique<CapturingLogger>();
        madeLogger = logger.get();
        return logger;
    }
    std::atomic<long long> seconds{1000};
    CapturingLogger* madeLogger = nullptr;
};

class CommandClient : public ClientUnderTest {
public:
    explicit CommandClient(const std::string& proxy)
        : client(kKavDFProxySpec, proxy, makeLogger(), clock()) {
        client.setMaxReplyBytes(kCap);
    }
    const CapturingLogger& log() const override { return *madeLogger; }
    bool exchange(const std::string& request, std::vector<Part>& parts) override {
        auto lines = client.executeCmd(request);
        for (const std::string& line : lines ? *lines : CommandProxyClient::Lines{}) {
            Part part;
            if (!partOf(fieldsOf(line.substr(0, line.size() - 1), '=', ' '), part)) return false;
            parts.push_back(part);
        }
        return true;
    }

private:
    CommandProxyClient client;
};

class GenericClient : public ClientUnderTest {
public:
    explicit GenericClient(const std::string& proxy) : registry(settings()), path(proxy) {
        stub = registry.getInstance(path, "");
    }
    ~GenericClient() override { registry.closeInstance(path, ""); }
    const CapturingLogger& log() const override { return *logged; }
    bool exchange(const std::string& request, std::vector<Part>& parts) override {
        std::istringstream reply(stub->executeQuery(request));
        std::string line;
        while (std::getline(reply, line)) {
            if (line == "_response_ begin" || line == "_response_ end") continue;
            Part part;
            if (line.rfind("_key_ ", 0) != 0 || !partOf(fieldsOf(line.substr(6), ':', ' '), part)) return false;
            parts.push_back(part);
        }
        return true;
    }

private:
    GenericStub::Settings settings() {
        GenericStub::Settings s;
        s.maxReply = kCap;
        s.clock = clock();
        s.makeLogger = [this](const std::string&) { return logged; };
        return s;
    }
    std::shared_ptr<CapturingLogger> logged = std::make_shared<CapturingLogger>();
    GenericStubRegistry registry;
    std::string path;
    GenericStub* stub = nullptr;
};

class CephClient : public ClientUnderTest {
public:
    explicit CephClient(const std::string& proxy) : stub(proxy, &logged, clock()) { stub.setMaxReply(kCap); }
    const CapturingLogger& log() const override { return logged; }
    bool exchange(const std::string& request, std::vector<Part>& parts) override {
        std::istringstream reply(stub.executeQuery(request));
        std::string line;
        while (std::getline(reply, line)) {
            auto fields = fieldsOf(line, ':', ',');
            fields["req"] = fields["pool_name"];
            Part part;
            if (!partOf(fields, part)) return false;
            parts.push_back(part);
        }
        return true;
    }

private:
    CapturingLogger logged;
    CephStub stub;
};

class CounterClient : public ClientUnderTest {
public:
    explicit CounterClient(const std::string& proxy)
        : stub(makeLogger(), proxy, RestartGate(std::chrono::seconds(2), clock())) {
        stub.setMaxReplyBytes(kCap);
    }
    const CapturingLogger& log() const override { return *madeLogger; }
    bool exchange(const std::string& request, std::vector<Part>& parts) override {
        std::unique_ptr<KavstatResponse> reply = stub.executeQuery(request);
        if (reply == nullptr) return true;
        if (!reply->isResponse()) return true;  // no figures are taken from it
        for (const KavstatRecord& record : *reply->getRecordList()) {
            std::map<std::string, std::string> fields;
            for (const char* key : {"req", "seq", "pid", "part"}) {
                const char* value = record.getStrMain(std::string("_") + key + "_", quiet);
                if (value != nullptr) fields[key] = value;
            }
            Part part;
            if (!partOf(fields, part)) return false;
            parts.push_back(part);
        }
        return true;
    }
    bool caught(const std::string& request) const override { return stub.caught(request); }
    std::string named(const std::string& request) const override {
        std::istringstream in(request);
        std::string word, joined;
        in >> word;
        while (in >> word) joined += (joined.empty() ? "" : "_") + word;
        return joined;
    }

private:
    CapturingLogger quiet;
    KavstatStub stub;
};

struct Row {
    const char* name;
    const char* protocol;
    const char* misbehave;
    const char* requestA;  // the two users' requests
    const char* requestB;
    // Replies not its own that an exchange may take before the proxy is
    // first caught: a late block that came after the cheap check of the
    // reply before it, from a proxy that then ended.
    int exposedAtMost = 0;
};

// The command proxies are this system's own and guard their end marker, so
// their client checks only what is readable at once and watches nothing for a
// time: a late block followed by the end of the proxy is not theirs to meet.
const Row kRows[] = {
    {"commandHealthy", "command", "none", "alpha", "beta"},
    {"commandEmbeddedMarker", "command", "embedded", "alpha", "beta"},
    {"commandMarkerThenLateTail", "command", "tail", "alpha", "beta"},
    {"commandLateSecondBlock", "command", "late", "alpha", "beta"},
    {"commandReplyPastTheCap", "command", "cap", "alpha", "beta"},
    {"commandFlood", "command", "flood", "alpha", "beta"},
    {"genericHealthy", "generic", "none", "alpha", "beta"},
    {"genericEmbeddedEndLine", "generic", "embedded", "alpha", "beta"},
    {"genericEndLineThenLateTail", "generic", "tail", "alpha", "beta"},
    {"genericLateSecondBlock", "generic", "late", "alpha", "beta"},
    {"genericLateBlockThenEnd", "generic", "lateexit", "alpha", "beta", 1},
    {"genericReplyPastTheCap", "generic", "cap", "alpha", "beta"},
    {"genericFlood", "generic", "flood", "alpha", "beta"},
    {"cephHealthy", "ceph", "none", "cluster", "pool"},
    {"cephEmbeddedFullStop", "ceph", "embedded", "cluster", "pool"},
    {"cephFullStopThenLateTail", "ceph", "tail", "cluster", "pool"},
    {"cephLateSecondBlock", "ceph", "late", "cluster", "pool"},
    {"cephLateBlockThenEnd", "ceph", "lateexit", "cluster", "pool", 1},
    {"cephReplyPastTheCap", "ceph", "cap", "cluster", "pool"},
    {"cephFlood", "ceph", "flood", "cluster", "pool"},
    {"counterHealthyWithEvents", "counter", "none", "kavstat qvr", "kavstat qvr fs"},
    {"counterEmbeddedEndLine", "counter", "embedded", "kavstat ns", "kavstat fs"},
    {"counterEndLineThenLateTail", "counter", "tail", "kavstat ns", "kavstat fs"},
    {"counterLateCopySharedFirstWord", "counter", "late", "kavstat qvr", "kavstat qvr fs"},
    {"counterLateCopyRpcs", "counter", "late", "kavstat rpcs ns", "kavstat rpcs 1s"},
    {"counterLateCopySameQuery", "counter", "late", "kavstat vios", "kavstat vios"},
    {"counterLateCopyThenEnd", "counter", "lateexit", "kavstat vios", "kavstat vios", 1},
    {"counterReplyPastTheCap", "counter", "cap", "kavstat ds", "kavstat fs"},
    {"counterFlood", "counter", "flood", "kavstat ds", "kavstat fs"},
};

// What makes parts not the reply to request from the proxy's last request;
// empty when they are its own.
std::string notOwn(const ClientUnderTest& client, const std::vector<Part>& parts, const std::string& request,
                   const std::map<long, int>& last, bool mayBeCut) {
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Part& part = parts[k];
        if (part.request != client.named(request)) return "another request's reply";
        if (last.count(part.pid) != 1) return "a reply of an unknown process";
        if (part.seq != last.at(part.pid)) return "an earlier request's reply";
        if (part.index != static_cast<int>(k) + 1) return "parts out of order or from two replies";
    }
    if (!mayBeCut && parts.size() != 2u) return "a cut reply";
    return "";
}

// A stand-in proxy in a directory of its own, and the clients of it.
class HostileProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(dir.ok());
        proxy = dir.file("proxy");
        ASSERT_EQ(symlink(HOSTILE_PROXY, proxy.c_str()), 0);
    }
    void configure(const char* protocol, const char* misbehave, const std::string& every = "",
                   const std::string& more = "") {
        ASSERT_TRUE(dir.write("proxy.conf", std::string("protocol ") + protocol + "\nmisbehave " + misbehave +
                                                "\nstate " + dir.file("state") + "\ncap " +
                                                std::to_string(2 * kCap) + "\n" +
                                                (every.empty() ? "" : "every " + every + "\n") + more));
    }
    std::unique_ptr<ClientUnderTest> makeClient(const std::string& protocol) {
        if (protocol == "command") return std::make_unique<CommandClient>(proxy);
        if (protocol == "generic") return std::make_unique<GenericClient>(proxy);
        if (protocol == "ceph") return std::make_unique<CephClient>(proxy);
        return std::make_unique<CounterClient>(proxy);
    }
    // The number of the last request each proxy process read.
    std::map<long, int> lastSeqs() const {
        std::map<long, int> last;
        std::ifstream state(dir.file("state"));
        long pid;
        int seq;
        std::string request;
        while (state >> pid >> seq && std::getline(state, request)) last[pid] = seq;
        return last;
    }

    testsupport::TempDir dir{"kelvo-hostile"};
    std::string proxy;
};

class RepliesInStep : public HostileProxyTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RepliesInStep, EveryReplyIsItsOwnOrNone) {
    const Row& row = GetParam();
    configure(row.protocol, row.misbehave);
    const bool mayBeCut = std::string(row.misbehave) == "tail";
    std::unique_ptr<ClientUnderTest> client = makeClient(row.protocol);
    int own = 0, exposed = 0;
    for (int i = 0; i < kExchanges; ++i) {
        const std::string request = i % 2 == 0 ? row.requestA : row.requestB;
        SCOPED_TRACE("exchange " + std::to_string(i) + ", " + request);
        client->passRestartSpacing();
        // Now and then the late bytes come before the next request.
        if (i % 3 == 2) std::this_thread::sleep_for(milliseconds(150));
        const bool caughtBefore = client->caught();
        std::vector<Part> parts;
        ASSERT_TRUE(client->exchange(request, parts)) << "a reply line that is no part of any reply";
        if (parts.empty()) continue;
        const std::string wrong = notOwn(*client, parts, request, lastSeqs(), mayBeCut);
        if (!wrong.empty()) {
            EXPECT_FALSE(caughtBefore) << wrong << " taken after the proxy was caught out of step";
            EXPECT_LT(exposed++, row.exposedAtMost) << wrong;
            continue;
        }
        ++own;
    }
    // A proxy out of step at every reply costs its own polls; a healthy one nothing.
    if (std::string(row.misbehave) == "none") {
        EXPECT_EQ(own, kExchanges);
        EXPECT_EQ(lastSeqs().size(), 1u) << "a healthy proxy was restarted";
        EXPECT_FALSE(client->caught());
    } else {
        EXPECT_GE(lastSeqs().size(), 2u) << "the misbehaving proxy was never restarted";
    }
}

INSTANTIATE_TEST_SUITE_P(Misbehaviours, RepliesInStep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// Three users back to back over a whole run; a pause after each round, when
// given, as between the polls of sensors.
struct RunSpec {
    std::string name;
    std::string protocol;
    std::string misbehave;
    std::string settings;  // more lines of the stand-in's settings
    std::array<std::string, 3> requests;
    int exchanges;
    int pauseMs;
};

// "late block, then end": the reply, a copy of it 150 ms later, the end of the
// proxy's output 5, 20 or 100 ms after that; at the second request of each
// process, or once in 30. "stale block in a slow exchange": answers at once,
// every 11th after 200 ms with a copy of the reply before 50 ms into it.
const RunSpec kRunRows[] = {
    {"genericLateBlockThenEndAfter5ms", "generic", "lateexit", "latepause 150\nenddelay 5\n",
     {"alpha", "beta", "gamma"}, 24, 0},
    {"genericLateBlockThenEndAfter20ms", "generic", "lateexit", "latepause 150\nenddelay 20\n",
     {"alpha", "beta", "gamma"}, 24, 0},
    {"genericLateBlockThenEndAfter100ms", "generic", "lateexit", "latepause 150\nenddelay 100\n",
     {"alpha", "beta", "gamma"}, 24, 0},
    {"cephLateBlockThenEndAfter20ms", "ceph", "lateexit", "latepause 150\nenddelay 20\n",
     {"cluster", "pool", "osd"}, 24, 0},
    {"counterLateBlockThenEndAfter20ms", "counter", "lateexit", "latepause 150\nenddelay 20\n",
     {"kavstat vios", "kavstat fs", "kavstat ns"}, 24, 0},
    {"genericLateBlockThenEndOnceIn30", "generic", "lateexit", "latepause 150\nenddelay 20\nnth 30\n",
     {"alpha", "beta", "gamma"}, 66, 0},
    {"genericStaleBlockInASlowExchange", "generic", "staleslow", "nth 11\n", {"alpha", "beta", "gamma"}, 39, 250},
    {"cephStaleBlockInASlowExchange", "ceph", "staleslow", "nth 11\n", {"cluster", "pool", "osd"}, 39, 250},
    // A late block whose proxy ends 300 ms later, at every life: past any
    // watch an answer time would have set.
    {"genericLateBlockThenEndAfter300ms", "generic", "lateexit", "latepause 60\nenddelay 300\n",
     {"alpha", "beta", "gamma"}, 24, 0},
    // The counter service repeats a query's reply early in a slow exchange
    // (10 ms in, the true reply at 400 ms), every 31st request.
    {"counterSameQueryCopyEarlyInASlowExchange", "counter", "staleslow",
     "staleat 10\nslowat 400\nsamecopy 1\nnth 31\n", {"kavstat vios", "kavstat fs", "kavstat ns"}, 72, 0},
    // A stale copy 58 ms into an exchange and its true reply 398 ms later,
    // every 21st request, two users and pauses of 240 ms: the chain one
    // block behind that the true reply ends is priced by its lateness.
    {"genericStaleChainWithPauses", "generic", "staleslow", "staleat 58\nslowat 456\nnth 21\n",
     {"alpha", "beta", "alpha"}, 66, 240},
    {"cephStaleChainWithoutPause", "ceph", "staleslow", "staleat 58\nslowat 1458\nnth 21\n",
     {"cluster", "pool", "osd"}, 36, 0},
    // The stale copy comes later into its exchange (48 ms) than its true
    // reply after it (6 ms), every 19th request: the copy is not priced as a
    // block behind by the pause before it, and none passes after the catch.
    {"cephStaleCopyLaterThanItsTrueReply", "ceph", "staleslow", "staleat 48\nslowat 54\nnth 19\n",
     {"cluster", "pool", "osd"}, 60, 300},
};

// Rows drawn from a seed over the space of the misbehaviours: lateness, the
// delay of the end, how often, the sharing of one request by two users, the
// pause between rounds. A row that ever fails is kept in kRunRows above.
// (Seeds 3, 7, 99, 555 and 1234 were run as well while this was written.)
std::vector<RunSpec> drawnRunRows(unsigned seed, int count) {
    std::mt19937 draw(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(draw); };
    const std::map<std::string, std::vector<std::array<std::string, 3>>> requestSets = {
        {"generic", {{"alpha", "beta", "gamma"}, {"alpha", "alpha", "beta"}}},
        {"ceph", {{"cluster", "pool", "osd"}}},
        {"counter", {{"kavstat vios", "kavstat fs", "kavstat ns"}, {"kavstat vios", "kavstat vios", "kavstat iocs"}}},
    };
    const std::array<std::string, 3> protocols = {"generic", "ceph", "counter"};
    const std::array<std::string, 3> misbehaviours = {"late", "lateexit", "staleslow"};
    const std::array<int, 6> everyNth = {2, 3, 5, 7, 11, 31};
    std::vector<RunSpec> rows;
    for (int k = 0; k < count; ++k) {
        RunSpec row;
        row.protocol = protocols[static_cast<std::size_t>(pick(0, 2))];
        row.misbehave = misbehaviours[static_cast<std::size_t>(pick(0, 2))];
        const int nth = everyNth[static_cast<std::size_t>(pick(0, 5))];
        std::ostringstream settings;
        settings << "nth " << nth << "\n";
        if (row.misbehave == "staleslow") {
            const int staleAt = pick(5, 100);
            settings << "staleat " << staleAt << "\nslowat " << staleAt + pick(50, 400) << "\nsamecopy "
                     << pick(0, 1) << "\n";
        } else {
            settings << "latepause " << pick(20, 400) << "\nenddelay " << pick(0, 400) << "\n";
        }
        row.settings = settings.str();
        const auto& sets = requestSets.at(row.protocol);
        row.requests = sets[static_cast<std::size_t>(pick(0, static_cast<int>(sets.size()) - 1))];
        row.exchanges = std::min(72, std::max(24, 3 * nth + 9));
        row.exchanges -= row.exchanges % 3;
        // Sensors poll on periods: the proxy is not kept busy without a pause
        // (without one, a chain of replies one block behind goes on until an end).
        row.pauseMs = pick(1, 3) * 100;
        row.name = "seed" + std::to_string(seed) + "row" + std::to_string(k) + "_" + row.protocol + "_" +
                   row.misbehave;
        rows.push_back(row);
    }
    return rows;
}

constexpr unsigned kDrawSeed = 20261217;
constexpr int kDrawnRows = 16;

class WholeRun : public HostileProxyTest, public ::testing::WithParamInterface<RunSpec> {};

TEST_P(WholeRun, AtMostOneWrongPollPerRequestBeforeTheFirstCatchAndNoneAfter) {
    const RunSpec& row = GetParam();
    SCOPED_TRACE(row.settings);
    configure(row.protocol.c_str(), row.misbehave.c_str(), "", row.settings);
    std::unique_ptr<ClientUnderTest> client = makeClient(row.protocol);
    std::map<std::string, int> wrongBefore;
    int own = 0;
    for (int i = 0; i < row.exchanges; ++i) {
        const std::string request = row.requests[static_cast<std::size_t>(i) % row.requests.size()];
        SCOPED_TRACE("exchange " + std::to_string(i) + ", " + request);
        client->passRestartSpacing();
        const bool roundBegins = i > 0 && i % static_cast<int>(row.requests.size()) == 0;
        if (roundBegins && row.pauseMs > 0) std::this_thread::sleep_for(milliseconds(row.pauseMs));
        const bool caughtBefore = client->caught(request);
        std::vector<Part> parts;
        ASSERT_TRUE(client->exchange(request, parts)) << "a reply line that is no part of any reply";
        if (parts.empty()) continue;
        const std::string wrong = notOwn(*client, parts, request, lastSeqs(), false);
        if (wrong.empty()) {
            ++own;
            continue;
        }
        if (caughtBefore) {
            ADD_FAILURE() << wrong << " taken after the proxy was caught out of step";
        } else {
            EXPECT_LE(++wrongBefore[request], 1) << wrong << ": a second one for this request before the first catch";
        }
    }
    // A rare offender keeps most of its polls, so a policy that drops
    // everything cannot pass; one out of step at every life may lose them all.
    const std::size_t nth = row.settings.find("nth ");
    if (nth != std::string::npos && std::stoi(row.settings.substr(nth + 4)) >= 10) {
        EXPECT_GE(own, row.exchanges / 4);
    }
    if (row.name.rfind("seed", 0) == 0) return;  // a drawn row may never meet its misbehaviour's proof
    EXPECT_TRUE(client->caught());
    // A relay's block that names its query is skipped, the relay kept.
    if (row.protocol != "counter") {
        EXPECT_GE(lastSeqs().size(), 2u) << "the misbehaving proxy was never restarted";
    }
}

INSTANTIATE_TEST_SUITE_P(LateAndStaleBlocks, WholeRun, ::testing::ValuesIn(kRunRows),
                         [](const ::testing::TestParamInfo<RunSpec>& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Drawn, WholeRun, ::testing::ValuesIn(drawnRunRows(kDrawSeed, kDrawnRows)),
                         [](const ::testing::TestParamInfo<RunSpec>& p) { return p.param.name; });

// One request's reply is bad at every poll; the other user's polls go on.
struct BadRequestRow {
    const char* name;
    const char* protocol;
    const char* misbehave;
    const char* badRequest;
    const char* otherRequest;
    bool harmless;  // the bad request's replies are usable all the same
};

const BadRequestRow kBadRequestRows[] = {
    {"counterEmptyLineAfterTheEnd", "counter", "blankafter", "kavstat plios", "kavstat fs", true},
    {"counterBlankLineAfterTheEnd", "counter", "spaceafter", "kavstat plios", "kavstat fs", true},
    {"counterRecordCopyAfterTheEnd", "counter", "copyafter", "kavstat plios", "kavstat fs", false},
    {"counterRecordBeforeTheBegin", "counter", "recordbefore", "kavstat plios", "kavstat fs", false},
    {"counterEventInsideTheReply", "counter", "eventinside", "kavstat plios", "kavstat fs", false},
    {"genericPartAfterTheEnd", "generic", "copyafter", "alpha", "beta", false},
    {"cephPartAfterTheFullStop", "ceph", "copyafter", "pool", "cluster", false},
    {"commandLineAfterTheMarker", "command", "copyafter", "alpha", "beta", false},
};

class OneBadRequest : public HostileProxyTest, public ::testing::WithParamInterface<BadRequestRow> {};

TEST_P(OneBadRequest, TheOtherRequestKeepsItsPolls) {
    const BadRequestRow& row = GetParam();
    configure(row.protocol, row.misbehave, row.badRequest);
    std::unique_ptr<ClientUnderTest> client = makeClient(row.protocol);
    constexpr int kRounds = 20;
    int otherOwn = 0, badOwn = 0;
    // The restart gate's clock stands still: only a restart at once serves
    // the other request after the bad one's proxy was caught.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* request : {row.badRequest, row.otherRequest}) {
            std::vector<Part> parts;
            ASSERT_TRUE(client->exchange(request, parts)) << "a reply line that is no part of any reply";
            if (parts.empty()) continue;
            EXPECT_EQ(notOwn(*client, parts, request, lastSeqs(), false), "") << request;
            ++(request == row.otherRequest ? otherOwn : badOwn);
        }
    }
    EXPECT_GE(otherOwn, kRounds * 9 / 10);
    if (row.harmless) {
        EXPECT_GE(badOwn, kRounds * 9 / 10);
        EXPECT_FALSE(client->caught()) << "lines of white space between replies are harmless";
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, OneBadRequest, ::testing::ValuesIn(kBadRequestRows),
                         [](const ::testing::TestParamInfo<BadRequestRow>& p) { return p.param.name; });

}  // namespace
