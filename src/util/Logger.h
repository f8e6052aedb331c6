#ifndef KELVO_UTIL_LOGGER_H
#define KELVO_UTIL_LOGGER_H

#include <cstdio>
#include <ctime>

namespace LogNameSpace {

enum ErrorSeverity : int { esDebug = 1, esInfo = 2, esWarning = 3, esError = 4, esFatal = 5 };

// Labels indexed by severity minus 1; syslog priorities indexed by severity.
extern const char* const ErrorSeverityName[5];
extern const int syslog_prio[6];

// Clamps a severity to 1..5, the range the label tables cover.
inline ErrorSeverity clampSeverity(int severity) {
    if (severity < esDebug) return esDebug;
    if (severity > esFatal) return esFatal;
    return static_cast<ErrorSeverity>(severity);
}

// Formats t as local time "%b-%d %H:%M:%S " into buf (at least 20 bytes).
void formatLogTime(time_t t, char* buf, size_t size);

}  // namespace LogNameSpace

#define KELVO_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

class Logger {
public:
    virtual void logDebug(const char* format, ...) KELVO_PRINTF(2, 3) = 0;
    virtual void logInfo(const char* format, ...) KELVO_PRINTF(2, 3) = 0;
    virtual void logWarning(const char* format, ...) KELVO_PRINTF(2, 3) = 0;
    virtual void logError(const char* format, ...) KELVO_PRINTF(2, 3) = 0;
    virtual void logFatalAndStop(const char* format, ...) KELVO_PRINTF(2, 3) = 0;
    virtual ~Logger() = default;
};

// Writes each line at once to standard output; used before the logging
// backend exists and by the command-line tools.
class StdOutLogger : public Logger {
public:
    StdOutLogger() : logFile(stdout) {}
    void logDebug(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logInfo(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logWarning(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logError(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logFatalAndStop(const char* format, ...) override KELVO_PRINTF(2, 3);

protected:
    explicit StdOutLogger(FILE* stream) : logFile(stream) {}
    // Writes "%s [%-7s]: %s\n"; severities outside 1..5 are clamped, and a
    // fatal line is followed by SIGTERM to this process.
    void log(time_t t, LogNameSpace::ErrorSeverity severity, const char* text);

    FILE* logFile;
};

class StdErrLogger : public StdOutLogger {
public:
    StdErrLogger() : StdOutLogger(stderr) {}
};

#endif
