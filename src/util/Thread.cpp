#include "util/Thread.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

Runnable::Runnable() {
    pthread_mutex_init(&runningMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&endedCond, &attr);
    pthread_condattr_destroy(&attr);
}

Runnable::~Runnable() {
    pthread_cond_destroy(&endedCond);
    pthread_mutex_destroy(&runningMutex);
}

void Runnable::stop() {
    pthread_mutex_lock(&runningMutex);
    running = false;
    pthread_mutex_unlock(&runningMutex);
}

bool Runnable::isRunning() {
    pthread_mutex_lock(&runningMutex);
    bool r = running;
    pthread_mutex_unlock(&runningMutex);
    return r;
}

void Runnable::setRunning() {
    pthread_mutex_lock(&runningMutex);
    running = true;
    ended = false;
    pthread_mutex_unlock(&runningMutex);
}

void Runnable::markEnded(void* This) {
    Runnable* body = static_cast<Runnable*>(This);
    pthread_mutex_lock(&body->runningMutex);
    body->ended = true;
    pthread_cond_broadcast(&body->endedCond);
    pthread_mutex_unlock(&body->runningMutex);
}

int Runnable::waitEnded(const timespec& deadline) {
    int rc = 0;
    pthread_mutex_lock(&runningMutex);
    while (!ended && rc == 0) rc = pthread_cond_timedwait(&endedCond, &runningMutex, &deadline);
    if (ended) rc = 0;
    pthread_mutex_unlock(&runningMutex);
    return rc;
}

void Runnable::setName(const char* n) {
    if (n == nullptr) return;
    strncpy(name, n, sizeof name - 1);
    name[sizeof name - 1] = '\0';
}

void* Runnable::internalRun(void* This) {
    Runnable* body = static_cast<Runnable*>(This);
    prctl(PR_SET_NAME, body->name, 0, 0, 0);
    void* result = body->run(body->args);
    // A cancelled body does not get here; kill() joins it without a limit.
    markEnded(body);
    return result;
}

Thread::Thread(const char* n, Runnable& run, void* a) : name(n), runnable(run), arg(a) {
    runnable.setArgs(arg);
    runnable.setName(n);
}

bool Thread::start() {
    // A body stopped before its start still runs.
    runnable.setRunning();
    int rc = pthread_create(&threadId, nullptr, Runnable::internalRun, &runnable);
    if (rc != 0) {
        threadId = 0;
        printf("Creation of thread failed with error: %s\n", strerror(rc));
        fflush(stdout);
        errno = rc;  // callers report the reason with strerror(errno)
        return false;
    }
    return true;
}

bool Thread::joinResult(int rc) {
    if (rc != 0) {
        printf("Could not join in thread %s: %s\n", name.c_str(), strerror(rc));
        fflush(stdout);
        return false;
    }
    // The id is gone now; a second join must not hand it to the library again.
    threadId = 0;
    return true;
}

bool Thread::join(void** res) {
    // Joining an id never started (or already joined) would crash inside the library.
    return joinResult(threadId == 0 ? ESRCH : pthread_join(threadId, res));
}

bool Thread::joinTimed(void** res, uint32_t seconds) {
    if (threadId == 0) return joinResult(ESRCH);
    // Wait for the body on the monotonic clock, so that setting the wall
    // clock neither cuts the wait short nor stretches it; the join after
    // that only collects a thread that is already leaving.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    int rc = runnable.waitEnded(deadline);
    return joinResult(rc != 0 ? rc : pthread_join(threadId, res));
}

bool Thread::kill() {
    if (threadId == 0) return false;
    int rc = pthread_cancel(threadId);
    if (rc != 0) {
        printf("Could not send cancel request to thread %s :%s", name.c_str(), strerror(rc));
        fflush(stdout);
        return false;
    }
    rc = pthread_join(threadId, nullptr);
    if (rc != 0) {
        printf("Could not join in thread %s :%s", name.c_str(), strerror(rc));
        fflush(stdout);
        return false;
    }
    threadId = 0;
    return true;
}

void Thread::sleep(uint32_t seconds, uint32_t nanos) {
    timespec remaining{static_cast<time_t>(seconds + nanos / 1000000000u), static_cast<long>(nanos % 1000000000u)};
    // A signal cuts nanosleep short; sleep on for what remains.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
