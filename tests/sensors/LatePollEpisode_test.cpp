// Episodes of late polls at short periods, in model time: the controller's
// timer and a sensor that answers each data request after a given delay.
#include "sensors/LatePollEpisode.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/CaseName.h"

namespace {

constexpr int64_t kMs = 1000;

// For `micros`, the sensor answers its requests after these delays in turn.
struct Phase {
    int64_t micros;
    std::vector<int64_t> delays;
};

struct EpisodeCase {
    const char* what;
    int64_t period;
    std::vector<Phase> phases;
    size_t openings;
    std::vector<uint64_t> closingCounts;  // the late polls told by each closing line
};

struct Outcome {
    size_t openings = 0;
    std::vector<uint64_t> closingCounts;
};

// Runs the phases as the controller does: at every due time, a request still
// out is a late poll, otherwise the next request goes out. Checks on the way
// that an episode ends only after the prompt span without a late poll.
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
                    out.closingCounts.push_back(episode.latePolls());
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
    return out;
}

const EpisodeCase EPISODE_CASES[] = {
    {"prompt polls tell nothing", 500 * kMs, {{60000 * kMs, {100 * kMs}}}, 0, {}},
    {"alternating late and prompt polls are one episode", 500 * kMs, {{60000 * kMs, {700 * kMs, 100 * kMs}}}, 1, {}},
    {"alternating polls end after a prompt stretch with their count",
     500 * kMs,
     {{20000 * kMs, {700 * kMs, 100 * kMs}}, {10000 * kMs, {100 * kMs}}},
     1,
     {14}},  // a late poll every 1.5 s: sent, seen out, then a prompt one
    {"a poll out over several due times counts once",
     500 * kMs,
     {{2000 * kMs, {1800 * kMs}}, {10000 * kMs, {100 * kMs}}},
     1,
     {1}},
    {"a prompt stretch shorter than the span keeps the episode",
     500 * kMs,
     {{2000 * kMs, {700 * kMs, 100 * kMs}}, {4500 * kMs, {100 * kMs}}, {1000 * kMs, {700 * kMs}},
      {10000 * kMs, {100 * kMs}}},
     1,
     {3}},
    {"a late poll after the stretch opens a new episode",
     1000 * kMs,
     {{4000 * kMs, {1500 * kMs, 100 * kMs}}, {8000 * kMs, {100 * kMs}}, {4000 * kMs, {1500 * kMs, 100 * kMs}},
      {8000 * kMs, {100 * kMs}}},
     2,
     {2, 2}},
};

class LatePollEpisodeTable : public ::testing::TestWithParam<EpisodeCase> {};

TEST_P(LatePollEpisodeTable, OneOpeningAndOneClosingLinePerEpisode) {
    const EpisodeCase& c = GetParam();
    const Outcome got = run(c);
    EXPECT_EQ(got.openings, c.openings);
    EXPECT_EQ(got.closingCounts, c.closingCounts);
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
    EXPECT_EQ(episode.latePolls(), 2u);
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
    EXPECT_EQ(episode.latePolls(), 2u);
}

}  // namespace
