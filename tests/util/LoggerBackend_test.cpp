/*
 * Drives the logging backend through its stubs: a backend is created for a target, stubs queue
 * lines to it, destroy writes out what is queued, and the test then reads the target back. Just
 * one backend may exist at a time, so the tests destroy theirs before they end, and a fixture does
 * this for the log-file tests. The rule for repeated messages is also tested alone, on times given
 * by a table. Tests that end the process or close a standard stream do so in a forked child.
 */
#include "util/LoggerBackend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "util/RuntimeTestSupport.h"

using LogNameSpace::esDebug;
using LogNameSpace::esWarning;

namespace {

// The text after the 16-character time stamp of a log-file line.
std::string body(const std::string& line) { return line.size() > 16 ? line.substr(16) : line; }

// Drops the time stamps, so that a whole log can be compared with fixed text whenever the test
// runs.
std::vector<std::string> bodies(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(body(l));
    return out;
}

class LoggerBackendFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, path.c_str(), true)); }
    // Many tests have already destroyed the backend by now, through linesAfterDestroy or directly,
    // so destroy must accept being called when there is none.
    void TearDown() override { LoggerBackend::destroy(); }
    // Everything queued so far is written once the backend is gone.
    std::vector<std::string> linesAfterDestroy() {
        LoggerBackend::destroy();
        return bodies(kelvo_test::readLines(path));
    }

    // Must stay above path, whose initializer calls dir.file(): members are built in the order
    // they are declared.
    testsupport::TempDir dir;
    std::string path = dir.file("agent.log");
};

}  // namespace

TEST_F(LoggerBackendFile, LineFormat) {
    LoggerStub stub("Comp");
    stub.logWarning("disk %s at %d%%", "sda", 93);
    std::vector<std::string> lines = linesAfterDestroy();
    ASSERT_EQ(lines.size(), 1u);
    // The body begins with a blank of its own. A full line therefore has two blanks before the
    // label, one at index 15 that ends the time and one at index 16.
    EXPECT_EQ(lines[0], " [Warning] Comp: disk sda at 93%");
    std::string full = kelvo_test::readLines(path)[0];
    EXPECT_EQ(full[15], ' ');  // the time text keeps its own trailing blank
}

TEST_F(LoggerBackendFile, RepeatsAreCountedAndReportedEveryTenThousand) {
    LoggerStub stub("Repeater");
    // The first call is written as it is and the later ones are counted. Reports come at 10000 and
    // 20000; the run ends at 25000, short of the next report, and destroy adds no line for the
    // remainder.
    for (int i = 0; i < 25000; ++i) stub.logInfo("same");
    EXPECT_EQ(linesAfterDestroy(), (std::vector<std::string>{
                                       " [Info   ] Repeater: same",
                                       " [Info   ] Repeater: deduplicated message 10000 times: same",
                                       " [Info   ] Repeater: deduplicated message 20000 times: same",
                                   }));
}

