#include "util/SyncQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/RuntimeTestSupport.h"
#include "util/Thread.h"

namespace {

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True once the thread sleeps in the kernel (here: inside the queue wait).
bool threadIsBlocked(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Runs one popFront on its own thread so the test can act while it waits.
struct BlockedReader {
    SyncQueue<int*>& queue;
    const timeval* waitTime;
    std::atomic<pid_t> tid{0};
    std::atomic<int> result{-100};
    int* item = nullptr;
    std::thread thread;

    BlockedReader(SyncQueue<int*>& q, const timeval* w) : queue(q), waitTime(w) {
        thread = std::thread([this] {
            tid = currentTid();
            result = queue.popFront(&item, waitTime);
        });
        kelvo_test::waitUntil([this] { return tid != 0 && threadIsBlocked(tid); });
    }
    ~BlockedReader() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// The results of popFront: 0 item, -1 time-out, 2 closed at the start, 9
// closed while waiting, and the error number of a failed wait.
TEST(SyncQueue, PopFrontResults) {
    int a = 1;
    {
        SyncQueue<int*> q;
        ASSERT_TRUE(q.pushBack(&a));
        int* got = nullptr;
        timeval zero{0, 0};
        EXPECT_EQ(q.popFront(&got, &zero), 0);
        EXPECT_EQ(got, &a);
    }
    {
        SyncQueue<int*> q;
        int* got = nullptr;
        timeval zero{0, 0};
        EXPECT_EQ(q.popFront(&got, &zero), -1);
        timeval shortWait{0, 20000};
        EXPECT_EQ(q.popFront(&got, &shortWait), -1);
        EXPECT_EQ(got, nullptr);
    }
    {
        SyncQueue<int*> q;
        q.close();
        int* got = nullptr;
        EXPECT_EQ(q.popFront(&got, nullptr), 2);
    }
    {
        SyncQueue<int*> q;
        BlockedReader reader(q, nullptr);
        q.close();
        reader.thread.join();
        EXPECT_EQ(reader.result, 9);
    }
    {
        SyncQueue<int*> q;
        int* got = nullptr;
        timeval invalid{0, -1500000};  // gives a deadline the wait rejects
        EXPECT_EQ(q.popFront(&got, &invalid), EINVAL);
    }
}

TEST(SyncQueue, ClosedQueueDeliversWhatItHoldsThenReportsClosed) {
    SyncQueue<int*> q;
    int items[3] = {};
    for (int& i : items) ASSERT_TRUE(q.pushBack(&i));
    q.close();
    int extra = 0;
    EXPECT_FALSE(q.pushBack(&extra));  // the writer keeps it
    EXPECT_EQ(q.size(), 3u);
    for (int& i : items) {
        int* got = nullptr;
        ASSERT_EQ(q.popFront(&got, nullptr), 0);
        EXPECT_EQ(got, &i);
    }
    int* got = nullptr;
    EXPECT_EQ(q.popFront(&got, nullptr), 2);
}

TEST(SyncQueue, WaitingReaderWakesForAnItem) {
    SyncQueue<int*> q;
    timeval limit{5, 0};
    BlockedReader reader(q, &limit);
    int a = 0;
    ASSERT_TRUE(q.pushBack(&a));
    reader.thread.join();
    EXPECT_EQ(reader.result, 0);
    EXPECT_EQ(reader.item, &a);
}

TEST(SyncQueue, ManyWritersOneReaderKeepEveryItemInWriterOrder) {
    const int writers = 4, perWriter = 2000;
    SyncQueue<int*> q;
    std::vector<std::vector<int>> values(writers, std::vector<int>(perWriter));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) {
                values[w][i] = w * perWriter + i;
                q.pushBack(&values[w][i]);
            }
        });
    }
    std::vector<int> lastSeen(writers, -1);
    int received = 0;
    timeval limit{5, 0};
    while (received < writers * perWriter) {
        int* got = nullptr;
        ASSERT_EQ(q.popFront(&got, &limit), 0);
        int w = *got / perWriter, i = *got % perWriter;
        EXPECT_GT(i, lastSeen[w]);
        lastSeen[w] = i;
        ++received;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(q.size(), 0u);
}

