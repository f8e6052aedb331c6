/*
 * Exercises the thread wrapper together with the body it runs: start, cooperative stop, plain and
 * timed join, cancellation and sleep. Most tests start a looping body, wait for its started flag
 * where they need it to be running, then stop it and join. Bodies live on the test's stack, so a
 * thread has to end before its test returns. Failed joins are checked through the message they
 * print to standard output.
 */
#include "util/Thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <string>

#include "util/RuntimeTestSupport.h"

namespace {

// Loops until stopped; records the operating-system thread name.
class LoopBody : public Runnable {
public:
    void* run(void* arg) override {
        // PR_GET_NAME fills at most 16 bytes including the terminator; the spare zeroed byte keeps
        // the buffer terminated in any case.
        char n[17] = {};
        prctl(PR_GET_NAME, n, 0, 0, 0);
        osName = n;
        receivedArg = arg;
        // Set after the plain fields, so whoever sees it true can also read the name and argument.
        started = true;
        // Bounded so that a broken stop() cannot hang the suite.
        for (int i = 0; i < 5000 && isRunning(); ++i) Thread::sleep(0, 1000000);
        return &result;
    }
    std::string osName;
    void* receivedArg = nullptr;
    std::atomic<bool> started{false};
    int result = 42;
};

double monotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

TEST(Thread, LongNameIsCutForTheSystemButKeptWholeForMessages) {
    LoopBody body;
    int argument = 7;
    Thread thread("ABCDEFGHIJKLMNOPQRSTUVWXYZ", body, &argument);
    // Linux thread names hold 15 characters plus the terminator, so the 26 letters are cut after
    // O, already before the start.
    EXPECT_STREQ(body.getName(), "ABCDEFGHIJKLMNO");
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(kelvo_test::waitUntil([&] { return body.started.load(); }));
    body.stop();
    void* res = nullptr;
    ASSERT_TRUE(thread.join(&res));
    EXPECT_EQ(body.osName, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(body.receivedArg, &argument);
    EXPECT_EQ(res, &body.result);

    // A second join has no thread left to wait for: it reports, it must not crash.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.join(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Could not join in thread ABCDEFGHIJKLMNOPQRSTUVWXYZ: ") + strerror(ESRCH) + "\n");
}

TEST(Thread, NeverStartedThread) {
    LoopBody body;
    Thread thread("idle", body, nullptr);
    testing::internal::CaptureStdout();
    // Without a thread to cancel, kill reports failure but prints nothing, unlike the joins.
    EXPECT_FALSE(thread.kill());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.joinTimed(nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Could not join in thread idle: ") + strerror(ESRCH) + "\n");
}

TEST(Thread, StopBeforeStartDoesNotKeepTheBodyFromRunning) {
    LoopBody body;
    body.stop();
    EXPECT_FALSE(body.isRunning());
    Thread thread("early-stop", body, nullptr);
    ASSERT_TRUE(thread.start());
    // Starting sets the running state again, so the earlier stop is not remembered.
    EXPECT_TRUE(thread.isRunning());
    ASSERT_TRUE(kelvo_test::waitUntil([&] { return body.started.load(); }));
    body.stop();
    EXPECT_TRUE(thread.join(nullptr));
}

TEST(Thread, TimedJoinZeroSecondsOnlySucceedsOnceTheThreadHasEnded) {
    LoopBody body;
    Thread thread("timed", body, nullptr);
    ASSERT_TRUE(thread.start());
    testing::internal::CaptureStdout();
    // The body loops for about 5 s unless stopped, so it cannot have ended yet and a zero limit
    // must time out.
    EXPECT_FALSE(thread.joinTimed(nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Could not join in thread timed: ") + strerror(ETIMEDOUT) + "\n");
    body.stop();
    EXPECT_TRUE(thread.joinTimed(nullptr, 5));
}

TEST(Thread, KillCancelsAThreadThatIgnoresStop) {
    struct Stubborn : Runnable {
        void* run(void*) override {
            // Never asks isRunning, so only cancellation ends it before some 50 s have passed.
            for (int i = 0; i < 50000; ++i) Thread::sleep(0, 1000000);  // sleep is a cancellation point
            return nullptr;
        }
    } body;
    Thread thread("stubborn", body, nullptr);
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.kill());
}

namespace {
std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen++; }
}  // namespace

TEST(Thread, SleepResumesAfterASignalWithTheTimeThatRemains) {
    struct sigaction sa {}, old{};
    sa.sa_handler = countSignal;  // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    signalsSeen = 0;

    std::atomic<bool> done{false};
    std::atomic<double> slept{0};
    const double requested = 0.3;
    std::thread sleeper([&] {
        double start = monotonicSeconds();
        // 0.3 s becomes 300000000 ns, which fits in 32 bits.
        Thread::sleep(0, static_cast<uint32_t>(requested * 1e9));
        slept = monotonicSeconds() - start;
        done = true;
    });
    pthread_t target = sleeper.native_handle();
    // Keep interrupting until the sleeper is done (bounded by the wait).
    kelvo_test::waitUntil([&] {
        // The sleeper is joined only after this wait, so its handle stays valid even if it
        // finishes between the check and the signal.
        if (!done) pthread_kill(target, SIGUSR1);
        return done.load();
    });
    sleeper.join();
    // Restored only after the join: a signal still on its way would otherwise meet the default
    // action of SIGUSR1, which ends the process.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(signalsSeen.load(), 0);
    // A sleep that gave up at the first signal would fall far short of 0.3 s.
    EXPECT_GE(slept.load(), requested);
}
