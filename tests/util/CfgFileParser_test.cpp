/*
 * Feeds configuration texts held in memory to the parser and checks either the values that land in
 * the store or, after a failure, the error number, line and last identifier. The fixture's parse()
 * starts each text with a new parser and keeps it, so what a test asks the parser afterwards
 * concerns the latest text. dump() goes the other way, from a store to text, and the later tests
 * join the two: a dumped store must parse back into an equal one. checkWritable is tested as the
 * guard of that round trip, naming what a dump could not bring back.
 */
#include "util/CfgFileParser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "support/Fixtures.h"

using namespace Cfg;

namespace {

class CfgFileParserTest : public ::testing::Test {
protected:
    // Runs before each test body, and so ahead of the first use of defs().
    void SetUp() override { SensorDefaultConfig::init_static(); }
    const ParamDefStore& defs() { return SensorDefaultConfig::get_KelvoSensorsDefinition(); }

    // The store is not emptied here: a test that parses several texts into one store adds to what
    // it already holds, as IntegerRange does with a single key.
    bool parse(const std::string& text, ParamValStore& store) {
        std::istringstream in(text);
        parser = CfgFileParser();
        return parser.parse(in, store, defs());
    }

    // The empty prefix leaves top-level statements unindented; DumpExample shows those inside a
    // block one tab further in.
    static std::string dump(const ParamValStore& store) {
        std::ostringstream out;
        CfgFileParser::dumpCfg(out, "", store);
        return out.str();
    }

    // A member rather than a local of parse(), so that the error, line and identifier can still be
    // read after parse() has returned.
    CfgFileParser parser;
};

}  // namespace

