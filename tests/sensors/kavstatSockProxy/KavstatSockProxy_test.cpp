// The relay program's test build, whose counter socket is compiled to lie in
// KELVO_VESK_FAKE_DIR: exit statuses, its message, its threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "support/FakeCounterService.h"
#include "support/PipedProgram.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

const Millis kWait(10000);
const std::string kSocket = std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket";

class KavstatSockProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        mkdir(KELVO_VESK_FAKE_DIR, 0755);
        unlink(kSocket.c_str());
    }

    static std::set<std::string> threadNames(pid_t pid) {
        std::set<std::string> names;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* d = opendir(tasks.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string comm = readText(tasks + "/" + e->d_name + "/comm");
                if (!comm.empty()) names.insert(comm.substr(0, comm.find('\n')));
            }
            closedir(d);
        }
        return names;
    }

    PipedProgram relay;
};

TEST_F(KavstatSockProxyTest, MissingSocketGivesItsMessageAndStatus255) {
    ASSERT_TRUE(relay.start({KAVSTAT_SOCK_PROXY_TEST}));
    std::string out;
    EXPECT_TRUE(readToEnd(relay.output(), out, kWait));
    EXPECT_EQ(out, "Failed to connect to " + kSocket + ": No such file or directory\n");
    int code = -1;
    ASSERT_TRUE(relay.waitExit(kWait, code));
    EXPECT_EQ(code, 255);
}

TEST_F(KavstatSockProxyTest, RelaysAQueryOnItsTwoNamedThreadsAndEndsWithItsInput) {
    FakeCounterService service(kSocket);
    const std::string reply = "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _reads_ 42\n_response_ end\n";
    service.setReply("kavstat ns", reply);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(relay.start({KAVSTAT_SOCK_PROXY_TEST}));
    ASSERT_TRUE(relay.write("kavstat ns\n"));
    std::string out;
    ASSERT_TRUE(relay.readUntilEnd("_response_ end\n", out, kWait));
    EXPECT_EQ(out, std::string(FakeCounterService::DEFAULT_GREETING) + reply);
    const std::set<std::string> names = threadNames(relay.pid());
    EXPECT_TRUE(names.count("FromTo thread")) << "threads of the relay";
    EXPECT_TRUE(names.count("ToFrom thread"));
    relay.closeInput();
    int code = -1;
    ASSERT_TRUE(relay.waitExit(kWait, code));
    EXPECT_EQ(code, 0);
}

}  // namespace
