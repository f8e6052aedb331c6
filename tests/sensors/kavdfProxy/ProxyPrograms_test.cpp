// The command proxies' test builds, whose command directory is compiled to
// be KELVO_VESK_FAKE_DIR/bin: request in, reply with the program's end
// marker out, exit status 0 at the end of input.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/FakeVeskCommands.h"
#include "support/PipedProgram.h"
#include "support/ProcessProbe.h"
#include "support/WaitUntil.h"

using namespace testsupport;

namespace {

const Millis kWait(10000);

struct ProgramCase {
    const char* name;
    const char* program;
    const char* endMarker;
    const char* request;
    const char* command;
    std::vector<std::string> args;  // from argv[1] on
};

const ProgramCase kPrograms[] = {
    {"KavDFProxy", KAVDF_PROXY_TEST, "_response_ kavDFEnd\n", "zexdf:clu1:dev7", "zexdf", {"clu1:dev7", "-Y"}},
    {"KavCmdProxy", KAVCMD_PROXY_TEST, "_response_ kavCmdEnd\n", "tarqInfo", "kavcfgrquery",
     {"cfgrq_tarq_info", "cfgrq_tarq_name:cfgrq_fs_name:cfgrq_storage_pool"}},
};

class ProxyProgramTest : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_P(ProxyProgramTest, ServesRequestsUntilItsInputEnds) {
    const ProgramCase& c = GetParam();
    FakeVeskCommands commands(std::string(KELVO_VESK_FAKE_DIR) + "/bin");
    ASSERT_TRUE(commands.ok());
    ASSERT_TRUE(commands.setReply(c.command, "a:b:c\nd:e"));
    PipedProgram proxy;
    ASSERT_TRUE(proxy.start({c.program}));
    ASSERT_TRUE(proxy.write(std::string(c.request) + "\n"));
    std::string reply;
    ASSERT_TRUE(proxy.readUntilEnd(c.endMarker, reply, kWait)) << reply;
    EXPECT_EQ(reply, std::string("a:b:c\nd:e\n") + c.endMarker);
    EXPECT_EQ(commands.lastArgs(c.command), c.args);
    // The last request lacks its newline: still served, then the end.
    ASSERT_TRUE(proxy.write("unknown:x"));
    proxy.closeInput();
    ASSERT_TRUE(readToEnd(proxy.output(), reply, kWait));
    EXPECT_EQ(reply, std::string("a:b:c\nd:e\n") + c.endMarker + "Unknown query unknown:x\n" + c.endMarker);
    int code = -1;
    ASSERT_TRUE(proxy.waitExit(kWait, code));
    EXPECT_EQ(code, 0);
}

// A client that dies without ending the proxy's group (a crashed daemon)
// while a command hangs: the reply can reach nobody, so the command is
// killed and the proxy ends rather than both staying for good.
TEST_P(ProxyProgramTest, ClientGoneMidCommandEndsTheCommandAndTheProxy) {
    const ProgramCase& c = GetParam();
    FakeVeskCommands commands(std::string(KELVO_VESK_FAKE_DIR) + "/bin");
    ASSERT_TRUE(commands.ok());
    ASSERT_TRUE(commands.setHang(c.command));
    PipedProgram proxy;
    ASSERT_TRUE(proxy.start({c.program}));
    ASSERT_TRUE(proxy.write(std::string(c.request) + "\n"));
    std::vector<pid_t> command;
    ASSERT_TRUE(waitUntil([&] { return !(command = childrenNamed(proxy.pid(), "")).empty(); }, kWait));
    ASSERT_TRUE(waitUntil([&] { return commands.ran(c.command); }, kWait));
    proxy.closeOutput();
    proxy.closeInput();
    int code = -1;
    ASSERT_TRUE(proxy.waitExit(kWait, code)) << "the proxy still waits for its hung command";
    EXPECT_EQ(code, 0);
    EXPECT_NE(kill(command.front(), 0), 0) << "the hung command was left running";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProxyProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& p) { return p.param.name; });

}  // namespace
