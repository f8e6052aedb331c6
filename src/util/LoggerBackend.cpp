/*
 * Moves log messages from component threads to one writer thread. A stub formats a message, copies
 * it into a LogReq and pushes it onto the backend's queue; the thread takes it up in
 * readAndProcess(), and log() writes it to the chosen target. Start and stop are serialised by
 * mutex, while liveLock and the generation numbers let a stub check that its backend still exists
 * before it follows its pointers. Stubs bind once, in their constructor, so createAndInitLogger()
 * has to run before the stubs that should use the backend are made.
 */
#include "util/LoggerBackend.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/LogExcerpt.h"
#include "util/RegularFile.h"

using LogNameSpace::ErrorSeverity;
using LogNameSpace::LogReq;

namespace LogNameSpace {
const char* const SYSLOG_IDENT = "Kelvo";
const char* const SYSLOG_TRIGGER = "syslog";
const char* const STDOUT_TRIGGER = "stdout";
const char* const STDERR_TRIGGER = "stderr";
}  // namespace LogNameSpace

namespace {

const size_t kTextSize = 1024;
const int kFatalExitCode = 70;

// Holds LoggerBackend::liveLock shared for one scope.
class SharedLock {
public:
    explicit SharedLock(pthread_rwlock_t* l) : lock(l) { pthread_rwlock_rdlock(lock); }
    ~SharedLock() { pthread_rwlock_unlock(lock); }
    // A copy would release the same lock a second time.
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    pthread_rwlock_t* lock;
};

// Copies at most size - 1 characters and terminates; dest is zero-filled already.
void copyCut(char* dest, size_t size, const char* src) { memcpy(dest, src, strnlen(src, size - 1)); }

}  // namespace

// Defines the five printf-style operations of a Logger class as calls of its
// member forward(ErrorSeverity, const char* format, va_list).
#define KELVO_LOG_OPERATION(Class, forward, name, severity) \
    void Class::name(const char* format, ...) {             \
        va_list args;                                       \
        va_start(args, format);                             \
        forward(LogNameSpace::severity, format, args);      \
        va_end(args);                                       \
    }
#define KELVO_LOG_OPERATIONS(Class, forward)                          \
    KELVO_LOG_OPERATION(Class, forward, logDebug, esDebug)            \
    KELVO_LOG_OPERATION(Class, forward, logInfo, esInfo)              \
    KELVO_LOG_OPERATION(Class, forward, logWarning, esWarning)        \
    KELVO_LOG_OPERATION(Class, forward, logError, esError)            \
    KELVO_LOG_OPERATION(Class, forward, logFatalAndStop, esFatal)

LoggerBackend* LoggerBackend::logger = nullptr;
pthread_mutex_t LoggerBackend::mutex = PTHREAD_MUTEX_INITIALIZER;
Thread* LoggerBackend::logThread = nullptr;
// Writers first, so that a stream of log calls cannot hold off destroy().
pthread_rwlock_t LoggerBackend::liveLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
uint64_t LoggerBackend::liveGeneration = 0;
uint64_t LoggerBackend::lastGeneration = 0;

// Generations count up from 0, so the first backend gets 1 and 0 stays free to mean none.
// lastGeneration needs no lock of its own because createAndInitLogger() holds mutex here. A null
// target becomes the empty name, which init() maps to standard error.
LoggerBackend::LoggerBackend(ErrorSeverity threshold, const char* target, bool isEnabled)
    : Actor<LogReq*>(this),
      logfileName(target != nullptr ? target : ""),
      severityThreshold(threshold),
      enabled(isEnabled),
      useSyslog(logfileName == LogNameSpace::SYSLOG_TRIGGER),
      generation(++lastGeneration) {}

LoggerBackend::~LoggerBackend() {
    fflush(logFile);
    // In syslog mode logFile is stderr too, so nothing is closed here and only closelog() applies.
    if (logFile != stderr) fclose(logFile);
    if (useSyslog) closelog();
    setTerminated();
}

bool LoggerBackend::createAndInitLogger(ErrorSeverity threshold, const char* target, bool isEnabled) {
    pthread_mutex_lock(&mutex);
    if (logger != nullptr) {
        fputs("LoggerBackend initialized twice!\n", stderr);
        abort();
    }
    LoggerBackend* backend = new LoggerBackend(threshold, target, isEnabled);
    Thread* thread = nullptr;
    bool ok = backend->init();
    if (ok) {
        thread = new Thread("Logger", *backend, nullptr);
        ok = thread->start();
    }
    if (ok) {
        logger = backend;
        logThread = thread;
        // mutex is taken before liveLock here and in destroy(); taking them the other way round
        // elsewhere could deadlock with these two.
        pthread_rwlock_wrlock(&liveLock);
        liveGeneration = backend->generation;
        pthread_rwlock_unlock(&liveLock);
    } else {
        // thread is still null when init() failed, and deleting null does nothing. It goes first
        // because it was built on *backend.
        delete thread;
        delete backend;
    }
    pthread_mutex_unlock(&mutex);
    return ok;
}

