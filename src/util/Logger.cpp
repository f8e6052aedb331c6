/*
 * Turns a severity and printf-style arguments into one timestamped line on the logger's stream:
 * each macro-made operation formats into a stack buffer and calls log(), which clamps the
 * severity, prints and flushes.
 */
#include "util/Logger.h"

#include <csignal>
#include <cstdarg>
#include <unistd.h>

namespace LogNameSpace {

const char* const ErrorSeverityName[5] = {"Debug", "Info", "Warning", "Error", "*Fatal*"};
const int syslog_prio[6] = {7, 7, 6, 4, 3, 0};

void formatLogTime(time_t t, char* buf, size_t size) {
    struct tm tmv;
    // When the text does not fit, strftime() returns 0 and leaves buf unspecified, so buf is
    // emptied to stay a valid string.
    if (localtime_r(&t, &tmv) == nullptr || strftime(buf, size, "%b-%d %H:%M:%S ", &tmv) == 0) {
        if (size > 0) buf[0] = '\0';
    }
}

}  // namespace LogNameSpace

void StdOutLogger::log(time_t t, LogNameSpace::ErrorSeverity severity, const char* text) {
    char timeText[20];
    LogNameSpace::formatLogTime(t, timeText, sizeof timeText);
    LogNameSpace::ErrorSeverity clamped = LogNameSpace::clampSeverity(severity);
    fprintf(logFile, "%s [%-7s]: %s\n", timeText, LogNameSpace::ErrorSeverityName[clamped - 1], text);
    // Must come before the signal: a process ended by SIGTERM's default action does not write out
    // its stdio buffers.
    fflush(logFile);
    if (clamped == LogNameSpace::esFatal) kill(getpid(), SIGTERM);
}

#define KELVO_CONSOLE_LOG(name, severity)                  \
    void StdOutLogger::name(const char* format, ...) {      \
        char text[1024];                                    \
        va_list args;                                       \
        va_start(args, format);                             \
        vsnprintf(text, sizeof text, format, args);         \
        va_end(args);                                       \
        log(time(nullptr), LogNameSpace::severity, text);   \
    }

KELVO_CONSOLE_LOG(logDebug, esDebug)
KELVO_CONSOLE_LOG(logInfo, esInfo)
KELVO_CONSOLE_LOG(logWarning, esWarning)
KELVO_CONSOLE_LOG(logError, esError)
KELVO_CONSOLE_LOG(logFatalAndStop, esFatal)
