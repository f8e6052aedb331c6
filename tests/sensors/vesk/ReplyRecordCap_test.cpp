// The cap on the records of one counter-tool reply: a reply past it keeps
// none of its records but is still read to its end, and the counter sensors
// send nothing for it, with one error line per outage.
#include "sensors/LineScanner.h"
#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/KavstatResponse.h"
#include "support/CaseName.h"

namespace {

// A reply of `count` records of one short key each; the first carries the return code.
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

struct CapCase {
    const char* sensor;
    std::string recordKeys;  // what each record of an over-cap reply holds, its number appended
    std::string goodReply;
    const char* message;
};

class RecordCapOutage : public CounterSensorTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(RecordCapOutage, SendsNothingAndSaysSoOncePerOutage) {
    makeAndInit(GetParam().sensor);
    const std::string over = replyOfRecords(kMaxReplyRecords + 1, GetParam().recordKeys);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, GetParam().message), 1u);

    EXPECT_GE(poll(GetParam().goodReply)->numSets, 1u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
    EXPECT_EQ(poll(over)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, GetParam().message), 2u) << "a new outage says so again";
}

const CapCase kCapCases[] = {
    {"VeskDisk", "_fs_ fs1 _d_ d", replyOf({"_rc_ 0 _fs_ fs1 _d_ good"}),
     "Reply of kavstat ds holds more than 131072 records, more than a poll takes; no metrics to report."},
    {"VeskFilesystem", "_cl_ c1 _fs_ fs", replyOf({"_rc_ 0 _cl_ c1 _fs_ fs1"}),
     "Reply of kavstat holds more than 131072 records, more than a poll takes; no metrics to report."},
    {"VeskMutex", "_op_ acquire _nm_ lk", replyOf({"_rc_ 0", "_op_ acquire _nm_ lockA _cnt_ 1 _sec_ 1"}),
     "Reply of kavstat holds more than 131072 records, more than a poll takes; no metrics to report."},
};
INSTANTIATE_TEST_SUITE_P(Sensors, RecordCapOutage, ::testing::ValuesIn(kCapCases),
                         [](const auto& p) { return testsupport::caseName(p.param.sensor); });

}  // namespace
