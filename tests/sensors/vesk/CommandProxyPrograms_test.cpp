// The command-proxy clients over the real proxy programs (their test builds)
// and the fake command script: fixture replies, a marker-only reply, a hung
// or flooding command cut at the client's limit, a proxy killed mid-reply.
// No proxy, command or descriptor may be left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sensors/vesk/KavDFStub.h"
#include "support/CaseName.h"
#include "support/FakeVeskCommands.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kBin = std::string(KELVO_VESK_FAKE_DIR) + "/bin";

struct ProxyCase {
    const char* name;
    const CommandProxySpec* spec;
    const char* program;
    const char* request;  // one request the proxy runs a command for
    const char* command;  // that command's name
    const char* fixture;  // its reply
};

const ProxyCase kProxies[] = {
    {"KavDFProxy", &kKavDFProxySpec, KAVDF_PROXY_TEST, "zexdf:clu1:dev7", "zexdf", "zexdf.reply"},
    {"KavCmdProxy", &kKavCmdProxySpec, KAVCMD_PROXY_TEST, "tarqInfo", "kavcfgrquery", "kavcfgrquery_tarq_info.reply"},
};

// The last run of every fake command that still runs, by the pid each run
// wrote (a command the proxy left behind is reparented, and one that hangs
// or floods runs under another program's name).
std::size_t commandsStillRunning(const FakeVeskCommands& commands) {
    std::size_t count = 0;
    for (pid_t pid : commands.lastPids()) count += !processGone(pid);
    return count;
}

class CommandProxyProgramTest : public ::testing::TestWithParam<ProxyCase> {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(commands.ok());
        descriptorsBefore = openDescriptorCount();
        auto capture = std::make_unique<CapturingLogger>();
        log = capture.get();
        client = std::make_unique<CommandProxyClient>(*GetParam().spec, GetParam().program, std::move(capture),
                                                      [this] { return Clock::time_point(std::chrono::seconds(now.load())); });
    }
    void TearDown() override {
        client.reset();
        EXPECT_TRUE(waitUntil([this] { return commandsStillRunning(commands) == 0; }, 5000ms))
            << "a command was left running";
        std::string left;
        for (const ChildInfo& child : childrenOf(getpid()))
            left += " " + std::to_string(child.pid) + " (" + child.comm + ")";
        EXPECT_TRUE(left.empty()) << "a proxy was left running or unreaped:" << left;
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "descriptors leaked";
    }

    using Clock = CommandProxyClient::Clock;
    FakeVeskCommands commands{kBin};
    std::unique_ptr<CommandProxyClient> client;
    CapturingLogger* log = nullptr;
    std::atomic<long long> now{1000};
    std::size_t descriptorsBefore = 0;
};

TEST_P(CommandProxyProgramTest, FixtureReplyLinesArriveWithTheirLineFeeds) {
    const ProxyCase& c = GetParam();
    const std::string fixture = FakeVeskCommands::fixture(c.fixture);
    ASSERT_TRUE(commands.setReply(c.command, fixture));
    for (int poll = 0; poll < 2; ++poll) {
        auto reply = client->executeCmd(c.request);
        ASSERT_NE(reply, nullptr);
        std::string joined;
        for (const std::string& line : *reply) joined += line;
        EXPECT_EQ(joined, fixture);
    }
    EXPECT_EQ(commands.calls(), (std::vector<std::string>{c.command, c.command}));
}

TEST_P(CommandProxyProgramTest, CommandPrintingNothingGivesAnEmptyList) {
    const ProxyCase& c = GetParam();
    auto reply = client->executeCmd(c.request);
    ASSERT_NE(reply, nullptr) << "the marker alone is a reply";
    EXPECT_TRUE(reply->empty());
    EXPECT_TRUE(commands.ran(c.command));
}

// Only the proxy can tell a command's line from its marker: a command that
// writes the marker fails that exchange, and its later output never becomes
// the next request's reply.
TEST_P(CommandProxyProgramTest, CommandWritingTheMarkerLineFailsItsExchangeOnly) {
    const ProxyCase& c = GetParam();
    const std::string marker = std::string(c.spec->endMarker) + "\n";
    ASSERT_TRUE(commands.setReply(c.command, "data1 209715200\n" + marker));
    ASSERT_TRUE(commands.setTail(c.command, "data1 419430400\n" + marker));
    EXPECT_EQ(client->executeCmd(c.request), nullptr);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         std::string("Couldn't parse output from ") + c.spec->replyName + " " + c.request + "!"),
              1u);
    const std::vector<ChildInfo> proxies = childrenOf(getpid());
    const std::string fixture = FakeVeskCommands::fixture(c.fixture);
    ASSERT_TRUE(commands.setReply(c.command, fixture));
    unlink((kBin + "/" + c.command + ".tail").c_str());
    auto reply = client->executeCmd(c.request);
    ASSERT_NE(reply, nullptr) << "the proxy stays in step: no restart, no wait";
    std::string joined;
    for (const std::string& line : *reply) joined += line;
    EXPECT_EQ(joined, fixture);
    EXPECT_EQ(childrenOf(getpid()).size(), proxies.size());
    EXPECT_FALSE(log->contains(LogNameSpace::esError, "out of step"));
}