// A message said again after a quiet spell is written again, with the count
// of the repeats held back; a flood costs a line a minute. Seconds on an
// injected clock, "-" for a message not written.
TEST(LogRepeats, RepeatsAreWrittenAgainAfterAMinuteWithTheirCount) {
    struct Step {
        int second;
        const char* component;
        const char* message;
        const char* written;  // the message, "N: message" for a counted repeat, or "-"
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The limit is inclusive: second 59 is held back and second 60 is written. A count covers the
    // repeats of the run, with the one being written, and goes on rising after a report: repeats
    // at 30 and 60 give 2, and those at 90 and 120 bring it to 4. In the last case B changes its
    // message without ending the run of A.
    const Case cases[] = {
        {"a repeat within the minute is held back",
         {{0, "A", "proxy restarted", "proxy restarted"}, {59, "A", "proxy restarted", "-"}}},
        {"a repeat after a quiet minute is written as it is",
         {{0, "A", "proxy restarted", "proxy restarted"}, {60, "A", "proxy restarted", "proxy restarted"},
          {200, "A", "proxy restarted", "proxy restarted"}}},
        {"repeats held back are counted at the next written one",
         {{0, "A", "x", "x"}, {30, "A", "x", "-"}, {60, "A", "x", "2: x"}, {90, "A", "x", "-"}, {120, "A", "x", "4: x"}}},
        {"a flood writes a line a minute",
         {{0, "A", "x", "x"}, {1, "A", "x", "-"}, {59, "A", "x", "-"}, {60, "A", "x", "3: x"}, {61, "A", "x", "-"},
          {119, "A", "x", "-"}, {120, "A", "x", "6: x"}}},
        {"another message starts a new run",
         {{0, "A", "x", "x"}, {1, "A", "x", "-"}, {2, "A", "y", "y"}, {3, "A", "x", "x"}}},
        {"runs are per component",
         {{0, "A", "x", "x"}, {1, "B", "x", "x"}, {2, "A", "x", "-"}, {3, "B", "y", "y"}, {4, "A", "x", "-"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A verdict depends on the steps before it, so one object takes all steps of a case, and a
        // new one keeps runs from reaching into the next case.
        LogRepeats repeats;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.second);
            const LogRepeats::Verdict v =
                repeats.next(step.component, step.message, LogRepeats::Clock::time_point(std::chrono::seconds(step.second)));
            std::string got = "-";
            // Puts the verdict into the table's notation. A count of 0 means the message is
            // written bare, either as the first of a run or because nothing was held back before
            // it.
            if (v.write) got = v.repeats == 0 ? step.message : std::to_string(v.repeats) + ": " + step.message;
            EXPECT_EQ(got, step.written);
        }
    }
}

TEST_F(LoggerBackendFile, RunsArePerComponentAndRestartOnAChange) {
    LoggerStub a("A"), b("B"), a2("A");
    a.logInfo("x");
    a.logInfo("x");
    a.logInfo("y");
    a2.logInfo("y");  // same name: same repetition entry
    // Written again although x was logged before, because y has ended that run. The six calls give
    // four lines: the second x and the second y are held back.
    a.logInfo("x");
    b.logInfo("x");
    EXPECT_EQ(linesAfterDestroy(), (std::vector<std::string>{
                                       " [Info   ] A: x",
                                       " [Info   ] A: y",
                                       " [Info   ] A: x",
                                       " [Info   ] B: x",
                                   }));
}

TEST_F(LoggerBackendFile, LongNamesAndMessagesAreCut) {
    LoggerStub stub(std::string(30, 'c'));
    stub.logError("%s", std::string(2000, 'm').c_str());
    std::vector<std::string> lines = linesAfterDestroy();
    ASSERT_EQ(lines.size(), 1u);
    // The name is cut from 30 to 23 characters and the message from 2000 to 1023. The two limits
    // apply separately, and no mark shows that something was cut.
    EXPECT_EQ(lines[0], " [Error  ] " + std::string(23, 'c') + ": " + std::string(1023, 'm'));
}

TEST_F(LoggerBackendFile, ThresholdDropsLowerSeveritiesAndCanChange) {
    // The threshold has to act when a line is logged, not when it is written: d and i may still be
    // on their way when the threshold returns to esDebug below, yet they must not appear. The
    // threshold's own severity passes, so w is written.
    LoggerBackend::setSeverityThreshold(esWarning);
    LoggerStub stub("T");
    stub.logDebug("d");
    stub.logInfo("i");
    stub.logWarning("w");
    stub.logError("e");
    LoggerBackend::setSeverityThreshold(esDebug);
    stub.logDebug("d2");
    EXPECT_EQ(linesAfterDestroy(), (std::vector<std::string>{
                                       " [Warning] T: w",
                                       " [Error  ] T: e",
                                       " [Debug  ] T: d2",
                                   }));
}

TEST_F(LoggerBackendFile, DestroyWritesEveryQueuedRequestFromEveryThread) {
    const int threads = 4, perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // A name for each thread tells the check below whose line it reads. The messages are
            // different numbers, so none is held back as a repeat and the total must be 4 * 500 =
            // 2000.
            LoggerStub stub("W" + std::to_string(t));
            for (int i = 0; i < perThread; ++i) stub.logInfo("%d", i);
        });
    }
    // The writers must be done before the backend goes; a line logged after that would go to
    // standard output and be lacking in the file.
    for (std::thread& w : writers) w.join();
    std::vector<std::string> lines = linesAfterDestroy();
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    // Each stub's lines keep their order.
    std::vector<int> next(threads, 0);
    for (const std::string& l : lines) {
        int t = 0, i = 0;
        ASSERT_EQ(sscanf(l.c_str(), " [Info   ] W%d: %d", &t, &i), 2) << l;
        // Lines of different threads may mix in any way, so each thread has its own expected
        // number. A lost, doubled or swapped line of one thread shows up here.
        EXPECT_EQ(i, next[t]++);
    }
}

