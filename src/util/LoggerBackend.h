#ifndef KELVO_UTIL_LOGGERBACKEND_H
#define KELVO_UTIL_LOGGERBACKEND_H

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "util/Actor.h"
#include "util/LogRepeats.h"
#include "util/Logger.h"
#include "util/SyncQueue.h"
#include "util/Thread.h"

namespace LogNameSpace {

enum logCmd : int32_t { logReqCmd = 1 };

struct LogMsgHdr {
    logCmd command;
    uint32_t totalLen;
};

// One fixed-size log request, allocated by a stub and deleted by the logging thread.
struct LogReq {
    LogMsgHdr hdr;
    time_t timestamp;
    char component[24];
    char msg[1024];
    ErrorSeverity severity;
};

extern const char* const SYSLOG_IDENT;
extern const char* const SYSLOG_TRIGGER;
extern const char* const STDOUT_TRIGGER;
extern const char* const STDERR_TRIGGER;

}  // namespace LogNameSpace

// The one logging thread "Logger": writes queued requests to a file, standard
// output, standard error or syslog, holds back repeats of a component's last
// message (LogRepeats), and ends the process with exit code 70 after a fatal message.
class LoggerBackend : private Actor<LogNameSpace::LogReq*>, public Logger {
public:
    // Aborts when a backend already exists; false when the target cannot be
    // opened or the thread cannot start (no backend is left then).
    static bool createAndInitLogger(LogNameSpace::ErrorSeverity threshold, const char* target, bool enabled);
    // Opens path for appending when it is a regular file (made if missing);
    // null with the reason in error otherwise, never waiting on a FIFO.
    static FILE* openRegularForAppend(const std::string& path, std::string& error);
    // Writes every request still queued, then closes the target and deletes the backend.
    static void destroy();
    static void setSeverityThreshold(LogNameSpace::ErrorSeverity threshold);

    ~LoggerBackend() override;

    // The backend's own messages: written at once on the calling thread,
    // component "Logger", no threshold.
    void logDebug(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logInfo(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logWarning(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logError(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logFatalAndStop(const char* format, ...) override KELVO_PRINTF(2, 3);

private:
    friend class LoggerStub;

    LoggerBackend(LogNameSpace::ErrorSeverity threshold, const char* target, bool enabled);

    static LoggerBackend* getInstance();
    bool isEnabled() const { return enabled; }
    LogNameSpace::ErrorSeverity getSeverityThreshold() const { return severityThreshold; }

    bool init();
    bool openLogFile();
    void readAndProcess(LogNameSpace::LogReq*& req) override;
    void timerEvent(uint64_t, void*) override {}
    void log(time_t t, const char* component, LogNameSpace::ErrorSeverity severity, const char* msg) const;
    void printLog(time_t t, const char* component, LogNameSpace::ErrorSeverity severity, const char* format, ...) const
        KELVO_PRINTF(5, 6);
    void vlogNow(LogNameSpace::ErrorSeverity severity, const char* format, va_list args) const;

    std::string logfileName;
    FILE* logFile = stderr;
    // Read by every logging thread without a lock.
    std::atomic<LogNameSpace::ErrorSeverity> severityThreshold;
    std::atomic<bool> enabled;
    bool useSyslog;
    // Which repeats of each component's last message are written; used by log() only.
    mutable LogRepeats repeats;
    // Tells a stub whether the backend it was bound to still exists.
    uint64_t generation;

    static LoggerBackend* logger;
    static pthread_mutex_t mutex;
    static Thread* logThread;
    // Held shared by a stub while it uses its backend and exclusively while
    // destroy() retires the backend, so a late stub never sees freed memory.
    static pthread_rwlock_t liveLock;
    // Generation of the live backend, 0 when none; guarded by liveLock.
    static uint64_t liveGeneration;
    static uint64_t lastGeneration;
};

// The Logger a component holds. Queues each message to the backend that
// existed when the stub was made; once that backend is gone (or when there
// was none) messages go to standard output.
class LoggerStub : public Logger {
public:
    explicit LoggerStub(const std::string& name);

    void logDebug(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logInfo(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logWarning(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logError(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logFatalAndStop(const char* format, ...) override KELVO_PRINTF(2, 3);

    const std::string& getName() const { return compName; }
    // The bound backend while it exists, else null.
    LoggerBackend* getLoggerBackend() const;

private:
    void vlog(LogNameSpace::ErrorSeverity severity, const char* format, va_list args);
    bool printLog(LogNameSpace::ErrorSeverity severity, const char* text);

    const std::string compName;
    LoggerBackend* logger;
    SyncQueue<LogNameSpace::LogReq*>* queue = nullptr;
    uint64_t generation = 0;
};

#endif
