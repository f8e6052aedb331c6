#ifndef KELVO_UTIL_SYNCQUEUE_H
#define KELVO_UTIL_SYNCQUEUE_H

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <vector>

// Thread-safe FIFO of pointers with one reader and any number of writers.
// The queue never deletes items: a writer keeps an item pushBack refused,
// the reader owns what it takes.
template <class T>
class SyncQueue {
public:
    // Results of popFront for a closed queue with nothing left to take.
    static constexpr int CLOSED_AT_START = 2;
    static constexpr int CLOSED_WHILE_WAITING = 9;
    // Whether a popFront result says the queue was closed rather than that the wait failed.
    static bool closedResult(int rc) { return rc == CLOSED_AT_START || rc == CLOSED_WHILE_WAITING; }

    SyncQueue() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Time-outs must not stretch or shrink when the wall clock is set.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&queueNotEmpty, &attr);
        pthread_condattr_destroy(&attr);
    }

    ~SyncQueue() {
        close();
        pthread_cond_destroy(&queueNotEmpty);
        pthread_mutex_destroy(&mutex);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    // False, leaving the item with the caller, when the queue is closed.
    bool pushBack(const T& obj) {
        pthread_mutex_lock(&mutex);
        if (closed) {
            pthread_mutex_unlock(&mutex);
            return false;
        }
        queue.push_back(obj);
        // The reader asked to be woken only once this many items wait.
        const bool wake = queue.size() == wakeAt;
        if (wake && !signalOutsideLock) pthread_cond_signal(&queueNotEmpty);
        if (wake && fdWaiting) notifyFd();
        pthread_mutex_unlock(&mutex);
        if (wake && signalOutsideLock) pthread_cond_signal(&queueNotEmpty);
        return true;
    }

    // Wakes the reader after releasing the lock, so that it does not wake
    // only to wait for the lock again. Only for a queue that outlives every
    // pushBack call (its writers have ended before it is destroyed).
    void setSignalOutsideLock(bool outside) { signalOutsideLock = outside; }

    // Takes the oldest item. waitTime null waits without limit, else it is
    // relative. With minItems above 1 the wait lasts until that many items
    // are queued (or the time-out, when what is there is taken), so a reader
    // expecting several items wakes once. Returns 0 (item taken), -1
    // (time-out, empty), 2 (closed and empty at the start), 9 (closed while
    // waiting, empty) or the error number of a failed wait.
    int popFront(T* obj, const timeval* waitTime, size_t minItems = 1) {
        timespec deadline{};
        if (waitTime != nullptr) deadline = deadlineAfter(*waitTime);
        int result = 0;
        pthread_mutex_lock(&mutex);
        // A thread cancelled inside the wait gets the mutex back first; give it up.
        pthread_cleanup_push(unlockMutex, &mutex);
        if (closed && queue.empty()) {
            result = CLOSED_AT_START;
        } else {
            wakeAt = minItems > 1 ? minItems : 1;
            // A zero wait only looks: sleeping until a deadline already past
            // would still cost the caller a trip through the scheduler.
            const bool justLook = waitTime != nullptr && waitTime->tv_sec == 0 && waitTime->tv_usec == 0;
            while (!closed && queue.size() < wakeAt) {
                if (justLook) {
                    result = queue.empty() ? -1 : 0;
                    break;
                }
                int rc = waitTime != nullptr ? pthread_cond_timedwait(&queueNotEmpty, &mutex, &deadline)
                                             : pthread_cond_wait(&queueNotEmpty, &mutex);
                if (rc != 0) {
                    result = rc == ETIMEDOUT && queue.empty() ? -1 : rc;
                    if (rc == ETIMEDOUT && !queue.empty()) result = 0;
                    break;
                }
            }
            wakeAt = 1;
            if (result == 0) {
                if (queue.empty()) {
                    result = CLOSED_WHILE_WAITING;
                } else {
                    *obj = queue.front();
                    queue.pop_front();
                }
            }
        }
        pthread_cleanup_pop(1);
        return result;
    }

    // How waitWithFds ended.
    enum class FdWait { Items, Descriptors, TimedOut };

    // Waits until minItems items are queued (or the queue is closed), one of
    // `fds` is ready, or timeoutMicros (-1: no limit) has passed; takes
    // nothing. For a reader that also waits for descriptors; the first call
    // sets the queue up for it (a descriptor of its own, close-on-exec).
    // Without that descriptor it waits for the items alone.
    FdWait waitWithFds(std::vector<pollfd>& fds, int64_t timeoutMicros, size_t minItems = 1) {
        pthread_mutex_lock(&mutex);
        if (wakeFd < 0) wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const size_t wanted = minItems > 1 ? minItems : 1;
        if (closed || queue.size() >= wanted || wakeFd < 0) {
            pthread_mutex_unlock(&mutex);
            return closed || queue.size() >= wanted ? FdWait::Items : FdWait::TimedOut;
        }
        wakeAt = wanted;
        fdWaiting = true;
        pthread_mutex_unlock(&mutex);

        fds.push_back({wakeFd, POLLIN, 0});
        timespec limit{};
        if (timeoutMicros >= 0) {
            limit.tv_sec = static_cast<time_t>(timeoutMicros / 1000000);
            limit.tv_nsec = static_cast<long>(timeoutMicros % 1000000) * 1000;
        }
        const int ready = ppoll(fds.data(), fds.size(), timeoutMicros >= 0 ? &limit : nullptr, nullptr);
        const bool woken = fds.back().revents != 0;
        fds.pop_back();
        if (woken) {
            uint64_t count;
            while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }

        pthread_mutex_lock(&mutex);
        fdWaiting = false;
        wakeAt = 1;
        const bool items = closed || queue.size() >= wanted;
        pthread_mutex_unlock(&mutex);
        if (items) return FdWait::Items;
        // A wake-up without the items (a late notice of an earlier wait, a
        // signal) counts as a descriptor: the caller looks again.
        return ready == 0 ? FdWait::TimedOut : FdWait::Descriptors;
    }

    // Refuses writers from now on and wakes every waiter; queued items stay readable.
    void close() {
        pthread_mutex_lock(&mutex);
        closed = true;
        pthread_cond_broadcast(&queueNotEmpty);
        if (fdWaiting) notifyFd();
        pthread_mutex_unlock(&mutex);
    }

    uint32_t size() {
        pthread_mutex_lock(&mutex);
        uint32_t n = static_cast<uint32_t>(queue.size());
        pthread_mutex_unlock(&mutex);
        return n;
    }

private:
    void notifyFd() {
        const uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    static void unlockMutex(void* m) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)); }

    static timespec deadlineAfter(const timeval& wait) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long nanos = now.tv_nsec + static_cast<long long>(wait.tv_usec) * 1000;
        timespec deadline;
        deadline.tv_sec = now.tv_sec + wait.tv_sec + static_cast<time_t>(nanos / 1000000000);
        deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
        return deadline;
    }

    std::deque<T> queue;
    pthread_mutex_t mutex;
    pthread_cond_t queueNotEmpty;
    bool closed = false;
    size_t wakeAt = 1;
    bool signalOutsideLock = false;
    // Woken through wakeFd while the reader waits in waitWithFds.
    int wakeFd = -1;
    bool fdWaiting = false;
};

#endif
