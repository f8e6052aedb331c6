// The ids of one poll's records: the next free id found without walking the
// taken run gives exactly the ids of the one-by-one walk, and a poll's
// collision steps are logged one by one only up to the cap, then counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "support/CaseName.h"
#include "support/fake/CapturingLogger.h"

namespace {

using Sev = LogNameSpace::ErrorSeverity;

TEST(ClusterKeySet, RaisesTakenIdsAndWrapsAndForgetsOnClear) {
    ClusterKeySet claims;
    EXPECT_EQ(claims.claim(UINT32_MAX), UINT32_MAX);
    EXPECT_EQ(claims.claim(UINT32_MAX - 1), UINT32_MAX - 1);
    EXPECT_EQ(claims.claim(UINT32_MAX - 1), 0u);  // two raises, the second wraps
    claims.clear();
    EXPECT_EQ(claims.claim(UINT32_MAX), UINT32_MAX);
}

// The one-by-one walk over a set of taken ids.
class NaiveKeySet {
public:
    uint32_t claim(uint32_t id) {
        while (used.count(id) != 0) ++id;
        used.insert(id);
        return id;
    }
    void clear() { used.clear(); }

private:
    std::set<uint32_t> used;
};

// A claim of id, or (clear set) the start of a new scope of ids.
struct Op {
    uint32_t id;
    bool clear = false;
};
using Ops = std::vector<Op>;

Ops repeated(uint32_t id, int times) { return Ops(static_cast<std::size_t>(times), Op{id}); }
Ops runOf(uint32_t first, int count) {
    Ops ops;
    for (int i = 0; i < count; ++i) ops.push_back({first + static_cast<uint32_t>(i)});
    return ops;
}
Ops joined(std::initializer_list<Ops> parts) {
    Ops all;
    for (const Ops& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// count ids from base + (a pseudo-random number below span), wrapping.
Ops scattered(uint32_t base, uint32_t span, int count) {
    Ops ops;
    uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        ops.push_back({base + (state >> 8) % span});
    }
    return ops;
}
const Op kClear{0, true};

struct ClaimCase {
    const char* name;
    Ops ops;
};

class ClaimMatchesTheWalk : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimMatchesTheWalk, SameIdsAsTheOneByOneWalk) {
    ClusterKeySet fast;
    NaiveKeySet naive;
    std::size_t index = 0;
    for (const Op& op : GetParam().ops) {
        ++index;
        if (op.clear) {
            fast.clear();
            naive.clear();
            continue;
        }
        ASSERT_EQ(fast.claim(op.id), naive.claim(op.id)) << "claim " << index << " of id " << op.id;
    }
}

constexpr uint32_t kTop = UINT32_MAX;
const ClaimCase kClaimCases[] = {
    {"one id repeated", repeated(7, 600)},
    {"one id repeated across the wrap", repeated(kTop - 100, 400)},
    {"the top id repeated", repeated(kTop, 50)},
    {"a wrapped run skips the ids taken at the bottom", joined({runOf(0, 10), repeated(kTop - 5, 30)})},
    {"two runs that meet", joined({repeated(100, 50), repeated(200, 50), repeated(150, 80), repeated(100, 20)})},
    {"claims from inside a run", joined({repeated(1000, 100), runOf(1000, 100), runOf(1050, 20), repeated(1099, 5)})},
    {"gaps filled by repeats", joined({runOf(0, 200), repeated(0, 10), runOf(0, 400)})},
    {"every other id then repeats", [] {
         Ops ops;
         for (uint32_t id = 0; id < 400; id += 2) ops.push_back({id});
         return joined({ops, repeated(0, 300)});
     }()},
    {"a run reaching the id below its start", joined({runOf(kTop - 9, 10), runOf(0, 20), repeated(kTop - 9, 5)})},
    {"clear forgets the ids", joined({repeated(5, 10), {kClear}, repeated(5, 3), repeated(9, 4)})},
    {"clear between wrapped runs", joined({repeated(kTop, 20), {kClear}, repeated(kTop - 1, 20), repeated(0, 5)})},
    {"scattered in a narrow window across the wrap", scattered(kTop - 200, 400, 1500)},
    {"scattered in a wide window", scattered(1u << 20, 1u << 16, 3000)},
    {"scattered over every id", scattered(0, kTop, 2000)},
};
INSTANTIATE_TEST_SUITE_P(Patterns, ClaimMatchesTheWalk, ::testing::ValuesIn(kClaimCases),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

// The lines of one sensor's polls. Each poll is a list of claims; key text
// calls are counted to show that only written lines build one.
struct LogCase {
    const char* name;
    const char* keyKind;
    Sev severity;
    std::vector<Ops> polls;
    std::vector<CapturingLogger::Line> lines;
    int keyTexts;
};

class CollisionLines : public ::testing::TestWithParam<LogCase> {};

TEST_P(CollisionLines, FirstStepsOneByOneThenOneCountLinePerPoll) {
    const LogCase& c = GetParam();
    CapturingLogger log;
    const std::string sensor = "VeskDisk";
    ClusterKeySet keys;
    int keyTexts = 0;
    for (const Ops& poll : c.polls) {
        keys.clear();
        CollisionLog collisions(log, sensor);  // one poll's
        for (const Op& op : poll) {
            if (op.clear) {
                keys.clear();
                continue;
            }
            collisions.claim(
                keys, op.id,
                [&] {
                    ++keyTexts;
                    return std::string("c1 fs1 d1");
                },
                {c.keyKind, c.severity});
        }
    }
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(keyTexts, c.keyTexts);
}

std::vector<CapturingLogger::Line> linesOf(Sev severity, const std::string& text, int times) {
    return std::vector<CapturingLogger::Line>(static_cast<std::size_t>(times), {severity, text});
}
std::vector<CapturingLogger::Line> operator+(std::vector<CapturingLogger::Line> a,
                                             const std::vector<CapturingLogger::Line>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::string kStep = "Hash collision in sensor VeskDisk while computing metric key for: c1 fs1 d1";
const std::string kDiscStep = "Hash collision in sensor VeskDisk while computing disc metric key for: c1 fs1 d1";
std::string countLine(uint64_t steps) {
    return "Hash collision in sensor VeskDisk: " + std::to_string(steps) +
           " more collision steps in this poll (only the first 10 are logged one by one)";
}

const LogCase kLogCases[] = {
    // 100 repeats: 99*100/2 = 4950 steps; claims 2 to 5 make the first 10.
    {"one key repeated", "", Sev::esError, {repeated(3, 100)},
     linesOf(Sev::esError, kStep, 10) + linesOf(Sev::esError, countLine(4940), 1), 4},
    {"few steps need no count line", "", Sev::esError, {repeated(3, 4)}, linesOf(Sev::esError, kStep, 6), 3},
    {"exactly the cap", "", Sev::esError, {repeated(3, 5)}, linesOf(Sev::esError, kStep, 10), 4},
    // 16 taken ids, then one claim of 16 steps: the cap cuts inside a claim.
    {"one claim past the cap", "", Sev::esError, {joined({runOf(0, 16), Ops{Op{0}}})},
     linesOf(Sev::esError, kStep, 10) + linesOf(Sev::esError, countLine(6), 1), 1},
    {"the kind and severity of the sensor's lines", "disc", Sev::esInfo, {repeated(kTop, 6)},
     linesOf(Sev::esInfo, kDiscStep, 10) + linesOf(Sev::esInfo, countLine(5), 1), 4},
    {"each poll counts afresh", "", Sev::esError, {repeated(3, 6), repeated(3, 6)},
     linesOf(Sev::esError, kStep, 10) + linesOf(Sev::esError, countLine(5), 1) + linesOf(Sev::esError, kStep, 10) +
         linesOf(Sev::esError, countLine(5), 1),
     8},
    // Scopes of ids within one poll (one per file system) share the cap.
    {"the cap spans the scopes of one poll", "", Sev::esError, {joined({repeated(3, 5), {kClear}, repeated(3, 5)})},
     linesOf(Sev::esError, kStep, 10) + linesOf(Sev::esError, countLine(10), 1), 4},
    {"no collision, no line", "", Sev::esError, {runOf(0, 50), {}}, {}, 0},
};
INSTANTIATE_TEST_SUITE_P(Polls, CollisionLines, ::testing::ValuesIn(kLogCases),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

}  // namespace
