/*
 * Tests the parsing of text replies built from tagged lines: a begin line, key and value lines
 * that pair up into records, an error line and an end line. Each row of the reply table goes
 * through GenericParser::parse, and the two render functions turn the records and messages into
 * text that is compared with the row. A separate test follows parseResponse through three calls
 * that share one list and one logger. A second table feeds byte sequences to validString.
 */
#include "sensors/GenericParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CaseName.h"
#include "support/fake/CapturingLogger.h"

namespace {

using LogNameSpace::esError;
using LogNameSpace::esWarning;

// "{k=v,...}{n=v,...}" per record, one record a line.
std::string render(const GenericParser::RecordList& records) {
    // Pairs are written in the order the groups yield them, with no sorting here. PAIR names node,
    // sensor, disk and comes out as disk, node, sensor, so the expected texts must list names in
    // the order the parsed groups keep. An empty group still prints its braces, as in "{}{v=1}".
    std::string text;
    for (const GenericParser::Record r : records) {
        for (const PairGroups::Group& part : {r.keys, r.values}) {
            text += "{";
            std::string sep;
            // sep is empty for the first pair and a comma from then on; the comma operator keeps
            // both assignments inside the unbraced loop body.
            for (const PairGroups::Pair nv : part)
                text += sep + std::string(nv.name) + "=" + std::string(nv.value), sep = ",";
            text += "}";
        }
        text += "\n";
    }
    return text;
}

// "W:text" / "E:text" per line.
std::vector<std::string> render(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    // Only esError gives "E:"; every other severity shows as "W:".
    for (const LogLine& l : lines) out.push_back(std::string(l.severity == esError ? "E:" : "W:") + l.text);
    return out;
}

// B, E and both lines of PAIR end in a line feed, so they can be joined with + and still form
// whole lines. Rows that test the ending itself leave E out or spell the end line by hand.
const std::string B = "_response_ begin\n";
const std::string E = "_response_ end\n";
const std::string PAIR = "_key_ node:- sensor:- disk:sda\n_val_ reads:12 writes:7\n";
const std::string PAIR_RECORD = "{disk=sda,node=-,sensor=-}{reads=12,writes=7}\n";
// Includes the "W:" that render adds, so it compares directly with a rendered line. The
// parseResponse test passes the severity separately and therefore uses the bare text.
const std::string NO_END = "W:Response not terminated with _response_ end";
// Expected when a key line is replaced by another key line before a value line arrives, at most
// three times per reply. Five key lines in a row drop four sets, which gives three of these
// messages and then "1 more". A key line left over at the end line gives no message.
const std::string KEYS_WITHOUT_VALUES =
    "W:Key element set present but has no corresponding metric values, ignoring unmatched key elements.";

// "junk 0\njunk 1\n..." of `count` lines.
std::string junkLines(int count) {
    // The number in each line shows which ones were quoted in the messages, namely the first
    // three.
    std::string text;
    for (int i = 0; i < count; ++i) text += "junk " + std::to_string(i) + "\n";
    return text;
}

struct ReplyCase {
    const char* what;
    std::string reply;
    std::string records;  // render() of what is kept
    // Separate from having no records: an empty reply or plain junk gives none and is not voided,
    // while a voided reply also loses the records read before the offending line.
    bool voided;
    // The complete messages in order, so an extra, missing or misplaced one fails the row.
    std::vector<std::string> lines;
    // Handed to parse as the state of the previous poll. The row that sets it to false still
    // expects the error line to void the reply, but without a message.
    bool prevState = true;
};

class GenericReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(GenericReplies, GiveTheirRecordsAndMessages) {
    const ReplyCase& c = GetParam();
    // The records view the reply text, so it has to outlive r; c.reply does, because it belongs to
    // the test parameter.
    GenericParser::Result r = GenericParser::parse("disks", c.reply, c.prevState);
    EXPECT_EQ(render(r.records), c.records);
    EXPECT_EQ(r.voided, c.voided);
    EXPECT_EQ(render(r.lines), c.lines);
}

// The character straight after a five-character tag is dropped, so "_key_a:b" leaves ":b", an
// empty name with value b, and "_key_x" gives an empty set instead of the bare-tag error. Only the
// first colon splits, so "t:12:30" is t with 12:30. Text beyond the end line is counted with its
// line feeds: "abc" plus one makes 4. Of 100000 junk lines, three are quoted and 99997 counted,
// and that count comes last, after the missing-end or voiding message.
INSTANTIATE_TEST_SUITE_P(
    Table, GenericReplies,
    ::testing::Values(
        ReplyCase{"one record", B + PAIR + E, PAIR_RECORD, false, {}},
        ReplyCase{"two records in reply order",
                  B + PAIR + "_key_ node:n sensor:s disk:sdb\n_val_ reads:1\n" + E,
                  PAIR_RECORD + "{disk=sdb,node=n,sensor=s}{reads=1}\n", false, {}},
        ReplyCase{"second value line for one key line voids", B + PAIR + "_val_ reads:3\n" + E, "", true,
                  {"E:Metric values defined without associated key elements, ignoring response."}},
        ReplyCase{"blanks, carriage returns and empty lines do not matter",
                  "\n  _response_ begin\r\n\n\t_key_ node:- sensor:- disk:sda \r\n  _val_ reads:12 writes:7\r\n\r\n"
                  "   _response_ end\r\n",
                  PAIR_RECORD, false, {}},
        ReplyCase{"pair straight after the tag loses its first character", B + "_key_a:b\n_val_ v:1\n" + E,
                  "{=b}{v=1}\n", false, {}},
        ReplyCase{"two blanks after the tag keep the pair", B + "_key_  a:b\n_val_ v:1\n" + E, "{a=b}{v=1}\n", false,
                  {}},
        ReplyCase{"value split at the first colon", B + "_key_ t:12:30\n_val_ v:1:2\n" + E, "{t=12:30}{v=1:2}\n",
                  false, {}},
        ReplyCase{"repeated name in one line keeps the later value", B + "_key_ a:1 a:2\n_val_ v:1 v:9\n" + E,
                  "{a=2}{v=9}\n", false, {}},
        ReplyCase{"tag followed by one character only gives an empty key set", B + "_key_x\n_val_ v:1\n" + E,
                  "{}{v=1}\n", false, {}},
        ReplyCase{"key value with DEL voids", B + "_key_ a:x\x7fy\n_val_ v:1\n" + E, "", true,
                  {R"(W:Key value for key element a not a readable string (x\x7fy), ignoring response.)"}},
        ReplyCase{"key value with a C1 control voids", B + "_key_ a:\xc2\x85\n_val_ v:1\n" + E, "", true,
                  {R"(W:Key value for key element a not a readable string (\xc2\x85), ignoring response.)"}},
        ReplyCase{"value texts are not tested", B + "_key_ a:\xc3\xa9\xf0\x9f\x98\x80\n_val_ v:\x7f\n" + E,
                  "{a=\xc3\xa9\xf0\x9f\x98\x80}{v=\x7f}\n", false, {}},
        ReplyCase{"key line after key line drops the first set", B + "_key_ a:1\n_key_ a:2\n_val_ v:1\n" + E,
                  "{a=2}{v=1}\n", false,
                  {KEYS_WITHOUT_VALUES}},
        ReplyCase{"key line before the end line gives no record and no message", B + PAIR + "_key_ a:1\n" + E,
                  PAIR_RECORD, false, {}},
        ReplyCase{"error line after records voids them", B + PAIR + "_error_  disk table unreadable \n" + E, "",
                  true, {"E:proxy \"disks\" command failed: disk table unreadable"}},
        ReplyCase{"error line is silent after a poll without data", B + PAIR + "_error_ gone\n" + E, "", true, {},
                  false},
        ReplyCase{"error line before the begin line is honoured", "_error_ [NOTSUPPORTED]\n" + B + PAIR + E, "",
                  true, {"E:proxy \"disks\" command failed: [NOTSUPPORTED]"}},
        ReplyCase{"missing end line keeps the records", B + PAIR, PAIR_RECORD, false, {NO_END}},
        ReplyCase{"no begin line at all", "hello\n", "", false,
                  {"W:Unrecognized input line: \"hello\", ignored.", NO_END}},
        ReplyCase{"unrecognized line before the begin line is only a warning",
                  "Could not execute x\n" + B + PAIR + E, PAIR_RECORD, false,
                  {"W:Unrecognized input line: \"Could not execute x\", ignored."}},
        ReplyCase{"text after the end line is counted and not parsed", B + PAIR + E + "abc\n", PAIR_RECORD, false,
                  {"W:4 characters ignored beyond _response_ end"}},
        ReplyCase{"error line after the end line is not read", B + PAIR + E + "_error_ x", PAIR_RECORD, false,
                  {"W:9 characters ignored beyond _response_ end"}},
        ReplyCase{"end line without a line feed", B + PAIR + "_response_ end", PAIR_RECORD, false, {}},
        ReplyCase{"begin and end tags may be followed by text", "_response_ beginning\n" + PAIR + "_response_ endless\n",
                  PAIR_RECORD, false, {}},
        ReplyCase{"key line before the begin line", PAIR + E, "", true,
                  {"E:_key_ received before _response_ begin, ignoring response."}},
        ReplyCase{"value line before the begin line", "_val_ a:1\n", "", true,
                  {"E:_val_ received before _response_ begin, ignoring response."}},
        ReplyCase{"end line before the begin line", E, "", true,
                  {"E:_response_ end received before _response_ begin, ignoring response."}},
        ReplyCase{"second begin line", B + PAIR + B + E, "", true,
                  {"E:Repeat of _response_ begin, ignoring response."}},
        ReplyCase{"bare key tag", B + "_key_   \n" + E, "", true,
                  {"E:Tag _key_ is present, but no value for key, ignoring response"}},
        ReplyCase{"bare value tag", B + "_key_ a:1\n_val_\n" + E, "", true,
                  {"E:Tag _val_ present, but no values provided, ignoring response."}},
        ReplyCase{"key token without a colon", B + "_key_ a:1 b\n" + E, "", true,
                  {"W:Unable to parse key element b, missing \":\", ignoring response."}},
        ReplyCase{"value token without a colon", B + "_key_ a:1\n_val_ v:1 w\n" + E, "", true,
                  {"W:Unable to parse value element w, missing \":\", ignoring response."}},
        ReplyCase{"unrecognised lines after the third are only counted", "a\nb\n" + B + "c\nd\n" + PAIR + "e\n" + E,
                  PAIR_RECORD, false,
                  {"W:Unrecognized input line: \"a\", ignored.", "W:Unrecognized input line: \"b\", ignored.",
                   "W:Unrecognized input line: \"c\", ignored.",
                   "W:... and 2 more unrecognised lines in this reply"}},
        ReplyCase{"a reply of junk writes four lines and its missing end", junkLines(100000), "", false,
                  {"W:Unrecognized input line: \"junk 0\", ignored.", "W:Unrecognized input line: \"junk 1\", ignored.",
                   "W:Unrecognized input line: \"junk 2\", ignored.",
                   NO_END, "W:... and 99997 more unrecognised lines in this reply"}},
        ReplyCase{"junk before a voiding line is counted too", junkLines(5) + "_val_ a:1\n", "", true,
                  {"W:Unrecognized input line: \"junk 0\", ignored.", "W:Unrecognized input line: \"junk 1\", ignored.",
                   "W:Unrecognized input line: \"junk 2\", ignored.",
                   "E:_val_ received before _response_ begin, ignoring response.",
                   "W:... and 2 more unrecognised lines in this reply"}},
        ReplyCase{"key sets without values after the third are only counted",
                  B + "_key_ a:1\n_key_ a:2\n_key_ a:3\n_key_ a:4\n_key_ a:5\n_val_ v:1\n" + E, "{a=5}{v=1}\n", false,
                  {KEYS_WITHOUT_VALUES, KEYS_WITHOUT_VALUES, KEYS_WITHOUT_VALUES,
                   "W:... and 1 more key element sets without metric values in this reply"}},
        ReplyCase{"empty reply", "", "", false, {}}),
    testsupport::NameFromWhat());

// The three calls build on each other, because res and log carry over: the first fills the list,
// the second must leave that record in place, and the third must remove it. Reordering them
// changes what each check proves.
TEST(GenericParseResponse, AppendsKeepsOrEmptiesTheCallersListAndLogs) {
    GenericParser parser;
    CapturingLogger log;
    GenericParser::RecordList res;
    // A named string instead of a temporary, since res is still read after the call returns. It
    // also lacks E, so the same call shows that a warning reaches the logger while the record is
    // kept.
    const std::string reply = B + PAIR;  // the records view it
    parser.parseResponse("disks", reply, res, log, true);
    EXPECT_EQ(render(res), PAIR_RECORD);
    EXPECT_EQ(log.count(esWarning, "Response not terminated with _response_ end"), 1u);

    parser.parseResponse("disks", "", res, log, true);  // untouched
    EXPECT_EQ(res.size(), 1u);
    // An error line voids the reply even without a begin line, and voiding clears the caller's
    // list, including the record an earlier call put there.
    parser.parseResponse("disks", "_error_ down", res, log, true);
    EXPECT_TRUE(res.empty());
    EXPECT_EQ(log.count(esError, "proxy \"disks\" command failed: down"), 1u);
}

struct Utf8Case {
    const char* what;
    // A std::string so that it can hold a NUL. That row passes the length 3 explicitly, because
    // construction from the literal alone would stop after "a".
    std::string bytes;
    bool valid;
};

class ValidStrings : public ::testing::TestWithParam<Utf8Case> {};

// Tests the readable-text rule by itself. The reply table shows its effect on a reply: DEL or a C1
// control in a key value voids it, while metric values are not tested.
TEST_P(ValidStrings, AcceptPrintableTextOnly) {
    EXPECT_EQ(GenericParser::validString(GetParam().bytes), GetParam().valid);
}

// Several rows sit on the two sides of a limit. \xc2\x80 and \xc2\x9f are U+0080 and U+009F, the
// ends of the C1 controls, and are refused; \xc2\xa0 is U+00A0 and passes. \xed\x9f\xbf is U+D7FF,
// just below the surrogates U+D800 to U+DFFF, which are refused. \xf4\x8f\xbf\xbf is U+10FFFF, the
// highest code point, and \xf4\x90\x80\x80 would be U+110000. The units cut short end before their
// last continuation byte, so the end of the string has to be checked as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidStrings,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"printable ASCII", " ~azAZ09:-", true},
                      Utf8Case{"tab", "a\tb", false}, Utf8Case{"NUL", std::string("a\0b", 3), false},
                      Utf8Case{"unit separator", "\x1f", false}, Utf8Case{"DEL", "\x7f", false},
                      Utf8Case{"bare continuation byte", "\x80", false},
                      Utf8Case{"first C1 control", "\xc2\x80", false}, Utf8Case{"last C1 control", "\xc2\x9f", false},
                      Utf8Case{"no-break space", "\xc2\xa0", true}, Utf8Case{"e acute", "\xc3\xa9", true},
                      Utf8Case{"two-byte unit cut short", "a\xc3", false},
                      Utf8Case{"bad continuation", "\xc3\x41", false},
                      Utf8Case{"last before surrogates", "\xed\x9f\xbf", true},
                      Utf8Case{"first surrogate", "\xed\xa0\x80", false},
                      Utf8Case{"last surrogate", "\xed\xbf\xbf", false},
                      Utf8Case{"three-byte unit cut short", "\xe2\x82", false},
                      Utf8Case{"emoji", "\xf0\x9f\x98\x80", true}, Utf8Case{"last code point", "\xf4\x8f\xbf\xbf", true},
                      Utf8Case{"above the last code point", "\xf4\x90\x80\x80", false},
                      Utf8Case{"four-byte unit cut short", "\xf0\x9f\x98", false},
                      Utf8Case{"five-byte lead", "\xf8\x88\x80\x80\x80", false}, Utf8Case{"byte FF", "\xff", false},
                      Utf8Case{"overlong NUL passes", "\xc0\x80", true},
                      Utf8Case{"overlong three-byte form passes", "\xe0\x80\x80", true},
                      Utf8Case{"overlong four-byte form passes", "\xf0\x80\x80\x80", true}),
    testsupport::NameFromWhat());

}  // namespace
