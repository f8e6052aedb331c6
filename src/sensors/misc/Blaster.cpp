/*
 * Produces twenty synthetic records per poll. The working values stay in host byte order in
 * blastMetricData; each poll steps them and copies them big-endian into blastNetByteOrder, the
 * array the returned data set points at. init must run before the first poll: it writes the names
 * and keys, sets the starting values and raises the record count from zero. The poll counter
 * belongs to one sensor, while the sequence behind the odd records is shared by the process.
 */
#include "sensors/misc/Blaster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/SensorMessages.h"
#include "sensors/misc/BlasterLimit.h"

namespace {

enum : uint16_t { blast_name = 300, a0 = 301, a1, a2, a3, a4, a5, a6, a7, a8, a9 };

constexpr uint32_t BLAST_METRIC_ROWS = 14;
// The rows follow the members of BlastData in order and size: 120 bytes of names and key, then 40
// bytes of values, 160 in all. A change to one needs the same change to the other.
const MetricsMetadata blastMetas[BLAST_METRIC_ROWS] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"blast_name", blast_name, DT_STRING, 8, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"a0", a0, DT_UINT_8, 1, SEMTYPE_QUANTITY},
    {"a1", a1, DT_UINT_8, 1, SEMTYPE_DELTACOUNTER},
    {"a2", a2, DT_UINT_16, 2, SEMTYPE_QUANTITY},
    {"a3", a3, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"a4", a4, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    // a5 and a6 go out unscaled: the values are counters, not fractions.
    {"a5", a5, DT_FPMICRO_64, 8, SEMTYPE_QUANTITY},
    {"a6", a6, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"a7", a7, DT_FLOAT_32, 4, SEMTYPE_QUANTITY},
    {"a8", a8, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"a9", a9, DT_UINT_32, 4, SEMTYPE_QUANTITY},
};
const uint32_t sensorSize[] = {BLAST_METRIC_ROWS};

// Shared by every Blaster of the process; blaster mode runs only one.
int64_t blastSequence = 1;

void storeValues(BlastData& out, const BlastValues& v) {
    out.a0 = v.a0;
    out.a1 = v.a1;
    storeBigEndian(out.a2, v.a2);
    storeBigEndian(out.a3, v.a3);
    storeBigEndian(out.a4, v.a4);
    storeBigEndian(out.a5, v.a5);
    storeBigEndian(out.a6, v.a6);
    uint32_t bits;
    // Copies the float's bit pattern; a plain conversion would turn 1.51 into the integer 1.
    std::memcpy(&bits, &v.a7, sizeof bits);
    storeBigEndian(out.a7, bits);
    storeBigEndian(out.a8, v.a8);
    storeBigEndian(out.a9, v.a9);
}

}  // namespace

static RegisterSensorGenerator<Blaster> registerBlaster(SensorID::Blaster, Blaster::generate);

Blaster::Blaster(const char* maxCounterText)
    : AbstractSensor(SensorID::Blaster, blastMetas, BLAST_METRIC_ROWS, sensorSize, 1, ONE_SEC_IN_MICROSECONDS),
      blastMetricDataSet{0, sizeof(BlastData), blastNetByteOrder},
      blastMetricData{},
      blastNetByteOrder{},
      counter(0),
      maxCounter(blasterMaxCounter(maxCounterText, *log)) {}

AbstractSensor* Blaster::generate() { return new Blaster(std::getenv(BLASTER_MAXCOUNTER_ENV)); }

void Blaster::restartSequence() { blastSequence = 1; }

int32_t Blaster::init() {
    blastMetricDataSet.numSets = RECORDS;
    char nodeName[MAX_NODE_NAME_LEN];
    const uint32_t nodeID = getNodeID(nodeName, sizeof nodeName);
    for (uint32_t i = 0; i < RECORDS; ++i) {
        BlastData& rec = blastNetByteOrder[i];
        std::memcpy(rec.nodeName, nodeName, sizeof rec.nodeName);
        putName(rec.sensorName, getName());
        std::snprintf(rec.blastID, sizeof rec.blastID, "B%04u", static_cast<unsigned>(i));
        rec.metricKey = makeMetricKey(nodeID, i, SensorID::Blaster);
        blastMetricData[i] = initialBlastValues();
    }
    return 0;
}

const dataSet_t* Blaster::getMetricData() {
    // Checked before counting: with a limit of 3, the polls that find 0, 1 and 2 produce records,
    // and the next finds 3 and returns an empty set. The counter then stays at 3, so later polls
    // stay empty too.
    if (blasterLimitReached(counter, maxCounter, blastMetricDataSet, *log)) return &blastMetricDataSet;
    ++counter;
    // The order of records matters, because each odd record continues the sequence where the
    // previous one left it. Ten odd records advance it by 90 states per poll.
    for (uint32_t i = 0; i < RECORDS; ++i) {
        if (i % 2 == 0)
            stepEvenRecord(blastMetricData[i]);
        else
            stepOddRecord(blastMetricData[i], blastSequence);
        storeValues(blastNetByteOrder[i], blastMetricData[i]);
    }
    return &blastMetricDataSet;
}

int32_t Blaster::getStatus() const { return 0; }

int32_t Blaster::shutdown() { return 0; }
