// The repository's file-system list and the mount-state reply.
#include "sensors/VeskCapParser.h"

#include <gtest/gtest.h>

#include "sensors/vesk/ReplyLines.h"
#include "support/CaseName.h"

using vesktest::fixtureReply;
using vesktest::replyLines;
using vesktest::replyOrFixture;
using FsList = VeskCapParser::FsList;

namespace {

// Columns are found by the names in this line. HEADER and version stand above the 0 and 1 of a
// data row, so the type is field 4, followed by the device, the owning cluster and the remote
// device.
const char kHeader[] =
    "kavcfgrquery:cfgrq_fs_info:HEADER:version:cfgrq_fs_type:cfgrq_device_name:cfgrq_owning_cluster_name:"
    "cfgrq_remote_device_name:\n";

struct ListCase {
    const char* name;
    // Left empty, it selects the recorded fixture instead of an empty reply.
    std::string reply;
    bool monRemote;
    // Each entry maps the device name to "owner:remote device". The colon stays when the remote
    // device is empty or has no column, as in "c1:".
    FsList want;
    const char* cluster;  // the cluster name afterwards, "old" when untouched
    const char* error;
};

std::string withHeader(const std::string& rows) { return kHeader + rows; }

// Local rows set the cluster name, the last one winning; remote rows leave it alone and are listed
// only with monRemote. A later header replaces the earlier one: in
// no_owner_column_after_good_rows, a and b are kept, while c and d, under a header without the
// owner, are not listed and yield one error text. Values with control characters or bytes above
// ASCII are refused, and a line ahead of any header is taken as the command's own error text.
const ListCase kListCases[] = {
    {"fixture_local_only", "", false, {{"fs1", "clusterA:fs1"}, {"fs2", "clusterA:fs2"}}, "clusterA", ""},
    {"fixture_with_remote",
     "",
     true,
     {{"fs1", "clusterA:fs1"}, {"rfs9", "clusterB:fs9"}, {"fs2", "clusterA:fs2"}},
     "clusterA",
     ""},
    {"remote_only_without_flag", withHeader("kavcfgrquery:cfgrq_fs_info:0:1:remote:r1:cB:x:\n"), false, {}, "old", ""},
    {"remote_row_keeps_cluster_name",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:remote:r1:cB:x:\n"),
     true,
     {{"r1", "cB:x"}},
     "old",
     ""},
    {"last_local_row_names_cluster",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:local:a:c1::\nkavcfgrquery:cfgrq_fs_info:0:1:local:b:c2::\n"),
     false,
     {{"a", "c1:"}, {"b", "c2:"}},
     "c2",
     ""},
    {"no_remote_device_column",
     "kavcfgrquery:cfgrq_fs_info:HEADER:version:cfgrq_fs_type:cfgrq_device_name:cfgrq_owning_cluster_name:\n"
     "kavcfgrquery:cfgrq_fs_info:0:1:local:fs1:cA:\n",
     false,
     {{"fs1", "cA:"}},
     "cA",
     ""},
    {"no_type_column",
     "kavcfgrquery:cfgrq_fs_info:HEADER:version:cfgrq_device_name:\nkavcfgrquery:cfgrq_fs_info:0:1:fs1:\n",
     false,
     {},
     "old",
     "Unable to find attribute cfgrq_fs_type in kavcfgrquery cfgrq_fs_info all response."},
    {"no_owner_column_after_good_rows",
     "kavcfgrquery:cfgrq_fs_info:HEADER:version:cfgrq_fs_type:cfgrq_device_name:cfgrq_owning_cluster_name:\n"
     "kavcfgrquery:cfgrq_fs_info:0:1:local:a:cA:\n"
     "kavcfgrquery:cfgrq_fs_info:0:1:local:b:cA:\n"
     "kavcfgrquery:cfgrq_fs_info:HEADER:version:cfgrq_fs_type:cfgrq_device_name:\n"
     "kavcfgrquery:cfgrq_fs_info:0:1:local:c:\n"
     "kavcfgrquery:cfgrq_fs_info:0:1:local:d:\n",
     false,
     {{"a", "cA:"}, {"b", "cA:"}},
     "cA",
     "Unable to find attributes cfgrq_device_name or cfgrq_owning_cluster_name in kavcfgrquery cfgrq_fs_info all "
     "response."},
    {"empty_owner",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:local:fs1:::\n"),
     false,
     {},
     "old",
     "Unable to find values for cfgrq_device_name or cfgrq_owning_cluster_name in kavcfgrquery cfgrq_fs_info all "
     "response."},
    {"empty_device",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:local::cA::\n"),
     false,
     {},
     "old",
     "Unable to find values for cfgrq_device_name or cfgrq_owning_cluster_name in kavcfgrquery cfgrq_fs_info all "
     "response."},
    {"tab_in_owner",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:local:fs1:c\tA::\n"),
     false,
     {},
     "old",
     "Found non-printable value for cfgrq_owning_cluster_name in kavcfgrquery cfgrq_fs_info all response."},
    {"high_byte_in_device",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:local:f\xc3\xa9:cA::\n"),
     false,
     {},
     "old",
     "Found non-printable value for cfgrq_device_name in kavcfgrquery cfgrq_fs_info all response."},
    {"carriage_return_in_remote_device",
     withHeader("kavcfgrquery:cfgrq_fs_info:0:1:remote:r:cB:x\r:\n"),
     true,
     {},
     "old",
     "Found non-printable value for cfgrq_remote_device_name in kavcfgrquery cfgrq_fs_info all response."},
    {"command_error_text",
     "kavcfgrquery: repository not reachable\n",
     false,
     {},
     "old",
     "kavcfgrquery: repository not reachable (Error: no header defined so far, response must be an error string)"},
};

class FileSystemList : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileSystemList, PairsClusterAndError) {
    const ListCase& c = GetParam();
    // Since an empty string means the fixture here, the reply without lines has its own test
    // below.
    std::vector<std::string> lines =
        c.reply.empty() ? fixtureReply("commands/kavcfgrquery_fs_info_mount_points.reply") : replyLines(c.reply);
    // This entry appears in no expected list, so every case also proves that earlier content is
    // dropped, even when the reply ends in an error.
    FsList list{{"stale", "x:y"}};
    // A starting value that no reply contains tells an untouched name from one that was set.
    std::string cluster = "old";
    std::string error;
    VeskCapParser().parseFilesystemCFGRQuery(&lines, list, cluster, c.monRemote, error);
    EXPECT_EQ(list, c.want);
    EXPECT_EQ(cluster, c.cluster);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Replies, FileSystemList, ::testing::ValuesIn(kListCases), testsupport::CaseName());

