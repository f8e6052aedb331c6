#ifndef KELVO_TESTS_SENSORS_VESK_SCRIPTEDLINESOURCE_H
#define KELVO_TESTS_SENSORS_VESK_SCRIPTEDLINESOURCE_H

#include <deque>
#include <string>
#include <utility>

#include "sensors/vesk/KavstatReplyReader.h"

// Plays a reply pipe from a script: chunks as single reads, stalls as waits
// that run out, then end of file. Lines are cut from the gathered bytes the
// way a pipe reader cuts them, and what follows a line stays for the next call.
class ScriptedLineSource : public ReplyLineSource {
public:
    ScriptedLineSource& chunk(std::string bytes) {
        steps.push_back({false, std::move(bytes)});
        return *this;
    }
    ScriptedLineSource& stall() {
        steps.push_back({true, {}});
        return *this;
    }

    Read readLine(std::string& line, std::chrono::steady_clock::time_point, std::size_t maxLine) override {
        for (;;) {
            const std::size_t newline = buffered.find('\n');
            if (newline != std::string::npos) {
                if (newline > maxLine) return Read::TooLong;
                line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return Read::Line;
            }
            if (buffered.size() > maxLine) return Read::TooLong;
            if (steps.empty()) return Read::End;
            Step step = std::move(steps.front());
            steps.pop_front();
            if (step.stall) return Read::TimedOut;
            buffered += step.bytes;
        }
    }

    // Bytes read but not yet returned as a line.
    const std::string& pending() const { return buffered; }

private:
    struct Step {
        bool stall;
        std::string bytes;
    };
    std::deque<Step> steps;
    std::string buffered;
};

#endif
