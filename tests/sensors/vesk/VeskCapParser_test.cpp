// The colon-separated table reader and the disk-free tables.
#include "sensors/VeskCapParser.h"

#include <gtest/gtest.h>

#include <limits>

#include "sensors/vesk/ReplyLines.h"
#include "support/CaseName.h"

using vesktest::fixtureReply;
using vesktest::replyLines;
using Record = VeskCapParser::Record;

namespace {

// Checks how colon-separated replies become records, usage kinds and per-pool disk totals. The
// table cases run parseCmdInput, which appends to the records it is given but empties them and
// sets an error text when a line is malformed; kEarlier, put in beforehand, shows which of the two
// happened. The disk-free tests go through parseDiskFree, which starts from empty results, so
// whatever they find comes from that one reply. A new parser is built for each parse, so headers
// learned from one reply can't serve another.
const Record kEarlier{{"kept", "before"}};

struct TableCase {
    const char* name;
    // Split into lines before parsing. A carriage return is not stripped but stays in the last
    // field, so the header "a:x:HEADER:v\r" yields the key "v\r".
    const char* reply;
    std::vector<Record> records;  // after kEarlier, which a failure removes
    // Compared as a whole. The text begins with the offending line, which is why an empty line
    // gives one that begins with a blank.
    const char* error;            // "" for success
};

// kEarlier is copied in here, so it must stay defined above: objects in one source file are
// initialized from top to bottom. A row needs as many fields as the header with the same first two
// fields, and a single colon at the end adds none. With "a:x:HEADER:v:" (four fields), "a:x:1::"
// fits because its last field is empty, while "a:x:1:2::" has five and fails, the error quoting
// its third field, 1. A mismatched row of only two fields gives just the line as error.
const TableCase kTableCases[] = {
    {"empty_reply", "", {kEarlier}, ""},
    {"header_and_row",
     "tbl:sub:HEADER:version:name:\ntbl:sub:0:1:alpha:\n",
     {kEarlier, {{"tbl", "tbl"}, {"sub", "sub"}, {"HEADER", "0"}, {"version", "1"}, {"name", "alpha"}}},
     ""},
    {"two_tables",
     "a:x:HEADER:v:\nb:y:HEADER:w:\nb:y:1:2:\na:x:3:4:\n",
     {kEarlier, {{"b", "b"}, {"y", "y"}, {"HEADER", "1"}, {"w", "2"}}, {{"a", "a"}, {"x", "x"}, {"HEADER", "3"}, {"v", "4"}}},
     ""},
    {"unknown_table_skipped", "a:x:HEADER:v:\nc:z:1:2:\n", {kEarlier}, ""},
    {"no_header_is_an_error_text",
     "zexdf: file system fs9 not found\n",
     {},
     "zexdf: file system fs9 not found (Error: no header defined so far, response must be an error string)"},
    {"report_end_forgets_headers",
     "a:x:HEADER:v:\na:x:1:2:\n*** Report ends\na:x:3:4:\n",
     {},
     "a:x:3:4: (Error: no header defined so far, response must be an error string)"},
    {"second_header_replaces",
     "a:x:HEADER:v:\na:x:HEADER:w:u:\na:x:1:2:3:\n",
     {kEarlier, {{"a", "a"}, {"x", "x"}, {"HEADER", "1"}, {"w", "2"}, {"u", "3"}}},
     ""},
    {"no_colon", "a:x:HEADER:v:\nplain words\n", {}, "plain words (Error: response without expected \":\" delimiter format)"},
    {"empty_line_after_header", "a:x:HEADER:v:\n\n", {}, " (Error: response without expected \":\" delimiter format)"},
    {"count_mismatch_names_field_two",
     "a:x:HEADER:v:w:\na:x:1:2:3:\na:x:3:4:5:6:\n",
     {},
     "a:x:3:4:5:6: (Error: 3, length of data does not match header size)"},
    {"count_mismatch_two_fields", "a:x:HEADER:v:\na:x\n", {}, "a:x"},
    {"empty_field_is_a_column",
     "a:x:HEADER:v:w:\na:x:1::2\n",
     {kEarlier, {{"a", "a"}, {"x", "x"}, {"HEADER", "1"}, {"v", ""}, {"w", "2"}}},
     ""},
    {"double_colon_at_end_is_one_more_field",
     "a:x:HEADER:v:\na:x:1::\na:x:1:2::\n",
     {},
     "a:x:1:2:: (Error: 1, length of data does not match header size)"},
    {"duplicate_name_later_wins",
     "a:x:HEADER:v:v:\na:x:1:2:3:\n",
     {kEarlier, {{"a", "a"}, {"x", "x"}, {"HEADER", "1"}, {"v", "3"}}},
     ""},
    {"value_holding_HEADER_is_a_header", "a:x:HEADER:v:\na:x:1:HEADERS:\n", {kEarlier}, ""},
    {"header_without_key_ignored", "HEADER\n", {kEarlier}, ""},
    {"carriage_return_stays",
     "a:x:HEADER:v\r\na:x:1:2\r\n",
     {kEarlier, {{"a", "a"}, {"x", "x"}, {"HEADER", "1"}, {"v\r", "2\r"}}},
     ""},
};

class TableReaderCases : public ::testing::TestWithParam<TableCase> {};

// A value that merely contains HEADER, such as HEADERS, turns its row into a header, so the row
// yields neither a record nor an error.
TEST_P(TableReaderCases, RecordsOrError) {
    const TableCase& c = GetParam();
    std::vector<std::string> lines = replyLines(c.reply);
    std::vector<Record> records{kEarlier};
    std::string error;
    VeskCapParser().parseCmdInput(&lines, records, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(records, c.records);
}

INSTANTIATE_TEST_SUITE_P(Replies, TableReaderCases, ::testing::ValuesIn(kTableCases), testsupport::CaseName());

TEST(TableReader, NullReplyLeavesRecords) {
    std::vector<Record> records{kEarlier};
    std::string error;
    // Unlike a malformed line, a null reply sets the error but keeps the records already
    // collected.
    VeskCapParser().parseCmdInput(nullptr, records, error);
    EXPECT_EQ(error, "Null input received.");
    EXPECT_EQ(records, std::vector<Record>{kEarlier});
}

// ---- usage kinds ----

struct UsageCase {
    const char* name;
    const char* meta;
    const char* data;
    // A reference, so that filling the table binds to the parser's constant and needn't copy its
    // text during static initialization.
    const std::string& kind;
};

// Only the exact words "Yes" and "No" count. Any other spelling falls through to DATAMETA, so "No
// " with "Yes" is not DATA.
const UsageCase kUsageCases[] = {
    {"meta_only", "Yes", "No", VeskCapParser::METADATA},
    {"data_only", "No", "Yes", VeskCapParser::DATA},
    {"descriptor_only", "No", "No", VeskCapParser::DESC},
    {"both", "Yes", "Yes", VeskCapParser::DATAMETA},
    {"lower_case", "yes", "no", VeskCapParser::DATAMETA},
    {"empty_flags", "", "", VeskCapParser::DATAMETA},
    {"trailing_blank", "No ", "Yes", VeskCapParser::DATAMETA},
};

class UsageKinds : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageKinds, FromFlags) {
    EXPECT_EQ(VeskCapParser::getUsageType(GetParam().meta, GetParam().data), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Flags, UsageKinds, ::testing::ValuesIn(kUsageCases), testsupport::CaseName());

// ---- disk-free tables ----

struct DiskFree {
    VeskCapParser::PoolSums sums;
    std::vector<Record> disks;
    VeskCapParser::InodeValues inodes;
    std::string error;
};

DiskFree parseDiskFree(const std::vector<std::string>& lines) {
    DiskFree out;
    VeskCapParser().parseKavDFResponse(&lines, out.sums, out.disks, out.inodes, out.error);
    return out;
}

// Expected sums of one pool. Each vector holds the totals of diskSize, freeBlocks and
// freeFragments, in that order. All four kinds are listed because a pool has an entry for each,
// with zeros where no disk is of that kind.
std::map<std::string, std::vector<uint64_t>> kinds(std::vector<uint64_t> data, std::vector<uint64_t> meta,
                                                   std::vector<uint64_t> both, std::vector<uint64_t> desc) {
    return {{VeskCapParser::DATA, data}, {VeskCapParser::METADATA, meta},
            {VeskCapParser::DATAMETA, both}, {VeskCapParser::DESC, desc}};
}

TEST(DiskFreeTables, SumsPerPoolAndKindDisksInOrderInodes) {
    DiskFree out = parseDiskFree(fixtureReply("commands/zexdf_pool_totals.reply"));
    ASSERT_EQ(out.error, "");
    VeskCapParser::PoolSums want{
        {"data1", kinds({1048576000, 810000000, 9000}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})},
        {"system", kinds({0, 0, 0}, {104857600, 100000000, 800}, {104857600, 90000000, 1200}, {0, 0, 0})},
    };
    EXPECT_EQ(out.sums, want);
    // Stops the test here on a wrong count, since the lines below index up to the fourth disk.
    ASSERT_EQ(out.disks.size(), 4u);
    const char* names[] = {"d1", "d2", "d3", "d4"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out.disks[i].at("tarqName"), names[i]);
    EXPECT_EQ(out.disks[0].at("usage"), VeskCapParser::DATAMETA);
    EXPECT_EQ(out.disks[1].at("usage"), VeskCapParser::METADATA);
    EXPECT_EQ(out.disks[2].at("failureGroup"), "3");
    VeskCapParser::InodeValues inodes{
        {"usedInodes", 40000}, {"freeInodes", 460000}, {"allocatedInodes", 500000}, {"maxInodes", 1000000}};
    EXPECT_EQ(out.inodes, inodes);
}

const char kDiskHeader[] =
    "zexdf:tarq:HEADER:version:tarqName:storagePool:diskSize:metadata:data:freeBlocks:freeFragments:\n";
const char kInodeHeader[] = "zexdf:inode:HEADER:version:usedInodes:freeInodes:allocatedInodes:maxInodes:\n";

TEST(DiskFreeTables, NumberEdgesAndLaterInodeRowWins) {
    // Numbers are read as far as their digits go, so "12abc" gives 12, and "-1" becomes 2^64 - 1.
    // The fragments therefore add up to (2^64 - 1) + 0, which is kMax.
    std::string reply = std::string(kDiskHeader) +
                        "zexdf:tarq:0:1:d1:p:12abc:No:Yes::-1:\n"
                        "zexdf:tarq:0:1:d2:p:-1:No:Yes:1:0:\n" +
                        kInodeHeader +
                        "zexdf:inode:0:1:1:2:3:4:\n"
                        "zexdf:inode:0:1:5:6:7:8:\n";
    DiskFree out = parseDiskFree(replyLines(reply));
    ASSERT_EQ(out.error, "");
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // 12 + (2^64 - 1) wraps to 11; an empty value counts 0.
    EXPECT_EQ(out.sums.at("p").at(VeskCapParser::DATA), (std::vector<uint64_t>{11, 1, kMax}));
    // Inode rows replace one another while disk rows add up: 5 is the second row's value, where a
    // sum would be 1 + 5 = 6.
    EXPECT_EQ(out.inodes.at("usedInodes"), 5u);
    EXPECT_EQ(out.inodes.at("maxInodes"), 8u);
}

TEST(DiskFreeTables, OtherRowsAndHeadersOnlyGiveNothing) {
    for (const char* reply : {"zexdf:poolTotal:HEADER:version:poolName:\nzexdf:poolTotal:0:1:system:\n",
                              "zexdf:tarq:HEADER:version:tarqName:\nzexdf:inode:HEADER:version:usedInodes:\n"}) {
        SCOPED_TRACE(reply);
        DiskFree out = parseDiskFree(replyLines(reply));
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(out.sums.empty());
        EXPECT_TRUE(out.disks.empty());
        EXPECT_TRUE(out.inodes.empty());
    }
}

// The row of d1 is valid, yet its 10 must not reach the sums: one bad row rejects the whole reply.
// The row of d2 has 7 fields against the header's 11.
TEST(DiskFreeTables, RejectedReplyLeavesResultsUntouched) {
    std::string reply = std::string(kDiskHeader) + "zexdf:tarq:0:1:d1:p:10:No:Yes:1:1:\nzexdf:tarq:0:1:d2:p:10:\n";
    DiskFree out = parseDiskFree(replyLines(reply));
    EXPECT_EQ(out.error, "zexdf:tarq:0:1:d2:p:10: (Error: 0, length of data does not match header size)");
    EXPECT_TRUE(out.sums.empty());
    EXPECT_TRUE(out.disks.empty());

    // parseDiskFree takes a reference and can't pass null, so the parser is called directly.
    DiskFree none;
    VeskCapParser().parseKavDFResponse(nullptr, none.sums, none.disks, none.inodes, none.error);
    EXPECT_EQ(none.error, "Null input received.");
}

// Without freeBlocks and freeFragments a disk row adds nothing to its pool, not even its diskSize
// of 10, but the disk is still listed with its usage. An inode row lacking two of the four figures
// is dropped entirely, including the two it has.
TEST(DiskFreeTables, RowsLackingColumnsStayOutOfSums) {
    std::string reply =
        "zexdf:tarq:HEADER:version:tarqName:storagePool:diskSize:metadata:data:\n"
        "zexdf:tarq:0:1:d1:p:10:No:Yes:\n"
        "zexdf:inode:HEADER:version:usedInodes:freeInodes:\n"
        "zexdf:inode:0:1:1:2:\n";
    DiskFree out = parseDiskFree(replyLines(reply));
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(out.sums.empty());
    ASSERT_EQ(out.disks.size(), 1u);  // the caller warns about the missing figures
    EXPECT_EQ(out.disks[0].at("usage"), VeskCapParser::DATA);
    EXPECT_TRUE(out.inodes.empty());
}

}  // namespace
