// Heap.h first: it must compile on its own.
#include "util/Heap.h"
#include "util/TimerList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

namespace {

// A clock the test moves by hand.
struct FakeClock {
    timeval now{1000, 0};
    void advance(uint64_t micros) {
        uint64_t usec = static_cast<uint64_t>(now.tv_usec) + micros;
        now.tv_sec += static_cast<time_t>(usec / 1000000);
        now.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    }
    std::function<timeval()> source() {
        return [this] { return now; };
    }
};

using IntHeap = Heap<int, std::less<int>>;

// Pops everything and checks the order and that each id matches its value.
void expectDrainsInOrder(IntHeap& heap, const std::map<uint64_t, int>& live) {
    std::vector<int> expected;
    for (const auto& e : live) expected.push_back(e.second);
    std::sort(expected.begin(), expected.end());
    std::vector<int> popped;
    while (!heap.empty()) {
        uint64_t id = 0;
        int value = heap.top(id);
        ASSERT_EQ(live.count(id), 1u);
        EXPECT_EQ(live.at(id), value);
        popped.push_back(value);
        heap.pop();
    }
    EXPECT_EQ(popped, expected);
}

}  // namespace

TEST(Heap, IdsStartAtOneAndAreNeverReused) {
    IntHeap heap;
    EXPECT_EQ(heap.insert(5), 1u);
    EXPECT_EQ(heap.insert(3), 2u);
    EXPECT_TRUE(heap.remove(1));
    EXPECT_EQ(heap.insert(4), 3u);
    EXPECT_FALSE(heap.remove(1));
    EXPECT_FALSE(heap.remove(0));
    // reInsert only takes back an id that was issued and is not held.
    EXPECT_FALSE(heap.reInsert(9, 2));
    EXPECT_FALSE(heap.reInsert(9, 4));
    EXPECT_TRUE(heap.reInsert(1, 1));
    uint64_t id = 0;
    EXPECT_EQ(heap.top(id), 1);
    EXPECT_EQ(id, 1u);
}

// Every removal position in every arrangement of small heaps, including the
// ones where the element moved into the gap must go up, or down to the end.
TEST(Heap, RemoveAnywhereKeepsTheHeapOrderAndTheIndex) {
    for (int n = 1; n <= 7; ++n) {
        std::vector<int> values(n);
        std::iota(values.begin(), values.end(), 0);
        do {
            for (int victim = 0; victim < n; ++victim) {
                IntHeap heap;
                std::map<uint64_t, int> live;
                for (int v : values) live[heap.insert(v)] = v;
                uint64_t victimId = static_cast<uint64_t>(victim + 1);
                ASSERT_TRUE(heap.remove(victimId));
                live.erase(victimId);
                EXPECT_FALSE(heap.remove(victimId));
                expectDrainsInOrder(heap, live);
                if (HasFailure()) return;
            }
        } while (std::next_permutation(values.begin(), values.end()));
    }
}

TEST(TimerList, EqualDueTimesFireInTheOrderOfTheirObjects) {
    FakeClock clock;
    int slots[3] = {};
    TimerList<int*> timers(std::less<int*>(), clock.source());
    timers.addPeriodicEvent(500, 0, &slots[2]);
    timers.addPeriodicEvent(500, 0, &slots[0]);
    timers.addPeriodicEvent(500, 0, &slots[1]);
    clock.advance(500);
    uint64_t id = 0;
    EXPECT_EQ(timers.getTopEvent(id), &slots[0]);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(timers.getTopEvent(id), &slots[1]);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(timers.getTopEvent(id), &slots[2]);
    EXPECT_EQ(id, 1u);
    EXPECT_TRUE(timers.empty());
}

TEST(TimerList, WaitTimeAndPeriodicRearmKeepTheId) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    EXPECT_EQ(timers.getWaitTime(), std::numeric_limits<int64_t>::min());
    uint64_t periodic = timers.addPeriodicEvent(2500000, 1000000, 7);
    EXPECT_EQ(periodic, 1u);
    EXPECT_EQ(timers.getWaitTime(), 2500000);
    clock.advance(2600000);
    EXPECT_EQ(timers.getWaitTime(), -100000);
    uint64_t id = 0;
    EXPECT_EQ(timers.getTopEvent(id), 7);
    EXPECT_EQ(id, periodic);
    // Re-armed one period after the old due time, not after "now".
    EXPECT_EQ(timers.getWaitTime(), 900000);
    EXPECT_TRUE(timers.remove(periodic));
    EXPECT_TRUE(timers.empty());
}

TEST(TimerList, LateTurnCatchesUpOncePerMissedPeriod) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    uint64_t id = timers.addPeriodicEvent(1000000, 1000000, 1);
    clock.advance(1000000 + 3500000);  // taken 3.5 s late
    int immediate = 0;
    for (int i = 0; i < 10 && timers.getWaitTime() <= 0; ++i) {
        uint64_t fired = 0;
        timers.getTopEvent(fired);
        EXPECT_EQ(fired, id);
        ++immediate;
    }
    EXPECT_EQ(immediate, 4);  // the late turn and three missed periods
    EXPECT_EQ(timers.getWaitTime(), 500000);
}

TEST(TimerList, RemoveOfAFiredOneShotOrOfZeroChangesNothing) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    uint64_t oneShot = timers.addEvent(0, 1);
    uint64_t periodic = timers.addPeriodicEvent(10, 1000, 2);
    uint64_t id = 0;
    EXPECT_EQ(timers.getTopEvent(id), 1);
    EXPECT_EQ(id, oneShot);
    EXPECT_FALSE(timers.remove(oneShot));
    EXPECT_FALSE(timers.remove(0));
    EXPECT_EQ(timers.getWaitTime(), 10);
    EXPECT_TRUE(timers.remove(periodic));
}