// A stub that outlives its backend writes to standard output and touches no
// freed memory (the sanitizer build checks the latter).
TEST_F(LoggerBackendFile, StubUsedAfterDestroyFallsBackToStandardOutput) {
    LoggerStub stub("Late");
    stub.logInfo("before");
    LoggerBackend::destroy();
    EXPECT_EQ(stub.getLoggerBackend(), nullptr);
    testing::internal::CaptureStdout();
    stub.logError("after %d", 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match just at the start, so this is a starts-with
    // test. The fallback line carries no time stamp or label before the name.
    EXPECT_EQ(out.rfind("Late: after 1\n", 0), 0u) << out;

    // A new backend does not adopt stubs of the old one.
    ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, path.c_str(), true));
    testing::internal::CaptureStdout();
    // A stub stays tied to the backend it was made under. The new backend writes to the same path,
    // but this line still goes to standard output, while the stub made below gets the new backend.
    stub.logError("still old");
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Late: still old\n", 0), 0u);
    LoggerStub fresh("Fresh");
    EXPECT_NE(fresh.getLoggerBackend(), nullptr);
}

// A stub that logs while the backend stops says why its line did not go to
// the log: no error number a caller left behind stands in for the reason.
TEST_F(LoggerBackendFile, LinesRefusedAtTheStopNameTheClosedQueue) {
    std::atomic<bool> started{false};
    // Starts before the writer does, so that each line falling back to standard output is caught.
    testing::internal::CaptureStdout();
    std::thread writer([&started] {
        LoggerStub stub("Late");
        // Enough rounds to keep the thread logging while destroy runs, which is the moment under
        // test.
        for (int i = 0; i < 200000; ++i) {
            errno = ECHILD;  // what an earlier wait may leave
            stub.logInfo("line %d", i);
            // Set after a logged line, so destroy cannot begin before the stub has been made under
            // the live backend.
            started = true;
        }
    });
    while (!started) std::this_thread::yield();
    LoggerBackend::destroy();
    // The capture may end just when no thread writes to standard output any more, so the join
    // comes first.
    writer.join();
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The capture also holds the log lines that fell back; just the reasons are compared.
        // Which of the two reasons appears depends on how the threads happen to run, so both are
        // accepted.
        if (line.rfind("Logging failed: ", 0) != 0) continue;
        EXPECT_TRUE(line == "Logging failed: no logging backend" ||
                    line == "Logging failed: the log queue is closed")
            << line;
    }
}

TEST(LoggerBackend, DisabledBackendDropsEverything) {
    testsupport::TempDir dir;
    std::string path = dir.file("off.log");
    // Creation succeeds even when logging is switched off. A backend then exists, so the stub must
    // not fall back to standard output as it does when there is none.
    ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, path.c_str(), false));
    LoggerStub stub("Off");
    testing::internal::CaptureStdout();
    stub.logError("dropped");
    LoggerBackend::destroy();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kelvo_test::readFile(path), "");
}

TEST(LoggerBackend, StandardErrorTargets) {
    // An empty name and a null pointer both mean standard error. The cast gives the list a single
    // element type, which a bare nullptr would prevent.
    for (const char* target : {"stderr", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(target != nullptr ? target : "(null)");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, target, true));
        // The temporary stub is gone at the end of this statement, before destroy writes out the
        // queue, so a queued line must not depend on its stub.
        LoggerStub("E").logWarning("to stderr");
        LoggerBackend::destroy();
        std::string err = testing::internal::GetCapturedStderr();
        // Guards the substr below, which throws if the text is shorter than 16 characters.
        ASSERT_GT(err.size(), 16u);
        EXPECT_EQ(err.substr(16), " [Warning] E: to stderr\n");
    }
}

TEST(LoggerBackend, SyslogTargetWritesNothingToStandardError) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, "syslog", true));
    LoggerStub("S").logDebug("kelvo runtime test line");
    LoggerBackend::destroy();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Targets that are not a writable regular file: no backend is left, the
