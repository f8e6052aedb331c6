// The bookkeeping of the programs the daemon starts, apart from any runner.
#include "util/Spawn.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>

#include "support/WaitUntil.h"

using namespace std::chrono_literals;

namespace {

// Signal 0 delivers nothing and only looks the pid up. A zombie still has its pid, so ESRCH shows
// that the child was also reaped.
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(RunningChildren, AChildLeftToReapLaterIsReapedOnceItHasEnded) {
    const std::size_t before = RunningChildren::awaitingReap();
    int startErrno = 0;
    const pid_t pid = spawnProgram({"/bin/sleep", "0.2"}, SpawnPlan(), startErrno);
    ASSERT_GT(pid, 0) << startErrno;
    RunningChildren::reapLater(pid);
    RunningChildren::forget(pid);
    // Counted against the starting value; the child sleeps 0.2 s, so it should still be pending
    // here.
    EXPECT_EQ(RunningChildren::awaitingReap(), before + 1) << "still running: not reaped yet";
    EXPECT_TRUE(testsupport::waitUntil([&] { return RunningChildren::awaitingReap() == before; }, 5s));
    EXPECT_TRUE(gone(pid)) << "a zombie was left";
}