TEST_F(CfgFileParserTest, GrammarForms) {
    ParamValStore s;
    // One text mixes the forms: no space around the equals sign, a statement spread over lines
    // with comments between its parts, several statements on one line with no separator, and a
    // list that goes on after a line break.
    ASSERT_TRUE(parse("loglevel=\"debug\"\n"
                      "colRedundancy # comment\n = \n# another\n - 5\n"
                      "piddir = \"/run # not a comment\"\n"
                      "hostname = \"two\nlines\"  daemonize = f delay_initial_poll=Y\n"
                      "colCandidates = \"a\" ,\n \"b\", \"c\"\n"
                      "sensors = { name = \"CPU\" period = 1 }, { name = \"Load\" period = 2 }",
                      s));
    std::string str;
    int i = 0;
    // Starts as true, so the "f" of daemonize passes only if getFlag really writes false; the "Y"
    // that follows must then turn it back.
    bool b = true;
    EXPECT_TRUE(s.getString("loglevel", str));
    EXPECT_EQ(str, "debug");
    EXPECT_TRUE(s.getInt("colRedundancy", i));
    // The minus sign may stand apart from its digits: the text has "- 5", on a later line than the
    // key.
    EXPECT_EQ(i, -5);
    EXPECT_TRUE(s.getString("piddir", str));
    EXPECT_EQ(str, "/run # not a comment");
    EXPECT_TRUE(s.getString("hostname", str));
    EXPECT_EQ(str, "two\nlines");
    EXPECT_TRUE(s.getFlag("daemonize", b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(s.getFlag("delay_initial_poll", b));
    EXPECT_TRUE(b);
    const StrVec* strs = nullptr;
    ASSERT_TRUE(s.getStrVec("colCandidates", strs));
    EXPECT_EQ(*strs, StrVec({"a", "b", "c"}));
    const ParamVec* blocks = nullptr;
    ASSERT_TRUE(s.getParamStoreVec("sensors", blocks));
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_TRUE((*blocks)[1]->getInt("period", i));
    EXPECT_EQ(i, 2);
    // Lines count from 1 and the text holds ten line feeds: one after loglevel, four in
    // colRedundancy, one after piddir, two for hostname and two for colCandidates.
    EXPECT_EQ(parser.getLineNo(), 11);  // newlines inside comments and strings count
}

TEST_F(CfgFileParserTest, IntegerRange) {
    ParamValStore s;
    int i = 0;
    ASSERT_TRUE(parse("colRedundancy = 2147483647", s));
    ASSERT_TRUE(s.getInt("colRedundancy", i));
    EXPECT_EQ(i, 2147483647);
    // The digits alone, 2147483648, are one more than an int can hold, so the sign must be known
    // before the range is judged. Converting first and negating afterwards would refuse this valid
    // value.
    ASSERT_TRUE(parse("colRedundancy = -2147483648", s));
    ASSERT_TRUE(s.getInt("colRedundancy", i));
    EXPECT_EQ(i, INT32_MIN);
    // Leading zeros are accepted.
    ASSERT_TRUE(parse("colRedundancy = 007", s));
    ASSERT_TRUE(s.getInt("colRedundancy", i));
    EXPECT_EQ(i, 7);
}

TEST_F(CfgFileParserTest, LaterStatementWins) {
    ParamValStore s;
    // A repeated list key replaces the whole list instead of appending to it: "a", "b" followed by
    // "c" leaves just "c".
    ASSERT_TRUE(parse("colCandidates = \"a\", \"b\"\ncolCandidates = \"c\"\nloglevel = \"x\" loglevel = \"y\"", s));
    const StrVec* strs = nullptr;
    ASSERT_TRUE(s.getStrVec("colCandidates", strs));
    EXPECT_EQ(*strs, StrVec({"c"}));
    std::string str;
    EXPECT_TRUE(s.getString("loglevel", str));
    EXPECT_EQ(str, "y");
}

struct BadText {
    const char* what;
    // A std::string, since the row with a NUL passes its length: 8 letters, the NUL, "= " and
    // three characters for the quoted x make 14. A plain C string would end at the NUL.
    std::string text;
    CfgFileParser::ErrorToken error;
    // Where the parser stands when it gives up, which can be past the faulty word: "daemonize =
    // yes" with its line feed gives 2, but "daemonize = x" gives 1.
    int line;
    const char* ident;  // for errors 2 and 3
};

TEST_F(CfgFileParserTest, MalformedTexts) {
    // 4294967297 is 2^32 + 1, which would pass as a period of 1 if cut to 32 bits. The literal
    // with \x01 is split because the f after it would be read as another hex digit. Texts without
    // a statement are errors too.
    const BadText cases[] = {
        {"unknown key", "loglevel = \"info\"\nnosuchkey = 1\n", CfgFileParser::unknownIdentifier, 2, "nosuchkey"},
        {"unknown key in block, last statement", "sensors = {\n name = \"CPU\"\n color = \"red\" }",
         CfgFileParser::unknownIdentifier, 3, "color"},
        {"identifier with full stop", "log.level = \"x\"", CfgFileParser::unknownIdentifier, 1, "log.level"},
        {"flag given an integer", "daemonize = 1 ", CfgFileParser::wrongType, 1, "daemonize"},
        {"string given to integer key", "colRedundancy = \"2\" ", CfgFileParser::wrongType, 1, "colRedundancy"},
        {"block given to string key", "logfile = { name = \"x\" }", CfgFileParser::wrongType, 1, "logfile"},
        {"wrong type in block", "sensors = { period = \"1\" }", CfgFileParser::wrongType, 1, "period"},
        {"missing =", "loglevel \"info\"", CfgFileParser::syntaxError, 1, nullptr},
        {"flag as a word", "daemonize = yes\n", CfgFileParser::syntaxError, 2, nullptr},
        {"flag letter unknown", "daemonize = x\n", CfgFileParser::syntaxError, 1, nullptr},
        {"identifier with minus", "port-1 = 3", CfgFileParser::syntaxError, 1, nullptr},
        {"mixed list", "colCandidates = \"a\",\n 2", CfgFileParser::syntaxError, 2, nullptr},
        {"integer list then string", "colRedundancy = 1, \"a\"", CfgFileParser::syntaxError, 1, nullptr},
        {"two minus signs", "colRedundancy = --1", CfgFileParser::syntaxError, 1, nullptr},
        {"unterminated string", "loglevel = \"info\n\n", CfgFileParser::syntaxError, 3, nullptr},
        {"control character in string", "loglevel = \"in\x01" "fo\"", CfgFileParser::syntaxError, 1, nullptr},
        {"high byte in string", "loglevel = \"caf\xc3\xa9\"", CfgFileParser::syntaxError, 1, nullptr},
        {"empty block", "sensors = {\n # nothing\n }", CfgFileParser::syntaxError, 3, nullptr},
        {"trailing comma in list", "colCandidates = \"a\", \n", CfgFileParser::syntaxError, 2, nullptr},
        {"trailing comma after block", "sensors = { name = \"a\" },\n", CfgFileParser::syntaxError, 2, nullptr},
        {"out-of-range integer", "loglevel = \"info\"\nsensors = { name = \"CPU\"\n period = 4294967297\n }",
         CfgFileParser::syntaxError, 3, nullptr},
        {"just above int32", "colRedundancy = 2147483648\n", CfgFileParser::syntaxError, 1, nullptr},
        {"just below int32", "colRedundancy = -2147483649\n", CfgFileParser::syntaxError, 1, nullptr},
        {"empty text", "", CfgFileParser::syntaxError, 1, nullptr},
        {"only a comment", "\n# nothing here\n", CfgFileParser::syntaxError, 3, nullptr},
        {"only braces", "{}", CfgFileParser::syntaxError, 1, nullptr},
        {"closing brace at top level", "loglevel = \"x\" }", CfgFileParser::syntaxError, 1, nullptr},
        {"byte order mark", "\xef\xbb\xbfloglevel = \"x\"", CfgFileParser::syntaxError, 1, nullptr},
        {"NUL after identifier", std::string("loglevel\0= \"x\"", 14), CfgFileParser::syntaxError, 1,
         nullptr},
    };
    for (const BadText& c : cases) {
        ParamValStore s;
        EXPECT_FALSE(parse(c.text, s)) << c.what;
        EXPECT_EQ(parser.getErrorNum(), c.error) << c.what;
        EXPECT_EQ(parser.getLineNo(), c.line) << c.what;
        // Syntax errors carry no expected identifier, so it goes unchecked for them.
        if (c.ident != nullptr) {
            EXPECT_STREQ(parser.getLastIdent(), c.ident) << c.what;
        }
    }
}

TEST_F(CfgFileParserTest, FailureKeepsEarlierStatements) {
    ParamValStore s;
    // Parsing stops at bogus: the two statements before it stay stored and hostname is never
    // reached. A caller that wants all or nothing must parse into a store it can throw away.
    EXPECT_FALSE(parse("loglevel = \"debug\"\npiddir = \"/run\"\nbogus = 1\nhostname = \"h\"", s));
    std::string str;
    EXPECT_TRUE(s.getString("loglevel", str));
    EXPECT_TRUE(s.getString("piddir", str));
    EXPECT_FALSE(s.getString("hostname", str));
    // A parser that has read nothing gives a fixed text, not a null pointer.
    EXPECT_STREQ(CfgFileParser().getLastIdent(), "unknown identifier");
}

TEST_F(CfgFileParserTest, DumpExample) {
    ParamValStore s, collector;
    collector.putStr("host", "");
    collector.putStr("port", "4739");
    s.putStore("collectors", collector);
    s.putFlag("daemonize", true);
    s.putIntVec("colRedundancy", {-1, 2});
    s.putStrVec("colCandidates", {"a", "b"});
    // Statements come out in byte order of their keys, not in the order they were put. Capitals
    // sort before small letters, so colRedundancy precedes collectors.
    EXPECT_EQ(dump(s),
              "colCandidates = \"a\", \"b\"\n"
              "colRedundancy = -1, 2\n"
              "collectors = {\n\thost = \"\"\n\tport = \"4739\"\n}\n"
              "daemonize = T\n");
    ParamValStore back;
    ASSERT_TRUE(parse(dump(s), back));
    EXPECT_TRUE(back == s);
}

TEST_F(CfgFileParserTest, DefaultsDumpMatchesFixtureAndReadsBack) {
    SensorDefaultConfig defaults;
    const ParamValStore& store = defaults.get_KelvoSensorsConfig();
    const std::string text = dump(store);
    // The defaults are pinned as text, so a changed default needs the same change in the fixture.
    EXPECT_EQ(text, testsupport::fixtureText("default_config.cfg"));
    std::string error;
    EXPECT_TRUE(CfgFileParser::checkWritable(store, error)) << error;
    ParamValStore back;
    ASSERT_TRUE(parse(text, back)) << parser.getLineNo();
    EXPECT_TRUE(back == store);
}

struct Unwritable {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*fill)(ParamValStore&);
    const char* error;
};

TEST_F(CfgFileParserTest, CheckWritableRefusesWhatCannotReadBack) {
    // Each row mirrors a limit of the grammar: a list or block needs at least one entry, and an
    // empty store would dump to the empty text that MalformedTexts shows being refused. A fault
    // inside a block is reported with a dotted path, as in "sensors.name".
    const Unwritable cases[] = {
        {"empty string list", [](ParamValStore& s) { s.putStrVec("colCandidates", {}); },
         "\"colCandidates\" is an empty list"},
        {"empty integer list", [](ParamValStore& s) { s.putIntVec("colRedundancy", {}); },
         "\"colRedundancy\" is an empty list"},
        {"double quote", [](ParamValStore& s) { s.putStr("hostname", "a\"b"); },
         "\"hostname\" holds a double quote"},
        {"control character", [](ParamValStore& s) { s.putStr("hostname", "a\x1b"); },
         "\"hostname\" holds a control character"},
        {"high byte", [](ParamValStore& s) { s.putStr("hostname", "caf\xc3\xa9"); },
         "\"hostname\" holds a byte of 0x80 or more"},
        {"nested", [](ParamValStore& s) {
             ParamValStore b;
             b.putStr("name", "x\"");
             s.putStore("sensors", b);
         }, "\"sensors.name\" holds a double quote"},
        {"empty block", [](ParamValStore& s) {
             ParamValStore b;
             s.putStore("sensors", b);
         }, "\"sensors\" holds an empty block"},
        {"key that is no identifier", [](ParamValStore& s) { s.putInt("port-1", 3); },
         "\"port-1\" is not an identifier"},
        {"empty store", [](ParamValStore&) {}, "empty configuration"},
    };
    for (const Unwritable& c : cases) {
        ParamValStore s;
        c.fill(s);
        std::string error;
        EXPECT_FALSE(CfgFileParser::checkWritable(s, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    // White space of every kind is fine in a string and reads back.
    ParamValStore ok;
    // Holds tab, line feed, carriage return, form feed and vertical tab between letters (\ff is a
    // form feed, then the letter f). The signs after them have a meaning in the grammar outside
    // quotes.
    ok.putStr("hostname", "a b\tc\nd\re\ff\vg # , { }");
    std::string error;
    EXPECT_TRUE(CfgFileParser::checkWritable(ok, error)) << error;
    ParamValStore back;
    ASSERT_TRUE(parse(dump(ok), back));
    EXPECT_TRUE(back == ok);
}
