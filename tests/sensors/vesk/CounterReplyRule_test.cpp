// The counter tool's output judged line by line for one query: the reply
// built, the tool's unasked lines skipped, foreign blocks and malformed
// replies told apart, and the size caps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/vesk/CounterReplyRule.h"
#include "sensors/vesk/ReplyRender.h"
#include "support/CaseName.h"

namespace {

using Verdict = LineExchange::Verdict;

// The switch has no default, so compilers that check enum switches can report a verdict added
// without a name here. The return after it covers values outside the enum.
const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::More: return "More";
        case Verdict::Complete: return "Complete";
        case Verdict::Broken: return "Broken";
        case Verdict::Foreign: return "Foreign";
        case Verdict::Another: return "Another";
        case Verdict::TooLarge: return "TooLarge";
        case Verdict::Failed: return "Failed";
    }
    return "?";
}

// Feeds the lines of text until a verdict that ends the exchange; that
// verdict and how many lines it took, or "More" when the text ran out first,
// after the Another verdicts met on the way, as the exchange reads on past them.
std::string judge(CounterReplyRule& rule, const std::string& text) {
    std::size_t start = 0, lines = 0;
    std::string seen;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        // A last line without a newline is still fed. Then start ends up one past the size, which
        // also ends the loop.
        if (feed == std::string::npos) feed = text.size();
        ++lines;
        const Verdict verdict = rule.take(std::string_view(text).substr(start, feed - start));
        const std::string at = std::string(verdictName(verdict)) + "@" + std::to_string(lines);
        // Another does not end the exchange, so it is noted and reading goes on. Line numbers keep
        // counting across skipped blocks, which gives results such as
        // "Another@1,Another@3,Complete@9".
        if (verdict == Verdict::Another) seen += at + ",";
        else if (verdict != Verdict::More) return seen + at;
        start = feed + 1;
    }
    return seen + "More";
}

// Five lines but two records: the _r_ line belongs to the record of disk a above it. The table
// below copies this string while static objects are initialised, so it has to stay defined before
// that table.
const std::string kReply =
    "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_r_ _n_ 1\n_kavstat::ds _d_ b\n_response_ end\n";

struct Case {
    const char* name;
    const char* query;
    std::string text;
    const char* verdict;   // verdict@line
    const char* rendered;  // the reply so far ("" when not checked)
};

// Where a line stands decides its verdict. A begin line for another query is Another while no
// reply of its own has begun, but any begin line inside the reply is Foreign, as are record, end
// and error lines ahead of the begin line. A malformed line gives More at first and Broken only at
// the end line, so the rest of the block is consumed. In the cut reply disk b is missing from the
// rendering, because no later line has closed its record.
const Case kCases[] = {
    {"whole reply", "kavstat ds", kReply, "Complete@5", "resp 'ds' main{_d_=a} r{_n_=1} | main{_d_=b}"},
    {"events and blank lines before it are skipped", "kavstat ds",
     "_event_ hello _v_ 1\n\n \t\n" + kReply, "Complete@8", "resp 'ds' main{_d_=a} r{_n_=1} | main{_d_=b}"},
    {"name run together", "kavstat qvr fs", "_response_ begin kavstat qvrfs\n_kavstat::q _rc_ 0\n_response_ end\n",
     "Complete@3", "resp 'qvrfs' main{_rc_=0}"},
    {"reply to another query", "kavstat qvr", "_response_ begin kavstat qvr fs\n", "Another@1,More", ""},
    {"another query's reply is skipped whole, then its own is read", "kavstat ds",
     "_response_ begin kavstat fs\n_kavstat::fs _d_ z\n_event_ tick\n_response_ end\n" + kReply, "Another@1,Complete@9",
     "resp 'ds' main{_d_=a} r{_n_=1} | main{_d_=b}"},
    {"two other replies before its own", "kavstat ds",
     "_response_ begin kavstat fs\n_response_ end\n_response_ begin kavstat is\n_response_ end\n" + kReply,
     "Another@1,Another@3,Complete@9", ""},
    {"record lines before the begin line", "kavstat ns", "_kavstat::fs _rc_ 0\n" + kReply, "Foreign@1", ""},
    {"an end line before the begin line", "kavstat ds", "_response_ end\n" + kReply, "Foreign@1", ""},
    {"an error line before the begin line", "kavstat ds", "_error_ x\n" + kReply, "Foreign@1", ""},
    {"a second begin line", "kavstat ds", "_response_ begin kavstat ds\n_response_ begin kavstat ds\n", "Foreign@2",
     ""},
    {"the relay's own line before any reply", "kavstat ds", "Could not connect to socket\n", "Failed@1", ""},
    {"a malformed line fails the reply at its end", "kavstat ds",
     "_response_ begin kavstat ds\n_kavstat::ds _d_ a\npool1 _reads_ 2\n_kavstat::ds _d_ c\n_response_ end\n",
     "Broken@5", ""},
    {"an event inside the reply fails it at its end", "kavstat ds",
     "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_event_ tick\n_kavstat::ds _d_ c\n_response_ end\n", "Broken@5",
     ""},
    {"a begin line while skipping to the end", "kavstat ds",
     "_response_ begin kavstat ds\nbad line\n_response_ begin kavstat fs\n", "Foreign@3", ""},
    {"an error line inside keeps the reading", "kavstat ds",
     "_response_ begin kavstat ds\n_error_ busy\n_response_ end\n", "Complete@3", "error 'busy' {}"},
    {"an empty line inside makes an error reply", "kavstat ds", "_response_ begin kavstat ds\n\n_response_ end\n",
     "Complete@3", "error 'ds' {}"},
    {"cut reply", "kavstat ds", "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_kavstat::ds _d_ b\n", "More",
     "unknown 'ds' main{_d_=a}"},
};

