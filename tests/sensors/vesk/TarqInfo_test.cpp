// The disk-to-pool map: reading the disk list and when it is refreshed.
#include "sensors/vesk/TarqInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include "sensors/vesk/ReplyLines.h"
#include "support/CaseName.h"

using vesktest::fixtureReply;
using vesktest::replyLines;
using Map = TarqInfo::tarqMap_t;

namespace {

// Split at the colons, the disk is field 6, its file system field 7 and its pool field 8, counting
// from 0. The colon after the pool puts the newline into a field of its own.
const char kLine1[] = "kavcfgrquery:cfgrq_tarq_info:0:1:::d1:fs1:system:\n";
const char kLine2[] = "kavcfgrquery:cfgrq_tarq_info:0:1:::d2:fs1:data1:\n";

struct MapCase {
    const char* name;
    std::string reply;
    // The pool comes first in each value although the reply names the file system first:
    // d1:fs1:system becomes {"system", "fs1"}.
    Map want;
    int badLine;  // index of the line that fails, -1 when all pass
};

// Parsing ends at the first bad line and keeps what came before it. In third_line_fails, d1 and d2
// stay, index 2 is reported, and the well-formed d3 line after it is not read into the map.
const MapCase kMapCases[] = {
    {"two_lines", std::string(kLine1) + kLine2, {{"d1", {"system", "fs1"}}, {"d2", {"data1", "fs1"}}}, -1},
    {"pool_last_loses_newline", "kavcfgrquery:cfgrq_tarq_info:a:b:c:d:d1:fs1:system\n", {{"d1", {"system", "fs1"}}}, -1},
    {"fields_after_pool_ignored", "kavcfgrquery:cfgrq_tarq_info:::::d1:f:p:more:x\n", {{"d1", {"p", "f"}}}, -1},
    {"later_line_wins",
     std::string(kLine1) + "kavcfgrquery:cfgrq_tarq_info:0:1:::d1:fs2:other:\n",
     {{"d1", {"other", "fs2"}}},
     -1},
    {"empty_reply", "", {}, -1},
    {"ends_before_pool", std::string(kLine1) + "kavcfgrquery:cfgrq_tarq_info:0:1:::d9:fs1\n", {{"d1", {"system", "fs1"}}}, 1},
    {"empty_pool_at_end", "kavcfgrquery:cfgrq_tarq_info:0:1:::d9:fs1:\n", {}, 0},
    {"empty_disk", "kavcfgrquery:cfgrq_tarq_info:0:1::::fs1:p:\n", {}, 0},
    {"empty_file_system", "kavcfgrquery:cfgrq_tarq_info:0:1:::d9::p:\n", {}, 0},
    {"wrong_first_field", "kavcfgrqueryX:cfgrq_tarq_info:0:1:::d9:f:p:\n", {}, 0},
    {"wrong_second_field", "kavcfgrquery:cfgrq_fs_info:0:1:::d9:f:p:\n", {}, 0},
    {"header_line_is_no_exception", "kavcfgrquery:cfgrq_tarq_info:HEADER\n", {}, 0},
    {"third_line_fails",
     std::string(kLine1) + kLine2 + "garbage\n" + "kavcfgrquery:cfgrq_tarq_info:0:1:::d3:fs1:p:\n",
     {{"d1", {"system", "fs1"}}, {"d2", {"data1", "fs1"}}},
     2},
};

class DiskListReply : public ::testing::TestWithParam<MapCase> {};

TEST_P(DiskListReply, MapAndFirstBadLine) {
    const MapCase& c = GetParam();
    std::vector<std::string> lines = replyLines(c.reply);
    Map map;
    // The result points into lines, so the vector must stay alive and unchanged until the checks
    // below are done.
    const std::string* bad = TarqInfo::fillMap(lines, map);
    // The loop looks up wanted disks and would not notice a surplus one; the size check does.
    EXPECT_EQ(map.size(), c.want.size());
    for (const auto& [disk, where] : c.want) {
        // A fatal check, because at() below would throw for a disk that is not there.
        ASSERT_EQ(map.count(disk), 1u) << disk;
        EXPECT_EQ(map.at(disk).pool, where.pool);
        EXPECT_EQ(map.at(disk).fs, where.fs);
    }
    if (c.badLine < 0) {
        EXPECT_EQ(bad, nullptr);
    } else {
        // Comparing addresses rather than text pins down the position of the line, even if another
        // line had the same words.
        EXPECT_EQ(bad, &lines[static_cast<std::size_t>(c.badLine)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, DiskListReply, ::testing::ValuesIn(kMapCases), testsupport::CaseName());

TEST(DiskListOrder, PoolThenFileSystem) {
    using P = TarqInfo::poolFS_t;
    // The pool decides first: "a" before "b" wins although the file system "z" sorts after "a".
    EXPECT_TRUE((P{"a", "z"} < P{"b", "a"}));
    EXPECT_TRUE((P{"a", "a"} < P{"a", "b"}));
    // Equal values must not be less than each other, or the type could not serve as a key in an
    // ordered container.
    EXPECT_FALSE((P{"a", "b"} < P{"a", "b"}));
}

// Scripted replies; counts what the map asks for.
struct ScriptedSource : TarqInfo::ReplySource {
    // The log lives outside the source because TarqInfo takes ownership of the source; the test
    // keeps the counters and the script in its own hands.
    struct Log {
        int acquires = 0;
        int queries = 0;
        bool haveClient = true;
        std::deque<std::unique_ptr<std::vector<std::string>>> replies;  // null entries: a failed exchange
    };
    explicit ScriptedSource(Log& l) : log(l) {}
    bool acquire() override {
        ++log.acquires;
        return log.haveClient;
    }
    std::unique_ptr<std::vector<std::string>> query(const std::string& request) override {
        EXPECT_EQ(request, "tarqInfo");
        ++log.queries;
        // A query beyond the script looks like a failed exchange, but it has already been counted,
        // so the checks on queries still reveal it.
        if (log.replies.empty()) return nullptr;
        auto reply = std::move(log.replies.front());
        log.replies.pop_front();
        return reply;
    }
    // A reference, so the log must outlive the TarqInfo that owns this source. It is a fixture
    // member, while the tests hold info in a local variable.
    Log& log;
};

class TarqInfoRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        messages = tmpfile();
        ASSERT_NE(messages, nullptr);
    }
    void TearDown() override { fclose(messages); }

    std::unique_ptr<TarqInfo> make(time_t refresh) {
        // The clock reads the fixture's now at each call, so a test moves time by changing that
        // member after the object is made.
        auto info = std::make_unique<TarqInfo>(refresh, std::make_unique<ScriptedSource>(log), [this] { return now; });
        info->setMessageStream(messages);
        return info;
    }
    void reply(const std::vector<std::string>& lines) {
        log.replies.push_back(std::make_unique<std::vector<std::string>>(lines));
    }
    void failedExchange() { log.replies.push_back(nullptr); }
    std::string messageText() {
        std::string text(4096, '\0');
        // Rewinding flushes what was written and reads from the start, so the text holds all
        // messages so far, up to 4096 bytes. A short read ends at end of file, where the next
        // message is then appended.
        rewind(messages);
        text.resize(fread(&text[0], 1, text.size(), messages));
        return text;
    }

    ScriptedSource::Log log;
    int64_t now = 5;  // early after boot: the first lookup must still refresh
    FILE* messages = nullptr;
};

TEST_F(TarqInfoRefresh, FirstLookupQueriesThenRefreshTimeHolds) {
    auto info = make(60);
    reply(fixtureReply("commands/kavcfgrquery_tarq_info_four_disks.reply"));
    // Queued ahead of its time: a refresh that came too early would take this list and lose d3 and
    // d7.
    reply({kLine2});
    const TarqInfo::poolFS_t& unknown = info->getPoolAndFS("nosuch");
    // Unknown disks share one placeholder object, which callers can recognise by its address.
    EXPECT_EQ(&unknown, &info->unusedDisk);
    EXPECT_EQ(unknown.pool, "unknown");
    EXPECT_EQ(unknown.fs, "unknown");
    EXPECT_EQ(log.queries, 1);
    EXPECT_EQ(info->getPoolAndFS("d7").pool, "system");

    // The list was read at 5, so at 65 it is exactly 60 old and still holds; at 66, one second
    // later, it is due.
    now += 60;
    info->startPoll();
    EXPECT_EQ(info->getPoolAndFS("d3").pool, "data1");
    EXPECT_EQ(log.queries, 1);

    now += 1;
    info->startPoll();
    EXPECT_EQ(&info->getPoolAndFS("d3"), &info->unusedDisk);  // the new list lacks it
    EXPECT_EQ(info->getPoolAndFS("d2").pool, "data1");
    EXPECT_EQ(log.queries, 2);
    // The client is acquired once and kept for the second query.
    EXPECT_EQ(log.acquires, 1);
    EXPECT_EQ(messageText(), "");
}

TEST_F(TarqInfoRefresh, FailedRefreshKeepsMapAndIsRetriedOncePerPoll) {
    auto info = make(60);
    reply({kLine1, kLine2});
    EXPECT_EQ(info->getPoolAndFS("d1").pool, "system");
    now += 61;
    info->startPoll();
    failedExchange();
    errno = EINTR;  // left over from an unrelated call: not the reason
    // Five lookups in one poll cost one failed query, 1 + 1 = 2 in all, and the old map goes on
    // answering.
    for (int lookup = 0; lookup < 5; ++lookup) EXPECT_EQ(info->getPoolAndFS("d1").pool, "system");
    EXPECT_EQ(log.queries, 2);
    EXPECT_EQ(messageText(), "An error occurred executing tarqInfo: no reply from the command proxy\n");

    // The clock stands still from here on: a failed refresh leaves the list due, and a new poll is
    // enough to try again.
    info->startPoll();
    reply({kLine1, "broken\n", kLine2});
    // d2 was in the map from the first reply. Its absence shows that a partly read list replaces
    // the map instead of being merged into it.
    EXPECT_EQ(&info->getPoolAndFS("d2"), &info->unusedDisk);  // lines before the bad one only
    EXPECT_EQ(info->getPoolAndFS("d1").pool, "system");
    EXPECT_EQ(log.queries, 3);
    // A search rather than a comparison, since the stream still holds the message of the earlier
    // failure.
    EXPECT_NE(messageText().find("Couldn't parse kavcfgrquery output: broken\n"), std::string::npos);

    info->startPoll();
    reply({kLine2});
    EXPECT_EQ(info->getPoolAndFS("d2").fs, "fs1");
    EXPECT_EQ(log.queries, 4);
    EXPECT_EQ(info->getPoolAndFS("d2").fs, "fs1");
    // A complete list ends the retries, so the second lookup does not query.
    EXPECT_EQ(log.queries, 4);
}

TEST_F(TarqInfoRefresh, NoClientIsAskedForAgainEachPollSilently) {
    log.haveClient = false;
    auto info = make(60);
    for (int poll = 0; poll < 3; ++poll) {
        info->startPoll();
        EXPECT_EQ(&info->getPoolAndFS("d1"), &info->unusedDisk);
        EXPECT_EQ(&info->getPoolAndFS("d2"), &info->unusedDisk);
    }
    // One attempt per poll, not per lookup: three polls with two lookups each make three.
    EXPECT_EQ(log.acquires, 3);
    EXPECT_EQ(log.queries, 0);
    log.haveClient = true;
    // The last poll has used up its attempt; without a new one the client now available would not
    // be asked for.
    info->startPoll();
    reply({kLine1});
    EXPECT_EQ(info->getPoolAndFS("d1").pool, "system");
    EXPECT_EQ(log.acquires, 4);
    EXPECT_EQ(messageText(), "");
}

TEST_F(TarqInfoRefresh, EmptyReplyCountsAsComplete) {
    auto info = make(60);
    // An empty vector, unlike a null reply, is an answer. It starts the refresh time, so the
    // second poll at the same clock value sends no query.
    reply({});
    EXPECT_EQ(&info->getPoolAndFS("d1"), &info->unusedDisk);
    info->startPoll();
    EXPECT_EQ(&info->getPoolAndFS("d1"), &info->unusedDisk);
    EXPECT_EQ(log.queries, 1);
}

}  // namespace
