// The caps on the records of one counter-tool reply: a reply past the
// reader's cap keeps none of its records but is still read to its end, and a
// counter sensor sends nothing for a reply of more records than its poll
// takes, with one error line per outage.
#include "sensors/LineScanner.h"
#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/KavstatResponse.h"
#include "support/CaseName.h"

namespace {

// A reply of `count` records of the given keys, each with its number
// appended; the first carries the return code.
std::string replyOfRecords(size_t count, const std::string& keys) {
    std::string text = "_response_ begin kavstat x\n_kavstat::x _rc_ 0 " + keys + "0\n";
    for (size_t i = 1; i < count; ++i) text += "_kavstat::x " + keys + std::to_string(i) + "\n";
    return text + "_response_ end\n";
}

TEST(ReplyRecordCap, ReplyPastTheCapKeepsNoRecordsAndIsStillReadToItsEnd) {
    const std::unique_ptr<KavstatResponse> full = KavstatResponse::parseText(replyOfRecords(kMaxReplyRecords, "_d_ d"));
    EXPECT_TRUE(full->isResponse());
    EXPECT_FALSE(full->tooManyRecords());
    EXPECT_EQ(full->getNumRecords(), kMaxReplyRecords);

    KavstatReplyBuilder builder;
    const std::string over = replyOfRecords(kMaxReplyRecords + 1, "_d_ d") + "_response_ begin kavstat next\n";
    size_t linesTaken = 0;
    forEachLineOf(over, [&](std::string_view line) {
        if (!builder.ended()) ++linesTaken;
        builder.addLine(line);
    });
    EXPECT_EQ(linesTaken, kMaxReplyRecords + 3) << "up to and with the end line, not past it";
    EXPECT_LT(builder.heldBytes(), 4096u) << "the refused records are given back at once";
    const std::unique_ptr<KavstatResponse> refused = builder.finish();
    EXPECT_TRUE(refused->isResponse());
    EXPECT_TRUE(refused->tooManyRecords());
    EXPECT_EQ(refused->getNumRecords(), 0u);
}

TEST(ReplyRecordCap, APollTakesRecordsOfAtMostItsBytesAndNeverMoreThanTheReaderKeeps) {
    EXPECT_EQ(recordLimitFor(432), kMaxPollRecordBytes / 432);
    EXPECT_EQ(recordLimitFor(1336), kMaxPollRecordBytes / 1336);
    EXPECT_EQ(recordLimitFor(16), kMaxReplyRecords);
    EXPECT_EQ(recordLimitFor(0), kMaxReplyRecords);

    auto script = std::make_shared<ScriptedReplies>();
    ScriptedConnector connector(script);
    CapturingLogger log;
    script->replies = {replyOfRecords(3, "_d_ d"), replyOfRecords(3, "_d_ d")};
    EXPECT_EQ(queryCounters(&connector, "kavstat x", log, 3).verdict, CounterVerdict::Good) << "the limit is taken";
    const CounterPoll over = queryCounters(&connector, "kavstat x", log, 2);
    EXPECT_EQ(over.verdict, CounterVerdict::TooManyRecords);
    EXPECT_EQ(over.response, nullptr) << "its memory goes at once";
    EXPECT_EQ(tooManyRecordsText("kavstat x", over),
              "Reply of kavstat x holds more than 2 records, more than a poll takes; no metrics to report.");
}

struct CapCase {
    const char* sensor;
    const char* source;      // as the failure text names it
    std::string recordKeys;  // what each record of an over-limit reply holds, its number appended
    std::string goodReply;
};

class RecordCapOutage : public CounterSensorTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(RecordCapOutage, SendsNothingAndSaysSoOncePerOutage) {
    makeAndInit(GetParam().sensor);
    const dataSet_t* good = poll(GetParam().goodReply);
    ASSERT_GE(good->numSets, 1u);
    const size_t limit = recordLimitFor(good->setLength);
    const std::string message = std::string("Reply of ") + GetParam().source + " holds more than " +
                                std::to_string(limit) + " records, more than a poll takes; no metrics to report.";

    const std::string over = replyOfRecords(limit + 1, GetParam().recordKeys);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, message), 1u);

    const size_t resumed = log->count(LogNameSpace::esInfo, "Resumed reporting.");
    EXPECT_EQ(poll(GetParam().goodReply)->numSets, good->numSets);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), resumed + 1);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, message), 2u) << "a new outage says so again";
}

const CapCase kCapCases[] = {
    {"VeskDisk", "kavstat ds", "_fs_ fs1 _d_ d", replyOf({"_rc_ 0 _fs_ fs1 _d_ good"})},
    {"VeskFilesystem", "kavstat", "_cl_ c1 _fs_ fs", replyOf({"_rc_ 0 _cl_ c1 _fs_ fs1"})},
    {"VeskQVRFSET", "kavstat", "_fs_ fs1 _fset_ f", replyOf({"_rc_ 0 _fs_ fs1 _fset_ f"})},
};
INSTANTIATE_TEST_SUITE_P(Sensors, RecordCapOutage, ::testing::ValuesIn(kCapCases),
                         [](const auto& p) { return testsupport::caseName(p.param.sensor); });

}  // namespace