// reason goes to standard error, and nothing is written through a link.
TEST(LoggerBackend, UnusableFileTargetsAreRefused) {
    testsupport::TempDir dir;
    std::string victim = dir.file("victim");
    // Known content in the file behind the link: if a log line were written through link.log, the
    // comparison at the end would fail.
    kelvo_test::writeFile(victim, "keep\n");
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link.log").c_str()), 0);
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so this
    // target also checks that creation returns instead of hanging.
    ASSERT_EQ(mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("dir.log").c_str(), 0700), 0);
    for (const std::string& target : {dir.file("missing/agent.log"), dir.file("link.log"), dir.file("fifo.log"),
                                      dir.file("dir.log")}) {
        SCOPED_TRACE(target);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LoggerBackend::createAndInitLogger(esDebug, target.c_str(), true));
        std::string err = testing::internal::GetCapturedStderr();
        // The reason has the form of a log line though there is no backend to write it. A time
        // stamp comes before it, hence find; the number after "Error " differs between targets and
        // is not compared.
        EXPECT_NE(err.find(" [Error  ] Logger: Could not open file " + target + ": Error "), std::string::npos) << err;
        LoggerStub stub("NoBackend");
        EXPECT_EQ(stub.getLoggerBackend(), nullptr);
    }
    EXPECT_EQ(kelvo_test::readFile(victim), "keep\n");
    // No backend was left behind: a new one can be made.
    ASSERT_TRUE(LoggerBackend::createAndInitLogger(esDebug, "stderr", true));
    LoggerBackend::destroy();
}

// Death tests fork without re-running the test, so the parent must have no
// backend (and so no second thread) when it forks: the child makes its own.
class LoggerBackendDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    testsupport::TempDir dir;
    std::string path = dir.file("fatal.log");
};

TEST_F(LoggerBackendDeathTest, FatalMessageEndsTheProcessWith70) {
    // Each way out of the child has its own exit code: 2 if the backend cannot be made, 0 if the
    // process is still alive after the sleep. So 70 can come just from the fatal message.
    EXPECT_EXIT(
        {
            if (!LoggerBackend::createAndInitLogger(esDebug, path.c_str(), true)) _exit(2);
            LoggerStub stub("Fatal");
            stub.logFatalAndStop("giving up");
            Thread::sleep(5, 0);  // the logging thread ends the process first
            _exit(0);
        },
        testing::ExitedWithCode(70), "");
    // The temporary directory belongs to the parent and outlives the child, so the file shows what
    // was written before the process ended.
    std::vector<std::string> lines = bodies(kelvo_test::readLines(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " [*Fatal*] Fatal: giving up");
}

TEST_F(LoggerBackendDeathTest, RepeatedFatalWritesNothingAndStillExits70) {
    EXPECT_EXIT(
        {
            if (!LoggerBackend::createAndInitLogger(esDebug, path.c_str(), true)) _exit(2);
            LoggerStub stub("Fatal");
            stub.logError("same text");
            stub.logFatalAndStop("same text");
            Thread::sleep(5, 0);
            _exit(0);
        },
        testing::ExitedWithCode(70), "");
    std::vector<std::string> lines = bodies(kelvo_test::readLines(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " [Error  ] Fatal: same text");
}

TEST_F(LoggerBackendDeathTest, SecondBackendAborts) {
    // The abort happens in the child, and the text is looked for in what the child writes to
    // standard error.
    EXPECT_DEATH(
        {
            LoggerBackend::createAndInitLogger(esDebug, path.c_str(), true);
            LoggerBackend::createAndInitLogger(esDebug, "stderr", true);
        },
        "LoggerBackend initialized twice!");
}

// fcntl gives -1 for a descriptor that is not open, so the child exits with 0 if destroy closed
// standard output and with 1 if not. The parent keeps its own.
TEST_F(LoggerBackendDeathTest, StdoutTargetIsClosedByDestroy) {
    EXPECT_EXIT(
        {
            if (!LoggerBackend::createAndInitLogger(esDebug, "stdout", true)) _exit(2);
            LoggerBackend::destroy();
            _exit(fcntl(STDOUT_FILENO, F_GETFD) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