class CounterReplyRuleCases : public ::testing::TestWithParam<Case> {};

TEST_P(CounterReplyRuleCases, VerdictAndReply) {
    const Case& c = GetParam();
    CounterReplyRule rule(c.query);
    EXPECT_EQ(judge(rule, c.text), c.verdict);
    // An empty text skips the rendering, and finish() is then not called. It is called after More
    // as well as after Complete, which is how the cut reply is checked.
    if (*c.rendered != '\0') {
        EXPECT_EQ(renderResponse(*rule.finish()), c.rendered);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CounterReplyRuleCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return testsupport::caseName(p.param.name); });

// The malformed line is kept word for word and can still be read after the end line gave Broken.
// The foreign text is filled in by a begin line that names another query, although its verdict is
// Another.
TEST(CounterReplyRule, TheMalformedLineAndTheForeignBlockAreNamed) {
    CounterReplyRule malformed("kavstat ds");
    judge(malformed, "_response_ begin kavstat ds\npool1 _reads_ 2\n_response_ end\n");
    EXPECT_EQ(malformed.malformedLine(), "pool1 _reads_ 2");
    CounterReplyRule foreign("kavstat is");
    judge(foreign, "_response_ begin kavstat fs\n");
    EXPECT_EQ(foreign.foreign(), "a reply to kavstat fs");
}

// Both rules get a cap of 1000 bytes. The first text passes it through many short lines, about
// 2000 bytes in all; the second passes it with a single line.
TEST(CounterReplyRule, OversizedRepliesAreTooLarge) {
    std::string many = "_response_ begin kavstat ds\n";
    for (int i = 0; i < 100; ++i) many += "_kavstat::ds _d_ " + std::to_string(i) + "\n";
    CounterReplyRule manyLines("kavstat ds", 1000);
    // Compares just the first nine characters, the verdict and the @, so the test does not fix the
    // line at which the total passes the cap.
    EXPECT_EQ(judge(manyLines, many + "_response_ end\n").substr(0, 9), "TooLarge@");
    CounterReplyRule oneLongLine("kavstat ds", 1000);
    // Here the line is certain: the begin line is far below the cap and the next one exceeds it
    // alone.
    EXPECT_EQ(judge(oneLongLine, "_response_ begin kavstat ds\n_kavstat::ds _d_ " + std::string(2000, 'x') + "\n"),
              "TooLarge@2");
}

// The memory a reply may hold bounds it beside its text, but no well-formed
// reply under the text cap is cut for it, however small its records.
TEST(CounterReplyRule, DensestRepliesUpToTheTextCapAreReadWhole) {
    constexpr size_t kCap = 256 * 1024;
    struct Shape {
        const char* name;
        std::string (*line)(size_t i);
    };
    // Each shape makes the parsed reply large compared with its text in a different way: records
    // with nothing in them, records with one tiny key, keys that differ from line to line, and
    // many values under one key. The lambdas capture nothing, so they convert to the plain
    // function pointer in Shape.
    const Shape shapes[] = {
        {"empty headers", [](size_t) { return std::string("_wti_"); }},
        {"one short key each", [](size_t i) { return "_wti_ _" + std::to_string(i % 10); }},
        {"distinct keys without values",
         [](size_t i) { return "_kavstat::x _" + std::to_string(i) + " _" + std::to_string(i + 1); }},
        {"many values", [](size_t) { return std::string("_kavstat::x _v 1 2 3 4 5 6 7 8 9"); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string text = "_response_ begin kavstat x\n";
        const std::string end = "_response_ end\n";
        size_t records = 0;  // one per line
        for (;; ++records) {
            const std::string line = shape.line(records) + "\n";
            if (text.size() + line.size() + end.size() >= kCap) break;
            text += line;
        }
        CounterReplyRule rule("kavstat x", kCap);
        EXPECT_EQ(judge(rule, text + end), "Complete@" + std::to_string(records + 2));
        auto response = rule.finish();
        EXPECT_EQ(response->getNumRecords(), records);
        // Ties the memory held to the text cap. If a change to the record storage makes small
        // records costlier, this fails, and the factor or the storage has to be looked at again.
        EXPECT_LE(response->heldBytes(), kCap * kMaxReplyMemoryPerByte);
    }
}

// Between replies only the tool's event lines and lines of pure white space, tabs and carriage
// returns included, may be passed over. Record, end and error lines belong to some reply, so they
// do not count as harmless, and neither does unknown text.
TEST(CounterReplyRule, HarmlessLinesBetweenReplies) {
    for (const char* line : {"_event_ tick", "", " ", "\t \r"}) EXPECT_TRUE(isHarmlessBetweenReplies(line)) << line;
    for (const char* line : {"_kavstat::x _rc_ 0", "_response_ end", "x", "_error_ e"})
        EXPECT_FALSE(isHarmlessBetweenReplies(line)) << line;
}

}  // namespace
