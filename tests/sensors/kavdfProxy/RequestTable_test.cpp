// The two request tables: which line runs which command with which
// arguments, checked on the pure matcher and through the fake commands.
#include "sensors/kavdfProxy/RequestTable.h"

#include <gtest/gtest.h>

#include "sensors/kavdfProxy/ProxyHarness.h"

namespace {

// Picks the request table a row is checked against; tableOf() turns it into the table itself.
enum class Proxy { DF, Cmd };

// One row drives both tests below. A row whose command is nullptr has an empty argv. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct RequestCase {
    const char* name;
    Proxy proxy;
    std::string line;
    const char* command;            // nullptr: no request matches
    std::vector<std::string> argv;  // "{path}" stands for the program's path
};

// Near-identical rows pin down how a line is split. "zexdf:clu1:dev7" is cut at its first colon
// only, giving "clu1:dev7", while "zexdf" without a colon is passed on whole as its own argument.
// zexlsqos needs two colons: "zexlsqos:fs1:30:x" gives "fs1" and "30:x", but "zexlsqos:fs1" leaves
// both fields empty.
const RequestCase kCases[] = {
    {"fsInfo", Proxy::DF, "fsInfo", "kavcfgrquery", {"kavcfgrquery", "cfgrq_fs_info", "all"}},
    {"fsInfoWithArgument", Proxy::DF, "fsInfo:all", nullptr, {}},
    {"zexstatus", Proxy::DF, "zexstatus:fs1", "zexstatus", {"{path}", "-m", "fs1"}},
    {"zexlsfileset", Proxy::DF, "zexlsfileset:fs1", "zexlsfileset", {"{path}", "fs1", "-Y"}},
    {"zexlspool", Proxy::DF, "zexlspool:fs1", "zexlspool34", {"{path}", "fs1"}},
    {"zexlspoolPrefixOnly", Proxy::DF, "zexlspoolX", "zexlspool34", {"{path}", "zexlspoolX"}},
    {"quotaFSET", Proxy::DF, "quotaFSET:fs1", "zexrepquota", {"{path}", "-Y", "-j", "fs1"}},
    {"zexdfExtraColons", Proxy::DF, "zexdf:clu1:dev7", "zexdf", {"{path}", "clu1:dev7", "-Y"}},
    {"zexdfNoColon", Proxy::DF, "zexdf", "zexdf", {"{path}", "zexdf", "-Y"}},
    {"zexdfEmptyArgument", Proxy::DF, "zexdf:", "zexdf", {"{path}", "", "-Y"}},
    {"zexdfCarriageReturnKept", Proxy::DF, "zexdf:clu1\r", "zexdf", {"{path}", "clu1\r", "-Y"}},
    {"zexdfArgumentWithBlanks", Proxy::DF, "zexdf:a b;c", "zexdf", {"{path}", "a b;c", "-Y"}},
    {"veskversion", Proxy::DF, "veskversion:n1", "kavcfgrquery",
     {"{path}", "cfgrq_node_info", "cfgrq_product_version", "n1"}},
    {"kavqosfslist", Proxy::DF, "kavqosfslist", "kavqos", {"kavqos", "fs", "listenabled", "-Y"}},
    {"kavqosfslistTrailingBlank", Proxy::DF, "kavqosfslist ", nullptr, {}},
    {"zexlsqosTwoColons", Proxy::DF, "zexlsqos:fs1:30", "zexlsqos",
     {"zexlsqos", "fs1", "--pool", "all", "--seconds", "30", "-Y"}},
    {"zexlsqosThreeColons", Proxy::DF, "zexlsqos:fs1:30:x", "zexlsqos",
     {"zexlsqos", "fs1", "--pool", "all", "--seconds", "30:x", "-Y"}},
    {"zexlsqosOneColon", Proxy::DF, "zexlsqos:fs1", "zexlsqos",
     {"zexlsqos", "", "--pool", "all", "--seconds", "", "-Y"}},
    {"zexlsqosNoColon", Proxy::DF, "zexlsqos", "zexlsqos", {"zexlsqos", "", "--pool", "all", "--seconds", "", "-Y"}},
    {"wordsAreCaseSensitive", Proxy::DF, "ZEXDF:x", nullptr, {}},
    {"leadingBlank", Proxy::DF, " zexdf:x", nullptr, {}},
    {"unknownLine", Proxy::DF, "rm -rf /", nullptr, {}},
    {"emptyLine", Proxy::DF, "", nullptr, {}},
    {"tarqInfo", Proxy::Cmd, "tarqInfo", "kavcfgrquery",
     {"kavcfgrquery", "cfgrq_tarq_info", "cfgrq_tarq_name:cfgrq_fs_name:cfgrq_storage_pool"}},
    {"clusterName", Proxy::Cmd, "clusterName", "kavcfgrquery",
     {"kavcfgrquery", "cfgrq_cluster_info", "cfgrq_cluster_name"}},
    {"tarqInfoWithArgument", Proxy::Cmd, "tarqInfo:x", nullptr, {}},
    {"tarqInfoCarriageReturn", Proxy::Cmd, "tarqInfo\r", nullptr, {}},
    {"cmdProxyHasNoFsInfo", Proxy::Cmd, "fsInfo", nullptr, {}},
    {"cmdEmptyLine", Proxy::Cmd, "", nullptr, {}},
};

