// The pool listing and its tokenizer.
#include "sensors/VeskCapParser.h"

#include <gtest/gtest.h>

#include "sensors/vesk/ReplyLines.h"
#include "support/CaseName.h"

using vesktest::fixtureReply;
using vesktest::replyLines;
using vesktest::replyOrFixture;
using Record = VeskCapParser::Record;
using Tokens = std::vector<std::string>;

namespace {

struct TokenCase {
    const char* name;
    const char* line;
    Tokens tokens;
};

// The first token follows other rules than the rest. The name ends at a blank or tab and keeps
// hyphens and points; later tokens split at blanks, points, commas, hyphens and parentheses, but
// not at tabs. So "p\t\tx\ty" loses the one tab that ends the name and keeps the others within the
// second token. A percent sign stays with its number, and a newline after a closing parenthesis
// becomes a token of its own.
const TokenCase kTokenCases[] = {
    {"listing_row",
     "system   0  4 MB  yes  yes  209715200  190000000 ( 90%)  209715200  195000000 ( 93%)\n",
     {"system", "0", "4", "MB", "yes", "yes", "209715200", "190000000", "90%", "209715200", "195000000", "93%", "\n"}},
    {"name_keeps_hyphen_and_point", "my-pool.v2 1,2", {"my-pool.v2", "1", "2"}},
    {"tab_ends_name_only", "p\t\tx\ty", {"p", "\tx\ty"}},
    {"point_splits_value", "p 1.5 7", {"p", "1", "5", "7"}},
    {"leading_blanks", "   p  q", {"p", "q"}},
    {"blanks_only", "    ", {}},
    {"empty", "", {}},
    {"newline_only", "\n", {"\n"}},
    {"parentheses_and_commas", "p (a),(b)-c", {"p", "a", "b", "c"}},
};

class PoolTokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(PoolTokenizer, Tokens) { EXPECT_EQ(VeskCapParser::cutPoolLine(GetParam().line), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(Lines, PoolTokenizer, ::testing::ValuesIn(kTokenCases), testsupport::CaseName());

struct PoolCase {
    const char* name;
    std::string reply;  // a fixture name when it ends in ".reply"
    // A row holds just the columns its line reached: "Failed to access" has three tokens, too few
    // for anything but poolName.
    std::vector<Record> rows;
    const char* error;
};

// Columns are taken by token position: 0 name, 4 data, 5 metaData, 6 and 7 data sizes, 9 and 10
// metadata sizes. A block size such as "4 MB" fills positions 2 and 3, and the percentage at 8 is
// passed over. "1.5" becomes two tokens, so everything behind it moves up by one: tot_metaKB reads
// "x" instead of "8". With eleven tokens the newline is still attached to the last value.
const PoolCase kPoolCases[] = {
    {"listing",
     "commands/zexlspool34_padded_percent.reply",
     {{{"poolName", "system"}, {"data", "yes"}, {"metaData", "yes"}, {"tot_dataKB", "209715200"},
       {"free_dataKB", "190000000"}, {"tot_metaKB", "209715200"}, {"free_metaKB", "195000000"}},
      {{"poolName", "data1"}, {"data", "yes"}, {"metaData", "no"}, {"tot_dataKB", "1048576000"},
       {"free_dataKB", "810000000"}, {"tot_metaKB", "0"}, {"free_metaKB", "0"}}},
     ""},
    {"failed_access",
     "commands/zexlspool34_failed_access.reply",
     {},
     "Failed to access file system fs9: no such file system. (Error: no filesystem does exist)"},
    {"command_not_run",
     "commands/zexlspool34_not_executed.reply",
     {},
     "Could not execute /usr/qtk/kavfs/bin/zexlspool34: No such file or directory (2) (Error: pool listing command "
     "did not run)"},
    {"pipes_not_created",
     "Could not create pipes: Too many open files (24)\n",
     {},
     "Could not create pipes: Too many open files (24) (Error: pool listing command did not run)"},
    {"failure_text_on_later_line_is_a_row",
     "Storage pools in file system at '/kav/fs1':\nFailed to access\n",
     {{{"poolName", "Failed"}}},
     ""},
    {"headings_only", "Storage pools in file system at '/kav/fs1':\nName Id\n", {}, ""},
    {"pool_named_like_heading_is_skipped", "Names 1 2 3 yes no 10 5 1 2 3\n", {}, ""},
    {"blank_line_gives_empty_row", "   ", {{}}, ""},
    {"blank_line_with_newline", "   \n", {{{"poolName", "\n"}}}, ""},
    {"eleven_tokens_keep_newline",
     "p 1 2 3 y n 10 5 x 8 7\n",
     {{{"poolName", "p"}, {"data", "y"}, {"metaData", "n"}, {"tot_dataKB", "10"}, {"free_dataKB", "5"},
       {"tot_metaKB", "8"}, {"free_metaKB", "7\n"}}},
     ""},
    {"decimal_point_shifts_columns",
     "p 1 2 3 y n 1.5 5 x 8 7\n",
     {{{"poolName", "p"}, {"data", "y"}, {"metaData", "n"}, {"tot_dataKB", "1"}, {"free_dataKB", "5"},
       {"tot_metaKB", "x"}, {"free_metaKB", "8"}}},
     ""},
};

class PoolListing : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolListing, RowsAndError) {
    const PoolCase& c = GetParam();
    std::vector<std::string> lines = replyOrFixture(c.reply);
    std::vector<Record> rows;
    std::string error;
    // Both outputs start empty here; what happens to earlier content is checked separately below.
    VeskCapParser().parsePoolResponse(&lines, rows, error);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Replies, PoolListing, ::testing::ValuesIn(kPoolCases), testsupport::CaseName());

// The parser does not clear its outputs, so a caller that reuses them must empty rows and error
// itself.
TEST(PoolListingCalls, AppendsAndLeavesErrorAlone) {
    std::vector<std::string> lines = fixtureReply("commands/zexlspool34_padded_percent.reply");
    std::vector<Record> rows;
    std::string error = "earlier";
    VeskCapParser parser;
    parser.parsePoolResponse(&lines, rows, error);
    parser.parsePoolResponse(&lines, rows, error);
    ASSERT_EQ(rows.size(), 4u);
    // Each call adds two rows, so index 2 is the first pool of the second call.
    EXPECT_EQ(rows[2].at("poolName"), "system");
    EXPECT_EQ(error, "earlier");

    // Neither a null reply nor one without lines adds a row or an error, so the caller cannot tell
    // them from a listing with headings alone.
    parser.parsePoolResponse(nullptr, rows, error);
    std::vector<std::string> none;
    parser.parsePoolResponse(&none, rows, error);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(error, "earlier");
}

}  // namespace
