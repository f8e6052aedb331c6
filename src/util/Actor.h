#ifndef KELVO_UTIL_ACTOR_H
#define KELVO_UTIL_ACTOR_H

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "util/Logger.h"
#include "util/SyncQueue.h"
#include "util/Thread.h"
#include "util/TimerList.h"

// A thread body that hands every queued item to readAndProcess and every
// expired timer to timerEvent. After stop() it still handles everything that
// was queued before its thread ends.
template <class T>
class Actor : public Runnable {
public:
    void* run(void* arg) override;

    ~Actor() override {
        pthread_cond_destroy(&stateChanged);
        pthread_mutex_destroy(&stateMutex);
        pthread_mutex_destroy(&mutex);
        timers.clear();
    }

    // Ends the loop from any thread: the flag falls and the queue closes.
    void stop() override {
        Runnable::stop();
        queue.close();
    }

    // Handles one item and takes ownership of it.
    virtual void readAndProcess(T& item) = 0;
    virtual void timerEvent(uint64_t id, void* object) = 0;

    SyncQueue<T>* getMsgQueue() { return &queue; }

    void waitUntilReady() { waitFor(ready); }
    void waitUntilTerminated() { waitFor(terminated); }

protected:
    explicit Actor(Logger* logger) : log(logger) {
        pthread_mutex_init(&mutex, nullptr);
        pthread_mutex_init(&stateMutex, nullptr);
        pthread_cond_init(&stateChanged, nullptr);
    }

    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
    void setReady() { setFlag(ready); }
    void setTerminated() { setFlag(terminated); }

    // Timers run on the actor's own thread only.
    uint64_t addPeriodicTimer(uint64_t delay, uint64_t period, void* object) {
        return timers.addPeriodicEvent(delay, period, object);
    }
    uint64_t addOneShotTimer(uint64_t delay, void* object) { return timers.addEvent(delay, object); }
    bool removeTimer(uint64_t id) { return timers.remove(id); }
    void setTimeSource(typename TimerList<void*>::TimeSource source) { timers.setTimeSource(std::move(source)); }

private:
    void drain() {
        T item;
        while (queue.popFront(&item, nullptr) == 0) readAndProcess(item);
    }

    // Ready and terminated are flags under a condition variable rather than
    // mutexes left locked, since they are set from other threads than the one
    // that constructed the actor.
    void setFlag(bool& flag) {
        pthread_mutex_lock(&stateMutex);
        flag = true;
        pthread_cond_broadcast(&stateChanged);
        pthread_mutex_unlock(&stateMutex);
    }
    void waitFor(const bool& flag) {
        pthread_mutex_lock(&stateMutex);
        while (!flag) pthread_cond_wait(&stateChanged, &stateMutex);
        pthread_mutex_unlock(&stateMutex);
    }

    pthread_mutex_t mutex;
    pthread_mutex_t stateMutex;
    pthread_cond_t stateChanged;
    bool ready = false;
    bool terminated = false;
    SyncQueue<T> queue;
    TimerList<void*> timers;
    Logger* log;
};

template <class T>
void* Actor<T>::run(void*) {
    for (;;) {
        if (!isRunning()) {
            drain();
            return nullptr;
        }
        timeval limit{};
        const timeval* waitTime = nullptr;
        if (!timers.empty()) {
            int64_t wait = timers.getWaitTime();
            if (wait < 0) wait = 0;
            limit.tv_sec = static_cast<time_t>(wait / 1000000);
            limit.tv_usec = static_cast<suseconds_t>(wait % 1000000);
            waitTime = &limit;
        }
        T item;
        int rc = queue.popFront(&item, waitTime);
        if (rc == 0) {
            readAndProcess(item);
            if (!isRunning()) {
                drain();
                return nullptr;
            }
        } else if (rc == -1) {
            uint64_t id = 0;
            void* object = timers.getTopEvent(id);
            timerEvent(id, object);
        } else {
            if (isRunning() && log != nullptr) log->logError("Reading from queue failed: %d: %s", rc, strerror(rc));
            drain();
            return nullptr;
        }
    }
}

#endif