// A reader cancelled inside the wait must leave the queue usable: otherwise
// the writer that tears down after it would block for ever on the mutex.
TEST(SyncQueue, CancelledReaderReleasesTheMutex) {
    struct Reader : Runnable {
        SyncQueue<int*> queue;
        std::atomic<pid_t> tid{0};
        void* run(void*) override {
            tid = currentTid();
            int* got = nullptr;
            queue.popFront(&got, nullptr);
            return nullptr;
        }
    } reader;
    Thread thread("queue-reader", reader, nullptr);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(kelvo_test::waitUntil([&] { return reader.tid != 0 && threadIsBlocked(reader.tid); }));
    ASSERT_TRUE(thread.kill());

    std::atomic<bool> pushed{false};
    int a = 0;
    std::thread writer([&] {
        reader.queue.pushBack(&a);
        pushed = true;
    });
    bool finished = kelvo_test::waitUntil([&] { return pushed.load(); });
    if (!finished) {
        writer.detach();  // the mutex is held for good; leave the thread behind
        FAIL() << "pushBack blocked after the reader was cancelled";
    }
    writer.join();
    EXPECT_EQ(reader.queue.size(), 1u);
}

TEST(SyncQueue, ReaderWaitingForSeveralItemsWakesWhenTheyAreThereOrTakesWhatCameAtTheTimeOut) {
    for (bool outside : {false, true}) {
        SyncQueue<int*> q;
        q.setSignalOutsideLock(outside);
        int items[3] = {1, 2, 3};
        // Two of the three awaited come before the time-out: the first is taken.
        ASSERT_TRUE(q.pushBack(&items[0]));
        ASSERT_TRUE(q.pushBack(&items[1]));
        int* got = nullptr;
        timeval shortWait = {0, 20000};
        EXPECT_EQ(q.popFront(&got, &shortWait, 3), 0);
        EXPECT_EQ(got, &items[0]);
        EXPECT_EQ(q.popFront(&got, &shortWait, 1), 0);
        EXPECT_EQ(got, &items[1]);
        // Nothing at all within the time-out is still a time-out.
        EXPECT_EQ(q.popFront(&got, &shortWait, 3), -1);

        // A writer completing the count wakes the reader.
        std::thread writer([&] {
            for (int& item : items) q.pushBack(&item);
        });
        timeval limit = {5, 0};
        EXPECT_EQ(q.popFront(&got, &limit, 3), 0);
        writer.join();
        EXPECT_EQ(got, &items[0]);
        EXPECT_EQ(q.size(), 2u);
    }
}

namespace {
long voluntarySwitchesOfThisThread() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}
}  // namespace

// A zero wait only looks: the controller drains its queue this way after
// every message, and a trip through the scheduler each time would cost it a
// wake-up per drained queue.
TEST(SyncQueue, ZeroWaitNeverSleeps) {
    SyncQueue<int*> q;
    int item = 1;
    int* got = nullptr;
    timeval zero{0, 0};
    const long before = voluntarySwitchesOfThisThread();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(q.popFront(&got, &zero, 3), -1);
        ASSERT_TRUE(q.pushBack(&item));
        ASSERT_EQ(q.popFront(&got, &zero, 3), 0);  // fewer than awaited: takes what is there
        ASSERT_EQ(got, &item);
    }
    // A few for page faults or the like; a sleep per call would be 2000.
    EXPECT_LT(voluntarySwitchesOfThisThread() - before, 50);
}

// A reader that also waits for descriptors: it wakes for the awaited items
// (pushed by another thread while it sleeps), for a ready descriptor or a
// close, and at its time-out; it takes nothing itself.
TEST(SyncQueue, WaitWithDescriptorsEndsForItemsForADescriptorForTheCloseOrAtTheTimeOut) {
    using FdWait = SyncQueue<int*>::FdWait;
    SyncQueue<int*> q;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::vector<pollfd> fds = {{pipeFds[0], POLLIN, 0}};
    int items[2] = {1, 2};

    EXPECT_EQ(q.waitWithFds(fds, 20000), FdWait::TimedOut);

    // Two items awaited: the first alone does not end the wait, the second does.
    std::thread writer([&] {
        q.pushBack(&items[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.pushBack(&items[1]);
    });
    EXPECT_EQ(q.waitWithFds(fds, 5000000, 2), FdWait::Items);
    writer.join();
    EXPECT_EQ(q.size(), 2u) << "nothing taken";
    EXPECT_EQ(q.waitWithFds(fds, 5000000), FdWait::Items) << "what is there already ends it at once";
    int* got = nullptr;
    timeval zero{0, 0};
    while (q.popFront(&got, &zero) == 0) {
    }

    std::thread ready([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(pipeFds[1], "x", 1), 1);
    });
    EXPECT_EQ(q.waitWithFds(fds, -1), FdWait::Descriptors);
    ready.join();
    EXPECT_NE(fds[0].revents & POLLIN, 0);
    ASSERT_EQ(fds.size(), 1u) << "the caller's descriptors only";

    fds[0].fd = -1;  // ignored by the wait
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.close();
    });
    EXPECT_EQ(q.waitWithFds(fds, -1), FdWait::Items);
    closer.join();
    close(pipeFds[0]);
    close(pipeFds[1]);
}
