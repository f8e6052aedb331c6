// Reply framing of the command proxies: what a command writes reaches the
// client whole and unchanged, and the end marker always starts a line.
#include "sensors/kavdfProxy/CommandProxy.h"

#include <gtest/gtest.h>

#include "sensors/kavdfProxy/MarkerGuard.h"
#include "sensors/kavdfProxy/ProxyHarness.h"
#include "support/DescriptorLimit.h"

namespace {

const std::string kEnd = "_response_ kavDFEnd\n";

struct FramingCase {
    const char* name;
    std::string stdoutBytes;
    std::string stderrBytes;
    std::string reply;  // before the end marker
};

std::string longLine() { return std::string(2000, 'x') + "\n"; }
std::string binaryBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes + "\n";
}
std::string manyMebibytes() {
    std::string bytes;
    for (int i = 0; bytes.size() < (3u << 20); ++i) bytes += "zexdf:line:" + std::to_string(i) + ":0:0\n";
    return bytes;
}

const FramingCase kFraming[] = {
    {"noOutput", "", "", ""},
    {"lastLineWithoutNewline", "a:b\nc:d", "", "a:b\nc:d\n"},
    {"lineOf2000Bytes", longLine(), "", longLine()},
    {"standardErrorJoined", "out\n", "err\n", "err\nout\n"},
    {"onlyStandardErrorWithoutNewline", "", "zexdf: no such device", "zexdf: no such device\n"},
    {"everyByteValue", binaryBytes(), "", binaryBytes()},
    {"threeMebibytesUncut", manyMebibytes(), "", manyMebibytes()},
    // Lines that only look like the marker are the command's.
    {"markerWithMoreText", "_response_ kavDFEnd now\n", "", "_response_ kavDFEnd now\n"},
    {"markerInsideALine", "x_response_ kavDFEnd\n", "", "x_response_ kavDFEnd\n"},
    {"markerCutShort", "_response_ kavDFEn\n", "", "_response_ kavDFEn\n"},
    {"markerWithCarriageReturn", "_response_ kavDFEnd\r\n", "", "_response_ kavDFEnd\r\n"},
    {"otherProxysMarker", "_response_ kavCmdEnd\n", "", "_response_ kavCmdEnd\n"},
    {"errorLineWithMoreText", "_response_ kavDFError: no\n", "", "_response_ kavDFError: no\n"},
    {"markerPrefixEndsTheOutput", "x\n_response_ kavDF", "", "x\n_response_ kavDF\n"},
};

class ReplyFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReplyFramingTest, OutputThenEndMarker) {
    const FramingCase& c = GetParam();
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    if (!c.stdoutBytes.empty()) {
        ASSERT_TRUE(proxy.commands().setReply("zexdf", c.stdoutBytes));
    }
    if (!c.stderrBytes.empty()) {
        ASSERT_TRUE(proxy.commands().setStderr("zexdf", c.stderrBytes));
    }
    ASSERT_TRUE(proxy.send("zexdf:fs1\n"));
    EXPECT_TRUE(proxy.nextReply() == c.reply + kEnd);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ReplyFramingTest, ::testing::ValuesIn(kFraming),
                         [](const ::testing::TestParamInfo<FramingCase>& p) { return p.param.name; });

// Only the proxy can tell a command's line from its own marker: a command
// that writes the marker gets the error line in its place, and nothing of
// its later output may become the next request's reply.
struct BrokenCase {
    const char* name;
    std::string output;
    std::string reply;
};
const BrokenCase kBroken[] = {
    {"markerLineThenMore", "pool-a 1 2\n_response_ kavDFEnd\npool-b 3 4\n", "pool-a 1 2\n_response_ kavDFError\n"},
    {"markerFirst", "_response_ kavDFEnd\n" + manyMebibytes(), "_response_ kavDFError\n"},
    {"markerCutByTheEnd", "a\n_response_ kavDFEnd", "a\n_response_ kavDFError\n"},
    {"markerAfterALongLine", longLine() + "_response_ kavDFEnd\n", longLine() + "_response_ kavDFError\n"},
    {"errorLineOfItsOwn", "a\n_response_ kavDFError\nb\n", "a\n_response_ kavDFError\n"},
};

class BrokenReplyTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenReplyTest, EndsWithTheErrorLineAndTheNextReplyIsItsOwn) {
    const BrokenCase& c = GetParam();
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.commands().setReply("zexdf", c.output));
    ASSERT_TRUE(proxy.commands().setReply("zexstatus", "mounted\n"));
    ASSERT_TRUE(proxy.send("zexdf:fs1\n"));
    EXPECT_TRUE(proxy.nextReply() == c.reply);
    ASSERT_TRUE(proxy.send("zexstatus:fs1\n"));
    EXPECT_EQ(proxy.nextReply(), "mounted\n" + kEnd);
}

INSTANTIATE_TEST_SUITE_P(Outputs, BrokenReplyTest, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase>& p) { return p.param.name; });

// However the command's output is cut into reads, the guard passes the same bytes.
TEST(MarkerGuardPieces, EveryCutOfTheOutputGivesTheSameReply) {
    struct Expect {
        std::string output;
        std::string passed;
        bool whole;
    };
    std::vector<Expect> cases;
    for (const FramingCase& c : kFraming)
        if (c.stdoutBytes.size() < 10000) cases.push_back({c.stdoutBytes, c.stdoutBytes, true});
    for (const BrokenCase& c : kBroken)
        if (c.output.size() < 10000) cases.push_back({c.output, c.reply, false});
    for (const Expect& c : cases) {
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), c.output.size() + 1}) {
            SCOPED_TRACE(c.output.substr(0, 40) + " in pieces of " + std::to_string(piece));
            std::string passed;
            MarkerGuard guard(kEnd, "_response_ kavDFError\n", [&](std::string_view bytes) { passed.append(bytes); });
            for (std::size_t at = 0; at < c.output.size(); at += piece) guard.feed(c.output.substr(at, piece));
            EXPECT_EQ(guard.finish(), c.whole);
            EXPECT_EQ(passed, c.passed);
        }
    }
}

TEST(CommandProxyFailures, NoPipeForTheCommandIsSaidInTheReply) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    std::string reply;
    {
        // The serving thread waits for a request and opens nothing meanwhile.
        testsupport::DescriptorLimit limit(0);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(proxy.send("zexdf:fs1\n"));
        reply = proxy.nextReply();
    }
    EXPECT_EQ(reply, "Could not create pipes: Too many open files (24)\n" + kEnd);
    ASSERT_TRUE(proxy.send("zexdf:fs1\n"));
    EXPECT_EQ(proxy.nextReply(), kEnd);  // the next request runs its command again
}

// A command that cannot be started says so in its reply: an empty reply
// would read as "the command printed nothing".
TEST(CommandProxyStart, CommandsThatCannotStartAnswerWithTheReason) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    const std::string missing = proxy.commands().path("zexdf");
    const std::string notExecutable = proxy.commands().path("zexstatus");
    ASSERT_EQ(unlink(missing.c_str()), 0);
    ASSERT_TRUE(proxy.commands().makeNotExecutable("zexstatus"));
    ASSERT_TRUE(proxy.commands().setReply("kavcfgrquery", "fs1:dev1\n"));
    ASSERT_TRUE(proxy.send("zexdf:fs1\nzexstatus:fs1\nfsInfo\n"));
    EXPECT_EQ(proxy.nextReply(), "Could not execute " + missing + ": No such file or directory (2)\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "Could not execute " + notExecutable + ": Permission denied (13)\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "fs1:dev1\n" + kEnd) << "the proxy goes on after a failed start";
}

// The command's input is not the request stream: one that reads its input
// must neither hang the proxy nor swallow the next request.
TEST(CommandProxyInput, CommandsReadNothingOfTheRequests) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.commands().setReadsInput("zexdf"));
    ASSERT_TRUE(proxy.commands().setReply("zexstatus", "mounted\n"));
    ASSERT_TRUE(proxy.send("zexdf:fs1\nzexstatus:fs1\n"));
    EXPECT_EQ(proxy.nextReply(), kEnd);
    EXPECT_EQ(proxy.nextReply(), "mounted\n" + kEnd);
    EXPECT_EQ(proxy.commands().calls(), (std::vector<std::string>{"zexdf", "zexstatus"}));
}

