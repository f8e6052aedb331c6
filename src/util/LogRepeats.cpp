/*
 * Keeps one run per component and decides from it; the caller supplies the time and does the
 * writing.
 */
#include "util/LogRepeats.h"

constexpr std::chrono::seconds LogRepeats::kWriteAgainAfter;

LogRepeats::Verdict LogRepeats::next(const std::string& component, const char* message, Clock::time_point now) {
    const auto [entry, first] = runs.try_emplace(component);
    Run& run = entry->second;
    if (first || run.message != message) {
        run.message = message;
        run.repeats = 0;
        run.heldBack = 0;
        run.writtenAt = now;
        return {true, 0};
    }
    ++run.repeats;
    if (now - run.writtenAt < kWriteAgainAfter && run.repeats % kCountStep != 0) {
        ++run.heldBack;
        return {false, 0};
    }
    // Within one minute, the 10000th repeat finds 9999 held back and returns 10000; with none held
    // back the count is 0.
    const uint32_t counted = run.heldBack > 0 ? run.repeats : 0;
    run.heldBack = 0;
    run.writtenAt = now;
    return {true, counted};
}
