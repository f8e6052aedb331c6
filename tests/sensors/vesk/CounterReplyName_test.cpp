// Which query a counter-tool reply answers: a late block of one query must
// never pass for another's, also when two queries share their first word.
#include "sensors/vesk/CounterReplyName.h"

#include <gtest/gtest.h>

namespace {

// The name is everything after the tool's word, with runs of spaces and tabs reduced to one space
// and trailing ones dropped. Words are not split or joined: "qvrfset" stays one word. A begin line
// without a name and a line that is no begin line both give an empty string.
TEST(CounterReplyName, BeginLinesGiveTheirWholeName) {
    struct Case {
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {"_response_ begin kavstat qvr fs", "qvr fs"},
        {"_response_ begin kavstat   rpcs\t1s  ", "rpcs 1s"},
        {"_response_ begin kavstat qvrfset", "qvrfset"},
        {"_response_ begin kavstat", ""},
        {"_response_ end", ""},
        {"_event_ begin kavstat ns", ""},
        {"_kavstat::ns _rc_ 0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(beginLineName(c.line), c.name) << c.line;
}

// Tries each name against each query, so a name must match its own query and fail the other ten.
// The hard pairs share a beginning: "qvr fs" must not answer "kavstat qvr", nor "vfssx" answer
// "kavstat vfss".
TEST(CounterReplyName, AReplyAnswersOnlyItsOwnQuery) {
    // Every query a counter sensor sends, and the names its reply may carry.
    struct Query {
        const char* query;
        std::vector<const char*> names;
    };
    const Query queries[] = {
        {"kavstat qvr", {"qvr"}},
        {"kavstat qvr fs", {"qvr fs", "qvrfs"}},
        {"kavstat qvr fset", {"qvr fset", "qvrfset"}},
        {"kavstat rpcs ns", {"rpcs ns", "rpcsns"}},
        {"kavstat rpcs 1s", {"rpcs 1s", "rpcs1s"}},
        {"kavstat vios", {"vios"}},
        {"kavstat vfss", {"vfss"}},
        {"kavstat vfssx", {"vfssx"}},
        {"kavstat ds", {"ds"}},
        {"kavstat pd_ds", {"pd_ds"}},
        {"kavstat tarq_ds", {"tarq_ds"}},
    };
    for (const Query& asked : queries) {
        for (const Query& other : queries) {
            for (const char* name : other.names) {
                // One side is made a std::string so that the texts are compared; two plain char
                // pointers would compare addresses.
                const bool same = std::string(asked.query) == other.query;
                EXPECT_EQ(answersQuery(name, asked.query), same) << name << " for " << asked.query;
            }
        }
        EXPECT_TRUE(answersQuery("", asked.query)) << "a nameless reply cannot be placed";
        EXPECT_FALSE(answersQuery("never", asked.query)) << "a name of no query sent";
    }
}

// Leading blanks are allowed, but the first word must be exactly _event_: "_event_x" does not
// count.
TEST(CounterReplyName, EventLinesAreTheToolsOwn) {
    EXPECT_TRUE(isEventLine("_event_ tick"));
    EXPECT_TRUE(isEventLine("  _event_"));
    EXPECT_FALSE(isEventLine("_event_x tick"));
    EXPECT_FALSE(isEventLine("_response_ end"));
    EXPECT_FALSE(isEventLine(""));
}

}  // namespace