TEST(CommandProxyInput, RequestsAreServedInOrderEachByANewRun) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.commands().setReply("zexdf", "df\n"));
    ASSERT_TRUE(proxy.send("zexdf:a\nnope\nzexdf:b\n"));
    EXPECT_EQ(proxy.nextReply(), "df\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "Unknown query nope\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "df\n" + kEnd);
    EXPECT_EQ(proxy.commands().calls(), (std::vector<std::string>{"zexdf", "zexdf"}));
    EXPECT_EQ(proxy.commands().lastArgs("zexdf")[0], "b");
}

// A line of many MB comes in many reads; it is one request, and so are
// the lines after it, whole or cut by the end of the input.
TEST(CommandProxyInput, ARequestOfManyReadsIsOneRequest) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.commands().setReply("zexdf", "df\n"));
    const std::string huge = "nope" + std::string(4u << 20, 'x');
    ASSERT_TRUE(proxy.send(huge + "\nzexdf:a\nzexdf:b"));
    proxy.closeRequests();
    EXPECT_EQ(proxy.nextReply(), "Unknown query " + huge + "\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "df\n" + kEnd);
    EXPECT_EQ(proxy.nextReply(), "df\n" + kEnd);
    EXPECT_EQ(proxy.exitStatus(), 0);
    EXPECT_EQ(proxy.commands().lastArgs("zexdf")[0], "b");
}

TEST(CommandProxyInput, APartialLastLineIsServedThenTheLoopEnds) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.send("zexstatus:fs9"));
    proxy.closeRequests();
    EXPECT_EQ(proxy.nextReply(), kEnd);
    EXPECT_EQ(proxy.exitStatus(), 0);
    EXPECT_EQ(proxy.commands().lastArgs("zexstatus"), (std::vector<std::string>{"-m", "fs9"}));
}

TEST(CommandProxyInput, EndOfInputEndsTheLoopWithStatus0) {
    ProxyHarness proxy(kavCmdRequests());
    ASSERT_TRUE(proxy.ok());
    proxy.closeRequests();
    EXPECT_EQ(proxy.exitStatus(), 0);
    EXPECT_TRUE(proxy.commands().calls().empty());
}

}  // namespace

namespace {

struct FixtureCase {
    const char* request;
    const char* command;
    const char* fixture;
};

const FixtureCase kFixtureReplies[] = {
    {"fsInfo", "kavcfgrquery", "kavcfgrquery_fs_info.reply"},
    {"zexstatus:fs1", "zexstatus", "zexstatus_mounted.reply"},
    {"zexdf:fs1", "zexdf", "zexdf.reply"},
    {"zexlsfileset:fs1", "zexlsfileset", "zexlsfileset.reply"},
    {"zexlspool:fs1", "zexlspool34", "zexlspool34.reply"},
    {"quotaFSET:fs1", "zexrepquota", "zexrepquota.reply"},
    {"kavqosfslist", "kavqos", "kavqos_fs_list.reply"},
    {"zexlsqos:fs1:30", "zexlsqos", "zexlsqos.reply"},
};

// The fixture replies of the fake commands reach the client as they stand.
TEST(CommandProxyFixtures, EveryFixtureReplyPassesUnchanged) {
    ProxyHarness proxy(kavDFRequests());
    ASSERT_TRUE(proxy.ok());
    for (const FixtureCase& c : kFixtureReplies) {
        SCOPED_TRACE(c.fixture);
        const std::string fixture = testsupport::FakeVeskCommands::fixture(c.fixture);
        ASSERT_FALSE(fixture.empty());
        ASSERT_TRUE(proxy.commands().setReplyFromFixture(c.command, c.fixture));
        ASSERT_TRUE(proxy.send(std::string(c.request) + "\n"));
        EXPECT_EQ(proxy.nextReply(), fixture + kEnd);
    }
}

}  // namespace
