#ifndef KELVO_UTIL_THREAD_H
#define KELVO_UTIL_THREAD_H

#include <pthread.h>

#include <ctime>

#include <cstdint>
#include <string>

// Body of a thread. run() is expected to loop while isRunning() is true;
// stop() from any thread ends it.
class Runnable {
public:
    virtual void* run(void* arg) = 0;
    virtual ~Runnable();
    virtual void stop();

    bool isRunning();
    const char* getName() const { return name; }

protected:
    Runnable();

private:
    friend class Thread;
    static void* internalRun(void* This);
    void setArgs(void* anArgs) { args = anArgs; }
    void setName(const char* n);
    void setRunning();
    static void markEnded(void* This);
    // 0 once run has returned (or the thread was cancelled), else ETIMEDOUT
    // at the monotonic deadline.
    int waitEnded(const timespec& deadline);

    void* args = nullptr;
    pthread_mutex_t runningMutex;
    char name[16] = {};
    bool running = true;
    // Set under runningMutex when the thread body has ended; lets a timed join
    // wait on the monotonic clock.
    pthread_cond_t endedCond;
    bool ended = false;
};

// A joinable POSIX thread bound to a Runnable. Neither owns the other;
// destroying a Thread neither stops nor joins it. Failures are written to
// standard output.
class Thread {
public:
    Thread(const char* n, Runnable& run, void* a);

    bool start();
    bool join(void** res);
    // Waits at most `seconds` on the monotonic clock.
    bool joinTimed(void** res, uint32_t seconds);
    // Cancels and joins; false for a thread never started.
    bool kill();
    // Sleeps the whole time even when signals interrupt it.
    static void sleep(uint32_t seconds, uint32_t nanos);

    bool isRunning() { return runnable.isRunning(); }
    const std::string& getName() const { return name; }
    Runnable& getRunnable() { return runnable; }

private:
    bool joinResult(int rc);

    const std::string name;
    pthread_t threadId = 0;
    Runnable& runnable;
    void* arg;
};

#endif