void LoggerBackend::destroy() {
    pthread_mutex_lock(&mutex);
    if (logger != nullptr) {
        // The order matters. The thread is stopped and joined while the backend and its queue
        // still exist, so a late stub can still push and be refused. The exclusive lock then waits
        // for stubs inside vlog(), and once liveGeneration is 0 no new one passes the check; only
        // after that may the backend be deleted.
        logger->stop();
        logThread->join(nullptr);
        delete logThread;
        logThread = nullptr;
        // From here on stubs bound to this backend write to standard output.
        pthread_rwlock_wrlock(&liveLock);
        liveGeneration = 0;
        pthread_rwlock_unlock(&liveLock);
        delete logger;
        logger = nullptr;
    }
    pthread_mutex_unlock(&mutex);
}

void LoggerBackend::setSeverityThreshold(ErrorSeverity threshold) {
    pthread_mutex_lock(&mutex);
    // mutex keeps the backend from being deleted during the store; the value itself is atomic
    // because stubs read it without mutex. With no backend the new threshold is not remembered.
    if (logger != nullptr) logger->severityThreshold = threshold;
    pthread_mutex_unlock(&mutex);
}

LoggerBackend* LoggerBackend::getInstance() {
    pthread_mutex_lock(&mutex);
    LoggerBackend* instance = logger;
    pthread_mutex_unlock(&mutex);
    return instance;
}

bool LoggerBackend::init() {
    // The trigger names must match exactly: "stdout" selects the stream, while "./stdout" is
    // opened as a file.
    if (useSyslog) {
        openlog(LogNameSpace::SYSLOG_IDENT, LOG_PID, LOG_USER);
        logFile = stderr;
    } else if (logfileName == LogNameSpace::STDOUT_TRIGGER) {
        logFile = stdout;
    } else if (logfileName.empty() || logfileName == LogNameSpace::STDERR_TRIGGER) {
        logFile = stderr;
    } else if (!openLogFile()) {
        return false;
    }
    setReady();
    return true;
}

// A symbolic link, a FIFO or a device put in place of the log is refused,
// and a FIFO without reader does not hold the open.
FILE* LoggerBackend::openRegularForAppend(const std::string& path, std::string& error) {
    FdHandle fd = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, error, 0666);
    if (!fd) return nullptr;
    // A failed fdopen() leaves the descriptor with fd. After success release() has to follow, or
    // the stream and fd would both close it.
    FILE* file = fdopen(fd.get(), "a");
    if (file == nullptr) {
        const int failure = errno;
        error = strerror(failure);
        fd.reset();
        errno = failure;  // after the descriptor's close
        return nullptr;
    }
    fd.release();  // the stream owns it now
    return file;
}

bool LoggerBackend::openLogFile() {
    std::string error;
    FILE* file = openRegularForAppend(logfileName, error);
    if (file == nullptr) {
        // logError() does not use the queue but writes to logFile at once, so a usable stream must
        // be set before the call.
        logFile = stderr;
        logError("Could not open file %s: Error %s", logExcerpt(logfileName).c_str(), error.c_str());
        return false;
    }
    // setvbuf() is only valid before the first output on the stream.
    setvbuf(file, nullptr, _IOLBF, kTextSize);
    logFile = file;
    return true;
}

// The message is passed as an argument to "%s", so a percent sign in it is printed and not taken
// as a conversion. A command other than logReqCmd stops the backend.
void LoggerBackend::readAndProcess(LogReq*& req) {
    if (req->hdr.command == LogNameSpace::logReqCmd)
        printLog(req->timestamp, req->component, req->severity, "%s", req->msg);
    else
        stop();
    // The stub gave up the request when pushBack() accepted it, so it is freed here whatever its
    // command was.
    delete req;
}