TEST(TimerList, RemovingFromTheMiddleLeavesTheEarliestFirst) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    std::vector<uint64_t> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(timers.addEvent(static_cast<uint64_t>((i * 7) % 9) * 100, i));
    // Delays are 0,700,500,300,100,800,600,400,200 for objects 0..8.
    EXPECT_TRUE(timers.remove(ids[4]));  // 100
    EXPECT_TRUE(timers.remove(ids[8]));  // 200
    std::vector<int> order;
    while (!timers.empty()) {
        uint64_t id = 0;
        order.push_back(timers.getTopEvent(id));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 3, 7, 2, 6, 1, 5}));
}

TEST(TimerList, DefaultClockIsMonotonic) {
    TimerList<int> timers;
    timers.addEvent(10000000, 1);
    int64_t wait = timers.getWaitTime();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 10000000);
    timeval a = TimerList<int>::monotonicNow();
    timespec m;
    clock_gettime(CLOCK_MONOTONIC, &m);
    EXPECT_LE(a.tv_sec, m.tv_sec);
    EXPECT_GE(a.tv_sec + 1, m.tv_sec);
}

TEST(TimerList, TimersDueTogetherFireInOnePassAndALateOneStillOnTime) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    // Five periodic timers a few milliseconds apart, one well after them.
    for (int i = 0; i < 5; ++i) timers.addPeriodicEvent(1000000 + static_cast<uint64_t>(i) * 1000, 1000000, i);
    timers.addPeriodicEvent(1200000, 1000000, 9);
    clock.advance(1000000);
    std::vector<int> fired;
    EXPECT_EQ(timers.fireDueWithin(5000, [&](int v) { fired.push_back(v); }), 5u);
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3, 4}));
    // The later one is not pulled forward and fires when due.
    EXPECT_EQ(timers.getWaitTime(), 200000);
    clock.advance(200000);
    fired.clear();
    EXPECT_EQ(timers.fireDueWithin(5000, [&](int v) { fired.push_back(v); }), 1u);
    EXPECT_EQ(fired, (std::vector<int>{9}));
    // The five keep their own phase: the next round is due one period after each.
    EXPECT_EQ(timers.getWaitTime(), 800000);
}

TEST(TimerList, OnePassFiresEachTimerOnceAndALateOneCatchesUpOverLaterPasses) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    timers.addPeriodicEvent(1000000, 1000000, 1);
    timers.addPeriodicEvent(1000000, 1000000, 2);
    clock.advance(1000000 + 2500000);  // 2.5 periods late
    std::vector<int> fired;
    int passes = 0;
    for (; passes < 10 && timers.getWaitTime() <= 0; ++passes)
        EXPECT_EQ(timers.fireDueWithin(0, [&](int v) { fired.push_back(v); }), 2u);
    EXPECT_EQ(passes, 3);  // the late turn and two missed periods
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(timers.getWaitTime(), 500000);
}

TEST(TimerList, NothingFiresBeforeTheSlackReachesIt) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    EXPECT_EQ(timers.fireDueWithin(5000, [](int) {}), 0u);
    timers.addEvent(10000, 3);
    EXPECT_EQ(timers.fireDueWithin(5000, [](int) {}), 0u);
    clock.advance(5000);
    EXPECT_EQ(timers.fireDueWithin(5000, [](int) {}), 1u);
    EXPECT_TRUE(timers.empty());
}

// Timers of one period armed a few milliseconds apart join one due time at
// their next re-arm and stay there; other periods and timers farther apart
// than the window keep their own phase.
TEST(TimerList, PhaseAlignmentJoinsSamePeriodTimersWithinTheWindow) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    timers.setPhaseAlignment(50000);
    timers.addPeriodicEvent(0, 1000000, 1);
    timers.addPeriodicEvent(12000, 1000000, 2);   // armed 12 ms later
    timers.addPeriodicEvent(12000, 2000000, 3);   // another period
    timers.addPeriodicEvent(300000, 1000000, 4);  // far outside the window
    std::vector<std::pair<int64_t, int>> fired;   // (time, timer)
    int64_t at = 0;
    for (int passes = 0; passes < 40 && timers.getWaitTime() + at < 3000000; ++passes) {
        const int64_t wait = timers.getWaitTime();
        if (wait > 0) {
            clock.advance(static_cast<uint64_t>(wait));
            at += wait;
        }
        timers.fireDueWithin(0, [&](int v) { fired.emplace_back(at, v); });
    }
    std::vector<std::pair<int64_t, int>> expected = {
        {0, 1},       {12000, 2},   {12000, 3},   {300000, 4},
        // 2 re-armed at 1.012 s joins 1 at 1.0 s; 3 (2 s) stays alone.
        {1000000, 1}, {1000000, 2}, {1300000, 4},
        {2000000, 1}, {2000000, 2}, {2012000, 3}, {2300000, 4},
    };
    EXPECT_EQ(fired, expected);
}

TEST(TimerList, WithoutPhaseAlignmentTimersKeepTheirPhase) {
    FakeClock clock;
    TimerList<int> timers(std::less<int>(), clock.source());
    timers.addPeriodicEvent(0, 1000000, 1);
    timers.addPeriodicEvent(12000, 1000000, 2);
    timers.fireDueWithin(0, [](int) {});
    clock.advance(12000);
    timers.fireDueWithin(0, [](int) {});
    EXPECT_EQ(timers.getWaitTime(), 1000000 - 12000);
    clock.advance(1000000 - 12000);
    EXPECT_EQ(timers.fireDueWithin(0, [](int) {}), 1u);
    EXPECT_EQ(timers.getWaitTime(), 12000);
}
