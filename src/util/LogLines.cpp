/*
 * Formats each message into stored text at once, so the arguments need not outlive the call, and
 * later hands the lines to the logger by severity.
 */
#include "util/LogLines.h"

#include <cstdio>

void LogLineList::add(LogNameSpace::ErrorSeverity severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    addV(severity, format, args);
    va_end(args);
}

bool LogLineList::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    addV(LogNameSpace::esError, format, args);
    va_end(args);
    return false;
}

void LogLineList::addV(LogNameSpace::ErrorSeverity severity, const char* format, va_list args) {
    char text[1024];
    // A longer message is cut to 1023 characters and still ends in a null.
    vsnprintf(text, sizeof text, format, args);
    lines.push_back({severity, text});
}

void writeLogLines(Logger& log, const std::vector<LogLine>& lines) {
    for (const LogLine& line : lines) {
        const char* text = line.text.c_str();
        switch (line.severity) {
            case LogNameSpace::esDebug:
                // The text is already formatted: passed as the format itself, a percent sign in it
                // would be read as a conversion.
                log.logDebug("%s", text);
                break;
            case LogNameSpace::esInfo:
                log.logInfo("%s", text);
                break;
            case LogNameSpace::esWarning:
                log.logWarning("%s", text);
                break;
            // Errors, and a severity not named above, land here, so no line is dropped.
            default:
                log.logError("%s", text);
                break;
        }
    }
}
