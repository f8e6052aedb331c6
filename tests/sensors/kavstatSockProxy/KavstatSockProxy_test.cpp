// The relay program's test build, whose counter socket is compiled to lie in
// KELVO_VESK_FAKE_DIR: exit statuses, its message, its threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/FakeCounterService.h"
#include "support/PipedProgram.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "util/FdHandle.h"

// POSIX leaves this declaration to the program. posix_spawn() below passes it on, so the relay
// gets the test's environment.
extern char** environ;

using namespace testsupport;

namespace {

// Upper bound for each single wait, so a relay that hangs fails its test instead of blocking the
// run.
const Millis kWait(10000);
const std::string kSocket = std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket";

class KavstatSockProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a relay that has already ended must return an error, not kill the test
        // process.
        signal(SIGPIPE, SIG_IGN);
        // The result is ignored because the directory may exist from an earlier test.
        mkdir(KELVO_VESK_FAKE_DIR, 0755);
        // A socket file left behind without a listener would make connecting fail with "Connection
        // refused" instead of the missing-file message expected below.
        unlink(kSocket.c_str());
    }

    // Linux lists each thread of a process under /proc/<pid>/task, with its name and a newline in
    // comm. The kernel keeps at most 15 characters of a name; "FromTo thread" has 13 and so
    // appears whole. Entries without readable text are skipped.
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
    // The message comes on the same output as the replies, and reading to its end also shows that
    // the relay closed it.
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
    // Sent at once, because a relay whose client stays silent through the first read time-out ends
    // by itself.
    ASSERT_TRUE(relay.write("kavstat ns\n"));
    std::string out;
    ASSERT_TRUE(relay.readUntilEnd("_response_ end\n", out, kWait));
    EXPECT_EQ(out, std::string(FakeCounterService::DEFAULT_GREETING) + reply);
    // Taken before the input is closed: afterwards the relay ends and its /proc entries go with
    // it.
    const std::set<std::string> names = threadNames(relay.pid());
    EXPECT_TRUE(names.count("FromTo thread")) << "threads of the relay";
    EXPECT_TRUE(names.count("ToFrom thread"));
    relay.closeInput();
    int code = -1;
    ASSERT_TRUE(relay.waitExit(kWait, code));
    EXPECT_EQ(code, 0);
}

// Not as the daemon starts it: without a standard input. Its socket must not
// take that place, or the service would get its own greeting back as a
// request. Which relay thread reads the greeting first is timing: a few runs.
TEST_F(KavstatSockProxyTest, WithoutStandardInputTheServiceGetsNothingBack) {
    FakeCounterService service(kSocket);
    ASSERT_TRUE(service.start());
    for (int run = 0; run < 3; ++run) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the relay. The copy that dup2 makes as its
        // standard output does not carry the flag and stays open.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        FdHandle replies(fds[0]), replyEnd(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With descriptor 0 free, the next descriptor the relay opens would get that number, as
        // the lowest unused one is handed out.
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, replyEnd.get(), STDOUT_FILENO);
        char* const argv[] = {const_cast<char*>(KAVSTAT_SOCK_PROXY_TEST), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        // The test's own write end must go, or the read below would never see the end of the
        // output, even after the relay has exited.
        replyEnd.reset();
        std::string out;
        const bool ended = readToEnd(replies.get(), out, kWait);
        // Without this, waitpid() would block for as long as a stuck relay lives.
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(ended) << "the relay did not end with its empty input";
        EXPECT_EQ(exitCodeOf(status), 0);
        // Whether the greeting came before the relay ended is timing too.
        EXPECT_TRUE(out.empty() || out == FakeCounterService::DEFAULT_GREETING) << out;
        // The test sends no request, so any byte received here would be the greeting coming back.
        EXPECT_EQ(service.receivedBytes(), "");
    }
}

}  // namespace
