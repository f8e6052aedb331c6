#ifndef KELVO_TESTS_FAKE_CAPTURINGLOGGER_H
#define KELVO_TESTS_FAKE_CAPTURINGLOGGER_H

#include <cstdarg>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "util/Logger.h"

// A Logger that keeps every line, for tests that check what was logged.
// Safe to use from several threads.
class CapturingLogger : public Logger {
public:
    struct Line {
        LogNameSpace::ErrorSeverity severity;
        std::string text;
        bool operator==(const Line& other) const { return severity == other.severity && text == other.text; }
        bool operator!=(const Line& other) const { return !(*this == other); }
    };

    void logDebug(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logInfo(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logWarning(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logError(const char* format, ...) override KELVO_PRINTF(2, 3);
    void logFatalAndStop(const char* format, ...) override KELVO_PRINTF(2, 3);

    std::vector<Line> lines() const;
    // Lines of that severity whose text equals `text`.
    // Lines of severity that hold part.
    size_t countContaining(LogNameSpace::ErrorSeverity severity, const std::string& part) const;
    size_t count(LogNameSpace::ErrorSeverity severity, const std::string& text) const;
    // Whether any line of that severity contains `part`.
    bool contains(LogNameSpace::ErrorSeverity severity, const std::string& part) const;
    void clear();

private:
    void add(LogNameSpace::ErrorSeverity severity, const char* format, va_list args);

    mutable std::mutex mutex;
    std::vector<Line> captured;
};

// "[Error] text", for the messages of failed comparisons.
std::ostream& operator<<(std::ostream& out, const CapturingLogger::Line& line);

// Gives `owner` (a sensor: anything with setLogger(std::unique_ptr<Logger>))
// a new capturing logger. The owner keeps it; the caller watches it through
// the pointer for as long as the owner lives.
template <class Owner>
CapturingLogger* captureLogOf(Owner& owner) {
    auto logger = std::make_unique<CapturingLogger>();
    CapturingLogger* watched = logger.get();
    owner.setLogger(std::move(logger));
    return watched;
}

#endif
