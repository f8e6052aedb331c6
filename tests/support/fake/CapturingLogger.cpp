/*
 * Captures log lines in memory: each variadic log method passes its arguments and a fixed severity
 * to one routine that formats and appends the line. Writers and query methods share the captured
 * vector under one mutex, so a test can inspect it while other threads log. Lines stand in the
 * order in which their writers took the lock.
 */
#include "support/fake/CapturingLogger.h"

#include <cstdarg>
#include <cstdio>

// A macro because va_start must run in the variadic function itself and name its last parameter,
// here format.
#define KELVO_CAPTURE(severity)               \
    do {                                      \
        va_list args;                         \
        va_start(args, format);               \
        add(severity, format, args);          \
        va_end(args);                         \
    } while (0)

void CapturingLogger::logDebug(const char* format, ...) { KELVO_CAPTURE(LogNameSpace::esDebug); }
void CapturingLogger::logInfo(const char* format, ...) { KELVO_CAPTURE(LogNameSpace::esInfo); }
void CapturingLogger::logWarning(const char* format, ...) { KELVO_CAPTURE(LogNameSpace::esWarning); }
void CapturingLogger::logError(const char* format, ...) { KELVO_CAPTURE(LogNameSpace::esError); }
// Only records the line and returns, so a test continues past a fatal message.
void CapturingLogger::logFatalAndStop(const char* format, ...) { KELVO_CAPTURE(LogNameSpace::esFatal); }

void CapturingLogger::add(LogNameSpace::ErrorSeverity severity, const char* format, va_list args) {
    char buffer[1024];
    // Text longer than 1023 characters is cut; formatting into a local buffer needs no lock.
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> lock(mutex);
    captured.push_back({severity, buffer});
}

std::vector<CapturingLogger::Line> CapturingLogger::lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

size_t CapturingLogger::count(LogNameSpace::ErrorSeverity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const Line& line : captured) n += line.severity == severity && line.text == text;
    return n;
}

size_t CapturingLogger::countContaining(LogNameSpace::ErrorSeverity severity, const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const Line& line : captured) n += line.severity == severity && line.text.find(part) != std::string::npos;
    return n;
}

bool CapturingLogger::contains(LogNameSpace::ErrorSeverity severity, const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Line& line : captured) {
        if (line.severity == severity && line.text.find(part) != std::string::npos) return true;
    }
    return false;
}

void CapturingLogger::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    captured.clear();
}

std::ostream& operator<<(std::ostream& out, const CapturingLogger::Line& line) {
    // Spelled out here: the label table lives in a library the test support does not link.
    static const char* const labels[] = {"Debug", "Info", "Warning", "Error", "Fatal"};
    // Severities count from 1 and labels from 0, hence the minus one: 1 gives Debug, 5 gives
    // Fatal.
    return out << "[" << labels[LogNameSpace::clampSeverity(line.severity) - 1] << "] " << line.text;
}