TEST_P(CommandProxyProgramTest, HungCommandIsCutAtTheLimitAndKilledWithItsProxy) {
    const ProxyCase& c = GetParam();
    ASSERT_TRUE(commands.setReply(c.command, "first line\n"));
    ASSERT_TRUE(commands.setHang(c.command));
    client->setExchangeTimeLimit(300ms);
    EXPECT_EQ(client->executeCmd(c.request), nullptr);
    EXPECT_FALSE(client->isOperational());
    const pid_t hung = commands.lastPid(c.command);
    ASSERT_GT(hung, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(hung); }, 5000ms)) << "the hung command was left";
    now += 3;
    client->setExchangeTimeLimit(30000ms);  // the restarted proxy may start slowly on a loaded machine
    ASSERT_TRUE(commands.setReply(c.command, ""));
    unlink((kBin + "/" + c.command + ".hang").c_str());
    auto reply = client->executeCmd(c.request);
    ASSERT_NE(reply, nullptr) << "a new proxy after the spacing";
    EXPECT_TRUE(reply->empty());
}

TEST_P(CommandProxyProgramTest, FloodingCommandIsCutAndKilledWithoutUnboundedMemory) {
    const ProxyCase& c = GetParam();
    ASSERT_TRUE(commands.setFlood(c.command));
    // The time limit is far off: the size cap must end the exchange.
    client->setExchangeTimeLimit(600000ms);
    client->setMaxReplyBytes(1u << 20);
    EXPECT_EQ(client->executeCmd(c.request), nullptr);
    EXPECT_FALSE(client->isOperational());
    EXPECT_TRUE(log->contains(LogNameSpace::esError, "exceeds")) << "ended by the size cap";
}

// The cap bounds the memory a reply holds: many short lines cost their
// string objects too, not only their text.
TEST_P(CommandProxyProgramTest, ReplyCapCountsWhatItsLinesHoldInMemory) {
    const ProxyCase& c = GetParam();
    client->setMaxReplyBytes(64u << 10);
    const std::size_t perLine = 1 + sizeof(std::string);
    for (const auto& [lines, accepted] : {std::pair<std::size_t, bool>{(60u << 10) / perLine, true},
                                          std::pair<std::size_t, bool>{(68u << 10) / perLine, false}}) {
        SCOPED_TRACE(lines);
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) text += "x\n";
        ASSERT_LT(text.size(), 64u << 10) << "the text alone stays under the cap";
        ASSERT_TRUE(commands.setReply(c.command, text));
        now += 3;  // past the restart spacing after a refused reply
        auto reply = client->executeCmd(c.request);
        if (accepted) {
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(reply->size(), lines);
        } else {
            EXPECT_EQ(reply, nullptr);
            EXPECT_TRUE(log->contains(LogNameSpace::esError, "exceeds"));
        }
    }
}

TEST_P(CommandProxyProgramTest, ProxyKilledMidReplyGivesNullAndIsReaped) {
    const ProxyCase& c = GetParam();
    ASSERT_TRUE(commands.setReply(c.command, "first line\n"));
    ASSERT_TRUE(commands.setHang(c.command));
    std::atomic<bool> done{false};
    std::unique_ptr<CommandProxyClient::Lines> got;
    std::thread query([&] {
        got = client->executeCmd(c.request);
        done = true;
    });
    pid_t hung = -1;
    ASSERT_TRUE(waitUntil([&] { return (hung = commands.lastPid(c.command)) > 0; }, 5000ms));
    const std::vector<ChildInfo> proxies = childrenOf(getpid());
    ASSERT_EQ(proxies.size(), 1u);
    kill(proxies.front().pid, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10000ms)) << "the query ends with its proxy";
    query.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_FALSE(client->isOperational());
    // The proxy could not end its command; the client ends it with the proxy's group.
    EXPECT_TRUE(waitUntil([&] { return processGone(hung); }, 5000ms)) << "the hung command outlived its proxy";
}

INSTANTIATE_TEST_SUITE_P(Proxies, CommandProxyProgramTest, ::testing::ValuesIn(kProxies),
                         [](const ::testing::TestParamInfo<ProxyCase>& param) { return caseName(param.param.name); });

}  // namespace
