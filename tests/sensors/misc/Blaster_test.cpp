// The metric blaster: its records after the first polls, the shared sequence
// and the poll limit.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/misc/Blaster.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/SensorLayoutCheck.h"

using LogNameSpace::esInfo;

namespace {

// Host-order values of one record read back from the wire bytes.
struct WireValues {
    // a7 is the raw 32-bit pattern of a float, so it must go through floatFromBits before its
    // value means anything.
    uint64_t a0, a1, a2, a3, a4, a5, a6, a7bits, a8, a9;
};

// The offsets are those of the 160-byte record: names and key fill the first 120 bytes, and the
// widths 1, 1, 2, 4, 8, 8, 4, 4, 4, 4 add up to the last 40. A changed field size or order has to
// be followed here by hand.
WireValues valuesAt(const void* record) {
    return {bigEndianAt(record, 120, 1), bigEndianAt(record, 121, 1), bigEndianAt(record, 122, 2),
            bigEndianAt(record, 124, 4), bigEndianAt(record, 128, 8), bigEndianAt(record, 136, 8),
            bigEndianAt(record, 144, 4), bigEndianAt(record, 148, 4), bigEndianAt(record, 152, 4),
            bigEndianAt(record, 156, 4)};
}

float floatFromBits(uint64_t bits) {
    uint32_t b = static_cast<uint32_t>(bits);
    float f;
    // Copying the bytes reinterprets them without breaking the aliasing rules, which a pointer
    // cast would do.
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// The stride is setLength in bytes, hence the char pointer. There is no bounds check, so callers
// keep i below numSets.
const void* recordAt(const dataSet_t* set, size_t i) {
    return static_cast<const char*>(set->data) + i * set->setLength;
}

class BlasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
        // The sequence outlives a single Blaster, so without this restart the expected numbers
        // would depend on which tests ran earlier in the process.
        Blaster::restartSequence();
    }
    void TearDown() override { AbstractSensor::setHostNameSource(nullptr); }

    // A blaster with the limit text, initialised, logging to `log`.
    std::unique_ptr<Blaster> make(const char* maxCounter = nullptr) {
        std::unique_ptr<Blaster> b(new Blaster(maxCounter));
        log = captureLogOf(*b);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(b->init(), 0);
        return b;
    }

    // Each make() points this at the new sensor's logger; it dangles once that sensor is
    // destroyed.
    CapturingLogger* log = nullptr;  // owned by the sensor
};

