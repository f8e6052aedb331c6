// Counter-tool replies as text: one table of reply texts and what they parse
// to, the line kinds, and the typed getters of a record.
#include <gtest/gtest.h>

#include <string>

#include "sensors/vesk/KavstatResponse.h"
#include "sensors/vesk/ReplyRender.h"
#include "support/CaseName.h"
#include "support/fake/CapturingLogger.h"

namespace {

// The expected text is a full rendering, so an extra record, part or key fails a case just as a
// missing one does.
struct ReplyCase {
    const char* name;
    std::string text;
    std::string want;  // renderResponse of the result
};

// A value opening a quote on "'x", then `tail` raw characters (a blank first)
// before `after`.
std::string longQuoted(size_t tail, const std::string& after) { return "'x " + std::string(tail - 1, 'y') + after; }
// The longest value a quote can collect: its first word "'x", 255 further characters and the
// closing quote, 258 in all.
const std::string kCappedValue = "'x " + std::string(254, 'y') + "'";

// Keys are rendered in sorted order, not in that of the text: _opens_ comes before _rc_ in the
// first row. At the quote cap, a closing quote right after 255 characters is still found and _n_
// is read; with 256 the value is cut, gets its quote added, and the rest of the line is lost. A
// record still open when the text ends is dropped (ReplyCutShort), and an event takes the place of
// the open record, along with its _r_ part (EventInsideReply).
const ReplyCase kReplyCases[] = {
    {"CompleteReply", "_response_ begin kavstat vfss\n_kavstat::vfss _rc_ 0 _opens_ 1 2\n_response_ end\n",
     "resp 'vfss' main{_opens_=1,2;_rc_=0}"},
    {"BeginEndOnly", "_response_ begin kavstat ns\n_response_ end\n", "resp 'ns' {}"},
    {"ThreeHeadersSecondWithParts",
     "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_kavstat::ds _d_ b\n_r_ _n_ 1\n_w_ _n_ 2\n"
     "_kavstat::ds _d_ c\n_response_ end\n",
     "resp 'ds' main{_d_=a} | main{_d_=b} r{_n_=1} w{_n_=2} | main{_d_=c}"},
    {"ReadBeforeFirstHeader", "_response_ begin kavstat ds\n_r_ _n_ 1\n_kavstat::ds _d_ a\n_response_ end\n",
     "resp 'ds' main{_d_=a} r{_n_=1}"},
    {"SecondWriteReplacesFirst", "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_w_ _n_ 1 _m_ 2\n_w_ _n_ 3\n_response_ end\n",
     "resp 'ds' main{_d_=a} w{_n_=3}"},
    {"EveryHeaderAndPartTag",
     "_response_ begin kavstat x\n_rpcObj_ _a_ 1\n_stats_ _s_ 2\n_wti_ _b_ 3\n_bufr_ _c_ 4\n_mutex_ _d_ 5\n"
     "_condvar_ _e_ 6\n_kavstat::anything_goes _f_ 7\n_response_ end\n",
     "resp 'x' main{_a_=1} s{_s_=2} | main{_b_=3} | main{_c_=4} | main{_d_=5} | main{_e_=6} | main{_f_=7}"},
    {"DuplicateKeyKeepsLast", "_response_ begin kavstat x\n_kavstat::x _a_ 1 2 _b_ 3 _a_ 4\n_response_ end\n",
     "resp 'x' main{_a_=4;_b_=3}"},
    {"FirstKeyWhateverItLooksLike", "_response_ begin kavstat x\n_kavstat::x name 1 _b_\n_response_ end\n",
     "resp 'x' main{_b_=;name=1}"},
    {"KeysWithoutValues", "_response_ begin kavstat x\n_kavstat::x _a_ _b_ 1 _c_\n_response_ end\n",
     "resp 'x' main{_a_=;_b_=1;_c_=}"},
    {"QuotedValueWithBlanks", "_response_ begin kavstat x\n_kavstat::x _p_ 'a  b c' _n_ 1\n_response_ end\n",
     "resp 'x' main{_n_=1;_p_='a  b c'}"},
    {"QuoteAloneIsComplete", "_response_ begin kavstat x\n_kavstat::x _q_ ' _n_ 1\n_response_ end\n",
     "resp 'x' main{_n_=1;_q_='}"},
    {"QuotedWordIsComplete", "_response_ begin kavstat x\n_kavstat::x _q_ 'ab' _n_ 1\n_response_ end\n",
     "resp 'x' main{_n_=1;_q_='ab'}"},
    {"QuoteClosedByLineEnd", "_response_ begin kavstat x\n_kavstat::x _n_ 1 _q_ 'a b\n_response_ end\n",
     "resp 'x' main{_n_=1;_q_='a b'}"},
    {"QuoteClosedAtCap", "_response_ begin kavstat x\n_kavstat::x _q_ " + longQuoted(255, "' _n_ 1") + "\n_response_ end\n",
     "resp 'x' main{_n_=1;_q_=" + kCappedValue + "}"},
    {"QuoteCutAfterCap", "_response_ begin kavstat x\n_kavstat::x _q_ " + longQuoted(256, "' _n_ 1") + "\n_response_ end\n",
     "resp 'x' main{_q_=" + kCappedValue + "}"},
    {"EmptyLineMakesError", "_response_ begin kavstat x\n\n_kavstat::x _a_ 1\n_response_ end\n",
     "error 'x' main{_a_=1}"},
    {"BlankLineMakesError", "_response_ begin kavstat x\n \t \n_response_ end\n", "error 'x' {}"},
    {"ErrorLineNamesReply", "_response_ begin kavstat x\n_error_ busy now\n_response_ end\n", "error 'busy' {}"},
    {"ErrorWithoutWordKeepsName", "_response_ begin kavstat x\n_error_\n_response_ end\n", "error 'x' {}"},
    {"MalformedFrame", "_response_ begin kavstat x\n_response_ later\n_response_ end\n", "error 'x' {}"},
    {"RecordsBeforeBegin", "_kavstat::x _a_ 1\n_response_ end\n", "eof '' main{_a_=1}"},
    {"UnknownTagIsFatal", "_response_ begin kavstat x\n_event foo bar\n", "fatal '_event foo bar'"},
    {"TagsAreCaseSensitive", "_R_ _a_ 1\n", "fatal '_R_ _a_ 1'"},
    {"RelayConnectFailure", "Failed to connect to /x: No such file or directory\n",
     "fatal 'Failed to connect to /x: No such file or directory'"},
    {"Event", "_event_ nodeUp _node_ n1\n_response_ begin kavstat x\n", "event 'nodeUp' main{_node_=n1}"},
    {"EventInsideReply",
     "_response_ begin kavstat x\n_kavstat::x _a_ 1\n_kavstat::x _a_ 2\n_r_ _n_ 1\n_event_ up _k_ 9\n",
     "event 'up' main{_a_=1} | main{_k_=9}"},
    {"LinesAfterEndAreNotPartOfIt", "_response_ begin kavstat x\n_response_ end\n_kavstat::x _a_ 1\n", "resp 'x' {}"},
    {"ReplyCutShort", "_response_ begin kavstat x\n_kavstat::x _a_ 1\n_kavstat::x _a_ 2\n",
     "unknown 'x' main{_a_=1}"},
    {"NothingAtAll", "", "eof ''"},
};

class ReplyText : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyText, ParsesToExpectedRecords) {
    const ReplyCase& c = GetParam();
    auto response = KavstatResponse::parseText(c.text);
    // Stops the case here, since the next line dereferences the pointer.
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(renderResponse(*response), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyText, ::testing::ValuesIn(kReplyCases), testsupport::CaseName());

TEST(KavstatResponse, EmptyCompleteReplyHasNoValuesButAFilledOneHas) {
    auto empty = KavstatResponse::parseText("_response_ begin kavstat ns\n_response_ end\n");
    EXPECT_TRUE(empty->isResponse());
    // A reply without any record line still holds one empty record, so the record count alone
    // cannot tell an empty reply from a filled one; hasValues can.
    EXPECT_EQ(empty->getNumRecords(), 1u);
    EXPECT_FALSE(empty->hasValues());

    // A header line without keys adds no values either.
    auto headerOnly = KavstatResponse::parseText("_response_ begin kavstat ns\n_kavstat::ns\n_response_ end\n");
    EXPECT_FALSE(headerOnly->hasValues());

    // The main part is still empty here; one key in the _r_ part is enough.
    auto filled = KavstatResponse::parseText("_response_ begin kavstat ns\n_kavstat::ns\n_r_ _n_ 1\n_response_ end\n");
    EXPECT_TRUE(filled->hasValues());
}

// The name goes in as "old", so a row that expects "old" shows a line that leaves the name alone.
// Words beyond the expected ones are ignored, a begin line without a name still begins a reply,
// and a line that matches no tag, such as "_r", is fatal and puts its text into the name.
TEST(KavstatResponse, LineKindsAndNames) {
    struct Case {
        const char* line;
        KavstatResponse::lineType kind;
        const char* name;
    };
    const Case cases[] = {
        {"_event_ ev _a_ 1", KavstatResponse::eventLine, "ev"},
        {"_response_ begin kavstat rn extra", KavstatResponse::responseBegin, "rn"},
        {"_response_ begin", KavstatResponse::responseBegin, "old"},
        {"_response_ end extra", KavstatResponse::responseEnd, "old"},
        {"_response_", KavstatResponse::lineError, "old"},
        {"_kavstat::fs _a_ 1", KavstatResponse::recordHdr, "old"},
        {"_r_", KavstatResponse::readRecord, "old"},
        {"_w_", KavstatResponse::writeRecord, "old"},
        {"_stats_", KavstatResponse::rpcStats, "old"},
        {"_rpcObj_", KavstatResponse::rpcObject, "old"},
        {"_wti_", KavstatResponse::waiterItem, "old"},
        {"_bufr_", KavstatResponse::bufrItem, "old"},
        {"_mutex_", KavstatResponse::mutexItem, "old"},
        {"_condvar_", KavstatResponse::condvarItem, "old"},
        {"_error_ bad", KavstatResponse::lineError, "bad"},
        {"", KavstatResponse::lineError, "old"},
        {"_r", KavstatResponse::lineFatal, "_r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Name, store and list are new for each row, so no result depends on the line before it.
        std::string name = "old";
        ReplyStore store;
        KeyValues list;
        EXPECT_EQ(KavstatResponse::parseLine(c.line, name, store, list), c.kind);
        EXPECT_EQ(name, c.name);
    }
}

// Each getter reads its own part under its own label.
TEST(KavstatRecordGetters, EmptyRecordFailsNamingThePart) {
    auto response = KavstatResponse::parseText("_response_ begin kavstat ns\n_response_ end\n");
    // This is the one empty record that a reply without record lines holds; none of its parts has
    // a key, so each getter has to fail.
    const KavstatRecord& record = response->getRecordList()->front();
    CapturingLogger log;
    // The targets start at 1, so a getter that clears its target on failure can be told from one
    // that leaves it alone.
    uint16_t u16 = 1;
    uint32_t a = 1, b = 1;
    uint64_t u64 = 1, f1 = 1, f2 = 1, f3 = 1, array[2] = {1, 1};
    double d = 1;
    struct Call {
        const char* label;
        bool ok;
    };
    // A braced list is evaluated from left to right, so the calls log in the order of the rows and
    // line i belongs to row i. The label is the part name expected in that line; pair, quad and
    // array getters use labels of their own although they too read the main part.
    const Call calls[] = {
        {"main", record.getStrMain("_k_", log) != nullptr},
        {"read", record.getStrRead("_k_", log) != nullptr},
        {"write", record.getStrWrite("_k_", log) != nullptr},
        {"main", record.getInt16Main("_k_", u16, log)},
        {"main", record.getInt32Main("_k_", a, log)},
        {"read", record.getInt32Read("_k_", a, log)},
        {"write", record.getInt32Write("_k_", a, log)},
        {"main", record.getInt64Main("_k_", u64, log)},
        {"read", record.getInt64Read("_k_", u64, log)},
        {"write", record.getInt64Write("_k_", u64, log)},
        {"stat", record.getInt64Stat("_k_", u64, log)},
        {"main", record.getDoubleMain("_k_", d, log)},
        {"read", record.getDoubleRead("_k_", d, log)},
        {"write", record.getDoubleWrite("_k_", d, log)},
        {"stat", record.getDoubleStat("_k_", d, log)},
        {"iipair", record.getIntIntPairMain("_k_", a, b, log)},
        {"ifpair", record.getIntFP64PairMain("_k_", a, u64, log)},
        {"ifffquad", record.getIntFPFPFP64QuadMain("_k_", a, f1, f2, f3, log)},
        {"mainArray", record.getInt64ArrayMain("_k_", array, 2, log)},
    };
    const auto lines = log.lines();
    // Exactly one line per call; this must hold before the loop indexes both lists with the same
    // i.
    ASSERT_EQ(lines.size(), std::size(calls));
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(calls[i].label);
        EXPECT_FALSE(calls[i].ok);
        // Missing values are logged at debug level only.
        EXPECT_EQ(lines[i].severity, LogNameSpace::esDebug);
        EXPECT_EQ(lines[i].text, std::string("No values in: '") + calls[i].label + "'");
    }
    // The plain integer getters leave 0 behind when they fail, but the array getter does not touch
    // its elements: array[0] keeps its 1. A caller therefore has to check the result before using
    // an array.
    EXPECT_EQ(u16, 0);
    EXPECT_EQ(u64, 0u);
    EXPECT_EQ(array[0], 1u);
}

TEST(KavstatRecordGetters, PartsAreReadFromTheirOwnLine) {
    // _bytes_ appears in both the _r_ and the _w_ line with different values, so a getter that
    // reads the wrong part is caught.
    auto response = KavstatResponse::parseText(
        "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _name_ n1\n_r_ _bytes_ 10 _t_ 0.5\n"
        "_w_ _bytes_ 20\n_stats_ _calls_ 7\n_response_ end\n");
    const KavstatRecord& record = response->getRecordList()->front();
    CapturingLogger log;
    uint32_t rc = 1;
    uint64_t bytes = 0;
    double t = 0;
    EXPECT_TRUE(record.getInt32Main("_rc_", rc, log));
    // Needs no byte swap, as 0 looks the same in either order.
    EXPECT_EQ(rc, 0u);
    EXPECT_STREQ(record.getStrMain("_name_", log), "n1");
    EXPECT_TRUE(record.getInt64Read("_bytes_", bytes, log));
    // The 64-bit getters store their value in big-endian order, ready for a record, so it is
    // turned back before comparing. On a little-endian host the raw variable would not read as 10.
    EXPECT_EQ(be64toh(bytes), 10u);
    EXPECT_TRUE(record.getInt64Write("_bytes_", bytes, log));
    EXPECT_EQ(be64toh(bytes), 20u);
    EXPECT_TRUE(record.getInt64Stat("_calls_", bytes, log));
    EXPECT_EQ(be64toh(bytes), 7u);
    EXPECT_TRUE(record.getDoubleRead("_t_", t, log));
    // Doubles come back in host order and unscaled, so they are compared directly.
    EXPECT_EQ(t, 0.5);
    // There is no fallback to another part: _bytes_ exists for read and write, but asking main for
    // it fails. As main does have keys, the message names the missing key instead of saying that
    // the part has no values.
    EXPECT_FALSE(record.getInt64Main("_bytes_", bytes, log));
    EXPECT_TRUE(log.contains(LogNameSpace::esDebug, "Key '_bytes_' not found in 'main'"));
}

}  // namespace