void LoggerBackend::log(time_t t, const char* component, ErrorSeverity severity, const char* msg) const {
    char timeText[20];
    LogNameSpace::formatLogTime(t, timeText, sizeof timeText);
    ErrorSeverity sev = LogNameSpace::clampSeverity(severity);
    const char* label = LogNameSpace::ErrorSeverityName[sev - 1];

    // Three outcomes follow: write with repeats 0 prints the plain line, write with another count
    // prints one line carrying that count, and no write prints nothing.
    const LogRepeats::Verdict verdict = repeats.next(component, msg, LogRepeats::Clock::now());
    if (verdict.write && verdict.repeats == 0) {
        if (useSyslog) {
            syslog(LogNameSpace::syslog_prio[sev], "[%-7s] %s: %s\n", label, component, msg);
        } else {
            fprintf(logFile, "%s [%-7s] %s: %s\n", timeText, label, component, msg);
            fflush(logFile);
        }
    } else if (verdict.write) {
        if (useSyslog) {
            syslog(LogNameSpace::syslog_prio[sev], "[%-7s] %s: deduplicated message %i times: %s\n", label, component,
                   static_cast<int>(verdict.repeats), msg);
        } else {
            fprintf(logFile, "%s [%-7s] %s: deduplicated message %i times: %s\n", timeText, label, component,
                    static_cast<int>(verdict.repeats), msg);
            fflush(logFile);
        }
    }
    // Reached even when the verdict held the line back. _exit() runs no exit handlers and flushes
    // no stdio buffers, which is why the file branches above flush after each line; requests still
    // queued are not written.
    if (sev == LogNameSpace::esFatal) _exit(kFatalExitCode);
}

void LoggerBackend::printLog(time_t t, const char* component, ErrorSeverity severity, const char* format, ...) const {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(t, component, severity, text);
}

void LoggerBackend::vlogNow(ErrorSeverity severity, const char* format, va_list args) const {
    char text[kTextSize];
    vsnprintf(text, sizeof text, format, args);
    log(time(nullptr), "Logger", severity, text);
}

KELVO_LOG_OPERATIONS(LoggerBackend, vlogNow)

LoggerStub::LoggerStub(const std::string& name) : compName(name) {
    // Holding mutex keeps destroy() from deleting the backend between reading the pointer and
    // reading its generation. For a disabled backend queue stays null, which printLog() treats as
    // a silent drop.
    pthread_mutex_lock(&LoggerBackend::mutex);
    logger = LoggerBackend::logger;
    if (logger != nullptr) {
        generation = logger->generation;
        if (logger->isEnabled()) queue = logger->getMsgQueue();
    }
    pthread_mutex_unlock(&LoggerBackend::mutex);
}

LoggerBackend* LoggerStub::getLoggerBackend() const {
    SharedLock live(&LoggerBackend::liveLock);
    // Generations are compared, not pointers, because a later backend could get the same address:
    // a stub bound to generation 1 stays unbound when generation 2 starts.
    return generation != 0 && LoggerBackend::liveGeneration == generation ? logger : nullptr;
}

void LoggerStub::vlog(ErrorSeverity severity, const char* format, va_list args) {
    // Held until return, so the backend and its queue cannot be deleted while they are used below.
    SharedLock live(&LoggerBackend::liveLock);
    bool bound = generation != 0 && LoggerBackend::liveGeneration == generation;
    // Debug and Info below the threshold are dropped before any formatting.
    if (bound && severity <= LogNameSpace::esInfo && logger->getSeverityThreshold() > severity) return;
    char text[kTextSize];
    vsnprintf(text, sizeof text, format, args);
    if (!bound) {
        // The backend is gone (or never was): the pointers must not be used.
        printf("%s: %s\nLogging failed: no logging backend\n", compName.c_str(), text);
        fflush(stdout);
        return;
    }
    printLog(severity, text);
}

bool LoggerStub::printLog(ErrorSeverity severity, const char* text) {
    // The caller must hold liveLock and have checked the binding. True means queued or dropped on
    // purpose, as with a Warning under threshold Error.
    if (!logger->isEnabled() || logger->getSeverityThreshold() > severity || queue == nullptr) return true;
    // The parentheses zero the whole request, and copyCut() relies on that for the terminating
    // null: component keeps at most 23 characters, msg at most 1023.
    LogReq* req = new LogReq();
    req->hdr.command = LogNameSpace::logReqCmd;
    req->hdr.totalLen = sizeof(LogReq);
    req->timestamp = time(nullptr);
    copyCut(req->component, sizeof req->component, compName.c_str());
    copyCut(req->msg, sizeof req->msg, text);
    req->severity = severity;
    // After success the logging thread owns req and may already have deleted it, so it must not be
    // touched again.
    if (queue->pushBack(req)) return true;
    // A closed queue is the only refusal (the backend is stopping); errno
    // here would be whatever an earlier call left.
    delete req;
    printf("%s: %s\n", compName.c_str(), text);
    printf("Logging failed: the log queue is closed\n");
    fflush(stdout);
    return false;
}

KELVO_LOG_OPERATIONS(LoggerStub, vlog)
