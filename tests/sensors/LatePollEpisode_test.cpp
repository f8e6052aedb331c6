// Episodes of late polls at short periods, in model time: the controller's
// timer and a sensor that answers each data request after a given delay,
// then the stop.
#include "sensors/LatePollEpisode.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "support/CaseName.h"

namespace {

constexpr int64_t kMs = 1000;

// For `micros`, the sensor answers its requests after these delays in turn.
struct Phase {
    int64_t micros;
    std::vector<int64_t> delays;
};

// What a closing line tells.
struct Closing {
    uint64_t skippedPolls;
    uint64_t lateRequests;
    bool atStop;
    bool operator==(const Closing& o) const {
        return skippedPolls == o.skippedPolls && lateRequests == o.lateRequests && atStop == o.atStop;
    }
};

void PrintTo(const Closing& c, std::ostream* os) {
    *os << "{" << c.skippedPolls << " skipped, " << c.lateRequests << " late" << (c.atStop ? ", at the stop}" : "}");
}

struct EpisodeCase {
    const char* what;
    int64_t period;
    std::vector<Phase> phases;
    size_t openings;
    std::vector<Closing> closings;
};

struct Outcome {
    size_t openings = 0;
    std::vector<Closing> closings;
};

// Runs the phases as the controller does: at every due time, a request still
// out skips that poll, otherwise the next request goes out; then the stop.
// Checks on the way that an episode ends only after the prompt span without
// a late poll.
Outcome run(const EpisodeCase& c) {
    LatePollEpisode episode;
    Outcome out;
    std::optional<int64_t> answerAt;
    int64_t lastLate = -1;
    int64_t phaseStart = 0;
    for (const Phase& phase : c.phases) {
        size_t next = 0;
        for (int64_t due = phaseStart; due < phaseStart + phase.micros; due += c.period) {
            if (answerAt && *answerAt < due) {
                const int64_t at = *answerAt;
                answerAt.reset();
                if (episode.answered(at, c.period) == LatePollEpisode::Event::Ended) {
                    out.closings.push_back({episode.skippedPolls(), episode.lateRequests(), false});
                    EXPECT_GE(at - lastLate, LATE_EPISODE_PROMPT_SPAN_MICROS) << "ended at " << at;
                }
            }
            if (answerAt) {
                lastLate = due;
                if (episode.dueWhileOut() == LatePollEpisode::Event::Began) ++out.openings;
                continue;
            }
            episode.requestSent(due);
            answerAt = due + phase.delays[next++ % phase.delays.size()];
        }
        phaseStart += phase.micros;
    }
    if (episode.endAtStop()) out.closings.push_back({episode.skippedPolls(), episode.lateRequests(), true});
    EXPECT_FALSE(episode.endAtStop()) << "an episode ends once";
    return out;
}

const EpisodeCase EPISODE_CASES[] = {
    {"prompt polls tell nothing", 500 * kMs, {{60000 * kMs, {100 * kMs}}}, 0, {}},
    {"alternating late and prompt polls are one episode, which the stop ends",
     500 * kMs,
     {{60000 * kMs, {700 * kMs, 100 * kMs}}},
     1,
     {{40, 40, true}}},
    {"alternating polls end after a prompt stretch with their counts",
     500 * kMs,
     {{20000 * kMs, {700 * kMs, 100 * kMs}}, {10000 * kMs, {100 * kMs}}},
     1,
     {{14, 14, false}}},  // a late poll every 1.5 s: sent, seen out, then a prompt one
    {"a poll out over several due times skips each",
     500 * kMs,
     {{2000 * kMs, {1800 * kMs}}, {10000 * kMs, {100 * kMs}}},
     1,
     {{3, 1, false}}},
    {"a prompt stretch shorter than the span keeps the episode",
     500 * kMs,
     {{2000 * kMs, {700 * kMs, 100 * kMs}}, {4500 * kMs, {100 * kMs}}, {1000 * kMs, {700 * kMs}},
      {10000 * kMs, {100 * kMs}}},
     1,
     {{3, 3, false}}},
    {"a late poll after the stretch opens a new episode",
     1000 * kMs,
     {{4000 * kMs, {1500 * kMs, 100 * kMs}}, {8000 * kMs, {100 * kMs}}, {4000 * kMs, {1500 * kMs, 100 * kMs}},
      {8000 * kMs, {100 * kMs}}},
     2,
     {{2, 2, false}, {2, 2, false}}},
    {"slow to the stop: of 20 polls 15 skipped, behind 5 requests",
     1000 * kMs,
     {{20000 * kMs, {3400 * kMs}}},
     1,
     {{15, 5, true}}},
};

class LatePollEpisodeTable : public ::testing::TestWithParam<EpisodeCase> {};

TEST_P(LatePollEpisodeTable, OneOpeningAndOneClosingLinePerEpisode) {
    const EpisodeCase& c = GetParam();
    const Outcome got = run(c);
    EXPECT_EQ(got.openings, c.openings);
    EXPECT_EQ(got.closings, c.closings);
}

INSTANTIATE_TEST_SUITE_P(Polls, LatePollEpisodeTable, ::testing::ValuesIn(EPISODE_CASES),
                         testsupport::NameFromWhat());

// An answer that came after its period, though no due time saw it out (the
// timer ran late), is a late poll too: counted, and the stretch starts again.
TEST(LatePollEpisode, ALateAnswerNoDueTimeSawRestartsTheStretch) {
    const int64_t period = 500 * kMs;
    LatePollEpisode episode;
    episode.requestSent(0);
    ASSERT_EQ(episode.dueWhileOut(), LatePollEpisode::Event::Began);
    int64_t now = 600 * kMs;
    EXPECT_EQ(episode.answered(now, period), LatePollEpisode::Event::None);
    // Prompt for just under the span, then one answer past its period.
    int64_t sent = 1000 * kMs;
    for (; sent < 1000 * kMs + LATE_EPISODE_PROMPT_SPAN_MICROS - period; sent += period) {
        episode.requestSent(sent);
        EXPECT_EQ(episode.answered(sent + 50 * kMs, period), LatePollEpisode::Event::None);
    }
    episode.requestSent(sent);
    EXPECT_EQ(episode.answered(sent + period + 1, period), LatePollEpisode::Event::None);
    EXPECT_EQ(episode.lateRequests(), 2u);
    EXPECT_EQ(episode.skippedPolls(), 1u);
    // The span counts again from the next prompt poll.
    const int64_t stretchStart = sent + 2 * period;
    LatePollEpisode::Event last = LatePollEpisode::Event::None;
    for (sent = stretchStart; last == LatePollEpisode::Event::None && sent < stretchStart + 20 * period;
         sent += period) {
        episode.requestSent(sent);
        last = episode.answered(sent + 50 * kMs, period);
        if (last == LatePollEpisode::Event::Ended) {
            EXPECT_GE(sent + 50 * kMs - stretchStart, LATE_EPISODE_PROMPT_SPAN_MICROS);
        }
    }
    EXPECT_EQ(last, LatePollEpisode::Event::Ended);
    EXPECT_EQ(episode.lateRequests(), 2u);
    EXPECT_FALSE(episode.endAtStop()) << "ended already";
}

}  // namespace