const RequestTable& tableOf(Proxy proxy) { return proxy == Proxy::DF ? kavDFRequests() : kavCmdRequests(); }

// Works on a copy, since the row is shared and the directory differs per test. With "/cmd/bin",
// the zexstatus row becomes "/cmd/bin/zexstatus", "-m", "fs1". The null command of an unmatched
// row is not touched, because its argv has no "{path}" to replace.
std::vector<std::string> expectedArgv(const RequestCase& c, const std::string& dir) {
    std::vector<std::string> argv = c.argv;
    for (std::string& arg : argv)
        if (arg == "{path}") arg = dir + "/" + c.command;
    return argv;
}

class RequestTableTest : public ::testing::TestWithParam<RequestCase> {};

// Starts no process: "/cmd/bin" is only a prefix for the expected paths and need not exist.
TEST_P(RequestTableTest, MatcherGivesProgramAndArguments) {
    const RequestCase& c = GetParam();
    std::optional<CommandLine> command = matchRequest(c.line, tableOf(c.proxy), "/cmd/bin");
    if (c.command == nullptr) {
        EXPECT_FALSE(command.has_value());
        return;
    }
    ASSERT_TRUE(command.has_value());
    // The program is a full path even where argv[0] is a bare name: the kavqosfslist row runs
    // "/cmd/bin/kavqos" with argv[0] "kavqos".
    EXPECT_EQ(command->program, std::string("/cmd/bin/") + c.command);
    EXPECT_EQ(command->argv, expectedArgv(c, "/cmd/bin"));
}

TEST_P(RequestTableTest, CommandReceivesTheArgumentsOrTheLineIsUnknown) {
    const RequestCase& c = GetParam();
    ProxyHarness proxy(tableOf(c.proxy));
    ASSERT_TRUE(proxy.ok());
    // Only the newline ends a request, so the carriage return in "zexdf:clu1\r" stays part of the
    // argument.
    ASSERT_TRUE(proxy.send(c.line + "\n"));
    // When no end marker comes in time, this returns what did arrive, so the comparison below
    // fails instead of the test hanging.
    const std::string reply = proxy.nextReply();
    const std::string marker = tableOf(c.proxy).endMarker;
    if (c.command == nullptr) {
        EXPECT_EQ(reply, "Unknown query " + c.line + "\n" + marker);
        // Checked after the reply, when the proxy has finished with the line.
        EXPECT_TRUE(proxy.commands().calls().empty());
        return;
    }
    // No reply was set for the fake command, so it prints nothing and the end marker stands alone.
    EXPECT_EQ(reply, marker);
    EXPECT_EQ(proxy.commands().calls(), std::vector<std::string>{c.command});
    std::vector<std::string> argv = expectedArgv(c, proxy.commands().directory());
    // Every row with a command has at least argv[0], so there is an element to erase.
    argv.erase(argv.begin());  // the fake cannot see argv[0]
    EXPECT_EQ(proxy.commands().lastArgs(c.command), argv);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RequestCase>& p) { return p.param.name; });

}  // namespace