TEST_F(BlasterTest, RegisteredAndLaidOutAsTheTableSays) {
    EXPECT_TRUE(factoryKnows({SensorID::Blaster}));
    std::unique_ptr<Blaster> b = make();
    expectMetricTable(*b, {nodeRow, sensorRow, {"blast_name", 300, DT_STRING, 8, SEMTYPE_IDENTIFIER}, keyRow,
                           {"a0", 301, DT_UINT_8, 1, SEMTYPE_QUANTITY},
                           {"a1", 302, DT_UINT_8, 1, SEMTYPE_DELTACOUNTER},
                           {"a2", 303, DT_UINT_16, 2, SEMTYPE_QUANTITY},
                           {"a3", 304, DT_UINT_32, 4, SEMTYPE_QUANTITY},
                           {"a4", 305, DT_UINT_64, 8, SEMTYPE_QUANTITY},
                           {"a5", 306, DT_FPMICRO_64, 8, SEMTYPE_QUANTITY},
                           {"a6", 307, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
                           {"a7", 308, DT_FLOAT_32, 4, SEMTYPE_QUANTITY},
                           {"a8", 309, DT_UINT_32, 4, SEMTYPE_QUANTITY},
                           {"a9", 310, DT_UINT_32, 4, SEMTYPE_QUANTITY}});
    // The offsets stand in the same order as the metric rows above, blastID matching blast_name.
    RecordLayout layout{sizeof(BlastData),
                        {offsetof(BlastData, nodeName), offsetof(BlastData, sensorName), offsetof(BlastData, blastID),
                         offsetof(BlastData, metricKey), offsetof(BlastData, a0), offsetof(BlastData, a1),
                         offsetof(BlastData, a2), offsetof(BlastData, a3), offsetof(BlastData, a4),
                         offsetof(BlastData, a5), offsetof(BlastData, a6), offsetof(BlastData, a7),
                         offsetof(BlastData, a8), offsetof(BlastData, a9)}};
    EXPECT_TRUE(sensorMatchesLayouts(*b, {layout}, b->getMetricData()));
}

TEST_F(BlasterTest, FirstPollGivesTheKnownVectors) {
    std::unique_ptr<Blaster> b = make();
    const dataSet_t* set = b->getMetricData();
    // Fatal, since the loop and the fixed offsets below would read outside the data if the count
    // or length differed.
    ASSERT_EQ(set->numSets, 20u);
    ASSERT_EQ(set->setLength, 160u);
    for (size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const void* rec = recordAt(set, i);
        char id[8] = {};
        std::snprintf(id, sizeof id, "B%04zu", i);
        EXPECT_EQ(fieldAt(rec, 100, 8), padded(id, 8));
        expectRecordHeader(rec, "Blaster", 108, static_cast<uint32_t>(i), SensorID::Blaster);
    }
    const WireValues b0 = valuesAt(recordAt(set, 0));
    // a7 is left out of the integers and compared as wire bytes below.
    EXPECT_EQ(std::vector<uint64_t>({b0.a0, b0.a1, b0.a2, b0.a3, b0.a4, b0.a5, b0.a6, b0.a8, b0.a9}),
              std::vector<uint64_t>({1, 2, 3, 5, 7, 153, 12, 6, 2}));
    EXPECT_EQ(fieldAt(recordAt(set, 0), 148, 4), std::string("\x3f\xc1\x47\xae", 4));  // 1.51f
    // Odd records draw from the sequence, which starts at 1 and here grows by 97: a0 is 1 + 1 + 1
    // % 10 = 3, a1 is 1 + 2 + 98 % 10 = 11. Nine draws per record lead to 1 + 9 * 97 = 874 for the
    // next odd one.
    const WireValues b1 = valuesAt(recordAt(set, 1));
    EXPECT_EQ(std::vector<uint64_t>({b1.a0, b1.a1, b1.a2, b1.a3, b1.a4, b1.a5, b1.a6, b1.a8, b1.a9}),
              std::vector<uint64_t>({3, 11, 5, 231, 265, 238, 95, 83, 1}));
    EXPECT_FLOAT_EQ(floatFromBits(b1.a7bits), 81.51f);
    // B0003 draws on from the state B0001 left: 874, 971, 1068, ...
    const WireValues b3 = valuesAt(recordAt(set, 3));
    EXPECT_EQ(b3.a0, 1u + 1 + 874 % 10);
    EXPECT_EQ(b3.a1, 1u + 2 + 971 % 10);
    // Even records all step alike.
    EXPECT_EQ(fieldAt(recordAt(set, 2), 120, 40), fieldAt(recordAt(set, 0), 120, 40));
}

TEST_F(BlasterTest, SecondPollAndASecondBlasterGoOnWithTheSameSequence) {
    std::unique_ptr<Blaster> first = make();
    first->getMetricData();
    const dataSet_t* set = first->getMetricData();
    const WireValues b0 = valuesAt(recordAt(set, 0));
    // Between polls B0000 moves by fixed steps: a9 from 2 to 4, a5 from 153 to 156.
    EXPECT_EQ(b0.a9, 4u);
    EXPECT_EQ(b0.a5, 156u);

    // 90 sequence steps per poll: a new sensor starts at the state after two polls.
    std::unique_ptr<Blaster> second = make();
    // Record 1 is the first to draw, so its a0 reveals the state the second sensor started from.
    const WireValues b1 = valuesAt(recordAt(second->getMetricData(), 1));
    int64_t x = 1;
    for (int i = 0; i < 180; ++i) x = nextSequenceState(x);
    EXPECT_EQ(b1.a0, static_cast<uint64_t>(1 + 1 + x % 10));
}

TEST_F(BlasterTest, LimitEndsTheRecordsAfterThreePolls) {
    // The limit is the number the text starts with, in the base its prefix says.
    for (const char* text : {"3", " 3", "3x", "0x3", "03"}) {
        SCOPED_TRACE(text);
        std::unique_ptr<Blaster> b = make(text);
        for (int poll = 1; poll <= 3; ++poll) EXPECT_EQ(b->getMetricData()->numSets, 20u) << poll;
        // The third poll still delivers in silence; the message comes only with the first empty
        // one, and once for all three.
        EXPECT_TRUE(log->lines().empty());
        for (int poll = 4; poll <= 6; ++poll) EXPECT_EQ(b->getMetricData()->numSets, 0u) << poll;
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->count(esInfo, "blaster generated 3 data sets"), 1u);
    }
}

TEST_F(BlasterTest, NoLimitWhenUnsetZeroOrNotANumber) {
    // A negative text is no number here, not the huge limit it would wrap to.
    for (const char* text : {static_cast<const char*>(nullptr), "0", "ten", "-3"}) {
        SCOPED_TRACE(text == nullptr ? "unset" : text);
        std::unique_ptr<Blaster> b = make(text);
        // Fifty polls go well past 3 and 10, so a text wrongly read as either limit would show up
        // as an empty set.
        for (int poll = 0; poll < 50; ++poll) ASSERT_EQ(b->getMetricData()->numSets, 20u);
    }
}

}  // namespace
