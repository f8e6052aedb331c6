/*
 * Tests how an Actor run by a Thread ends and how it delivers timers. Each test starts the thread,
 * feeds the message queue from outside and joins before checking what RecordingActor or the logger
 * collected. While the thread runs, the two sides meet only through atomics and the mutex; after
 * join the records are read without a lock.
 */
#include "util/Actor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "support/fake/CapturingLogger.h"
#include "util/RuntimeTestSupport.h"
#include "util/Thread.h"

namespace {

// Records every item; the first item can be held until the test opens the gate.
class RecordingActor : public Actor<int*> {
public:
    explicit RecordingActor(Logger* log) : Actor<int*>(log) {}

    void readAndProcess(int*& item) override {
        // handled is read here without the mutex because only the actor's own thread changes it.
        // holdFirst is set before the thread starts.
        if (holdFirst && handled.empty()) {
            inHandler = true;
            kelvo_test::waitUntil([this] { return gateOpen.load(); });
        }
        // The item's address travels as the timer's object, so a test can recognise it in
        // timerEvent.
        if (*item < 0) addOneShotTimer(0, item);  // a negative item asks for a timer
        std::lock_guard<std::mutex> g(m);
        handled.push_back(*item);
    }
    void timerEvent(uint64_t id, void* object) override {
        std::lock_guard<std::mutex> g(m);
        timerIds.push_back(id);
        timerObjects.push_back(object);
    }
    size_t handledCount() {
        std::lock_guard<std::mutex> g(m);
        return handled.size();
    }

    bool holdFirst = false;
    std::atomic<bool> inHandler{false};
    std::atomic<bool> gateOpen{false};
    std::mutex m;
    std::vector<int> handled;
    std::vector<uint64_t> timerIds;
    std::vector<void*> timerObjects;
};

class ActorTest : public testing::Test {
protected:
    // Declaration order matters: the actor takes the logger and the thread takes the actor, and
    // destruction runs the other way round.
    CapturingLogger log;
    RecordingActor actor{&log};
    Thread thread{"actor", actor, nullptr};
};

}  // namespace

TEST_F(ActorTest, HandlesEverythingQueuedBeforeStop) {
    actor.holdFirst = true;
    ASSERT_TRUE(thread.start());
    // Sized up front, since the queue holds pointers into it and a reallocation would leave them
    // dangling.
    std::vector<int> items(100);
    for (int i = 0; i < 100; ++i) {
        items[i] = i;
        ASSERT_TRUE(actor.getMsgQueue()->pushBack(&items[i]));
        if (i == 0) {
            // With item 0 held in the handler, the other 99 are sure to be still waiting when
            // stop() is called.
            ASSERT_TRUE(kelvo_test::waitUntil([&] { return actor.inHandler.load(); }));
        }
    }
    actor.stop();
    int late = 1000;
    EXPECT_FALSE(actor.getMsgQueue()->pushBack(&late));
    // The gate opens before join, as the held handler waits for it.
    actor.gateOpen = true;
    ASSERT_TRUE(thread.join(nullptr));
    ASSERT_EQ(actor.handled.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(actor.handled[i], i);
    EXPECT_TRUE(log.lines().empty());  // the closed queue after stop is no error
}

TEST_F(ActorTest, QueueClosedUnderARunningActorIsReported) {
    ASSERT_TRUE(thread.start());
    actor.getMsgQueue()->close();
    ASSERT_TRUE(thread.join(nullptr));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].severity, LogNameSpace::esError);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(log.lines()[0].text.rfind("Reading from queue failed: ", 0), 0u) << log.lines()[0];
}

TEST_F(ActorTest, ExpiredTimerGoesToTimerEvent) {
    ASSERT_TRUE(thread.start());
    int ask = -1;
    ASSERT_TRUE(actor.getMsgQueue()->pushBack(&ask));
    // stop() waits until the timer has fired, so the test does not depend on what happens to
    // timers pending at a stop.
    ASSERT_TRUE(kelvo_test::waitUntil([&] {
        std::lock_guard<std::mutex> g(actor.m);
        return !actor.timerIds.empty();
    }));
    actor.stop();
    ASSERT_TRUE(thread.join(nullptr));
    ASSERT_EQ(actor.timerIds.size(), 1u);  // one-shot: fired once
    EXPECT_EQ(actor.timerIds[0], 1u);
    EXPECT_EQ(actor.timerObjects[0], &ask);
}