// Without lines the list is emptied, so file systems from an earlier reply do not linger, but the
// cluster name stays and no error is raised.
TEST(FileSystemListNoReply, EmptiesTheListWithoutError) {
    const std::vector<std::string> none;
    // A null pointer and an empty vector must behave alike.
    const std::vector<std::string>* inputs[] = {nullptr, &none};
    for (const std::vector<std::string>* input : inputs) {
        FsList list{{"stale", "x:y"}};
        std::string cluster = "old";
        std::string error;
        // monRemote is on, so an empty result cannot come from remote rows being filtered out.
        VeskCapParser().parseFilesystemCFGRQuery(input, list, cluster, true, error);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(error, "");
        EXPECT_EQ(cluster, "old");
    }
}

// ---- mount state ----

struct StatusCase {
    const char* name;
    std::string reply;  // a fixture name when it ends in ".reply"
    // 0 when a mount counts, -1 otherwise; in these cases a reason comes with every -1 and none
    // with 0.
    int32_t result;
    const char* error;
};

// Lines count as mounts only after the heading, which may follow other lines. The length includes
// the newline: "ab\n" has three characters and is passed over, "abc\n" has four and counts. INT at
// the very end of a line without a newline does not mark an internal mount, so "node INT" counts.
// When no line follows the heading, or no heading is found, the reason quotes the reply and adds
// "no list of mounts".
const StatusCase kStatusCases[] = {
    {"mounted", "commands/zexstatus_mounted_with_internal.reply", 0, ""},
    {"internal_mounts_only", "commands/zexstatus_internal_only.reply", -1, "File system fs1 is not mounted"},
    {"no_mount_list", "commands/zexstatus_unknown_fs.reply", -1,
     "zexstatus: File system fs7 is unknown. (Error: no list of mounts)"},
    {"heading_is_last_line", "Mounted and mounted on:\n", -1, "Mounted and mounted on: (Error: no list of mounts)"},
    {"short_lines_do_not_count", "x and mounted on:\nab\n\n", -1, "File system fs1 is not mounted"},
    {"four_characters_count", "x and mounted on:\nabc\n", 0, ""},
    {"INT_without_newline_counts", "x and mounted on:\nnode INT", 0, ""},
    {"heading_after_other_lines", "first line\nx and mounted on:\nnode1\n", 0, ""},
    {"empty_reply", "", -1, "File system fs1 is not mounted"},
};

class MountState : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MountState, ResultAndReason) {
    const StatusCase& c = GetParam();
    std::vector<std::string> lines = replyOrFixture(c.reply);
    std::string error;
    // The name passed in serves the "is not mounted" text. The fs7 expected in no_mount_list comes
    // from the reply itself, as fs1 is passed in every case.
    EXPECT_EQ(VeskCapParser().processZEXStatusOutput(&lines, "fs1", error), c.result);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Replies, MountState, ::testing::ValuesIn(kStatusCases), testsupport::CaseName());

// A null reply gets its own reason, whereas the empty reply in the table above reads as not
// mounted.
TEST(MountStateNoReply, Reason) {
    std::string error;
    // The name is passed here too, yet it does not appear in the reason.
    EXPECT_EQ(VeskCapParser().processZEXStatusOutput(nullptr, "fs1", error), -1);
    EXPECT_EQ(error, "Received null input");
}

}  // namespace
