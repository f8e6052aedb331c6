#ifndef KELVO_UTIL_LOGLINES_H
#define KELVO_UTIL_LOGLINES_H

#include <cstdarg>
#include <string>
#include <vector>

#include "util/Logger.h"

// Lines to log, kept by code that does no logging itself (checks and parsers)
// and written out by its caller.
struct LogLine {
    LogNameSpace::ErrorSeverity severity;
    std::string text;
};

// Appends printf-formatted lines (at most 1023 characters each) to a list.
class LogLineList {
public:
    explicit LogLineList(std::vector<LogLine>& out) : lines(out) {}

    void add(LogNameSpace::ErrorSeverity severity, const char* format, ...) KELVO_PRINTF(3, 4);
    // Adds an error line; false, for "return msgs.fail(...)".
    bool fail(const char* format, ...) KELVO_PRINTF(2, 3);

private:
    void addV(LogNameSpace::ErrorSeverity severity, const char* format, va_list args);

    std::vector<LogLine>& lines;
};

// Writes each line at its severity, in order.
void writeLogLines(Logger& log, const std::vector<LogLine>& lines);

#endif
