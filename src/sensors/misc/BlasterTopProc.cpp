/*
 * Builds one ranked report per poll from nine made-up processes. getMetricData asks each process's
 * generator for a value at the current poll count, turns the values into per-mille shares of their
 * sum, ranks the processes and fills the single record that the data set points at. Generators and
 * processes are paired by index. init must come first, as it writes the names and key and raises
 * the record count from zero.
 */
#include "sensors/misc/BlasterTopProc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sensors/NeighbourSensors.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorMessages.h"
#include "sensors/misc/BlasterLimit.h"

namespace {

const std::array<MetricsMetadata, TOP_PROC_METRIC_ROWS> blastMetas = topProcMetaRows("btop");
const uint32_t sensorSize[] = {TOP_PROC_METRIC_ROWS};
constexpr uint32_t REPORT_INTERVAL = 10;

// A process entry in host byte order.
IPFIXTopProcType makeProcess(uint32_t index, uint16_t share) {
    IPFIXTopProcType p{};
    std::snprintf(p.procName, 15, "proc%02u", static_cast<unsigned>(index));
    p.pid = index;
    p.totCPUpm = share;
    p.resMempm = share;
    p.repInterval = REPORT_INTERVAL;
    return p;
}

// Three of each waveform, interleaved, so the ranking keeps changing.
std::vector<std::unique_ptr<wave_generator>> makeGenerators() {
    // There must be at least PROCESSES entries, since getMetricData indexes them without a check.
    // Amplitude and offset are both 0.5, which keeps each value between 0 and 1, so no share can
    // be negative.
    std::vector<std::unique_ptr<wave_generator>> g;
    g.emplace_back(new sin_wave_generator(0.5, 15.5, 0.5));
    g.emplace_back(new rect_wave_generator(0.5, 23, 0.5));
    g.emplace_back(new noise_generator(0.5, 0.05, 0.5));
    g.emplace_back(new sin_wave_generator(0.5, 18.5, 0.5));
    g.emplace_back(new rect_wave_generator(0.5, 47, 0.5));
    g.emplace_back(new noise_generator(0.5, 0.1, 0.5));
    g.emplace_back(new sin_wave_generator(0.5, 29.5, 0.5));
    g.emplace_back(new rect_wave_generator(0.5, 67, 0.5));
    g.emplace_back(new noise_generator(0.5, 0.07, 0.5));
    return g;
}

}  // namespace

AbstractSensor* createBlasterTopProcSensor() { return new BlasterTopProc(std::getenv(BLASTER_MAXCOUNTER_ENV)); }

BlasterTopProc::BlasterTopProc(const char* maxCounterText)
    : AbstractSensor(SensorID::Blaster, blastMetas.data(), TOP_PROC_METRIC_ROWS, sensorSize, 1,
                     ONE_SEC_IN_MICROSECONDS),
      topMetricsDef(topProcMetricTemplate()),
      blastMetricDataSet{0, sizeof(topSensorData_t), &blastNetByteOrder},
      blastNetByteOrder{},
      generators(makeGenerators()),
      counter(0),
      maxCounter(blasterMaxCounter(maxCounterText, *log)) {
    for (uint32_t i = 0; i < PROCESSES; ++i) processes.push_back(makeProcess(i, 0));
}

int32_t BlasterTopProc::init() {
    blastMetricDataSet.numSets = 1;
    putName(blastNetByteOrder.sensorName, getName());
    const uint32_t nodeID = getNodeID(blastNetByteOrder.nodeName, sizeof blastNetByteOrder.nodeName);
    blastNetByteOrder.metricKey = makeMetricKey(nodeID, 0, SensorID::Blaster);
    // A placeholder ranking until the first poll.
    for (uint32_t i = 0; i < TOPK; ++i)
        ipfixTopProcToNet(blastNetByteOrder.topReport[i], makeProcess(i, static_cast<uint16_t>(180 - 18 * i)));
    return 0;
}

const std::vector<FieldSpecifier>* BlasterTopProc::getMetricDataDef() const { return &topMetricsDef; }

const dataSet_t* BlasterTopProc::getMetricData() {
    // Returning here also leaves the shared noise sequence where it is.
    if (blasterLimitReached(counter, maxCounter, blastMetricDataSet, *log)) return &blastMetricDataSet;
    double shares[PROCESSES];
    double total = 0;
    // Every generator is asked at every poll, in process order: the noise
    // generators share one sequence.
    for (uint32_t i = 0; i < PROCESSES; ++i) {
        shares[i] = generators[i]->value(counter) * 1000;
        total += shares[i];
    }
    topProcSet_t ranked(TOPK);
    for (uint32_t i = 0; i < PROCESSES; ++i) {
        // On a first poll with a fresh noise sequence the sines give 500, the rectangles 1000 and
        // the noise about 450, 400 and 430, a total of about 5781. A rectangle then gets 172 and a
        // sine 86. Fractions are cut off, so the shares may add up to less than 1000. A zero total
        // gives zero shares instead of a division by zero.
        const double perMil = total != 0 ? 1000 * shares[i] / total : 0;
        const uint16_t share = static_cast<uint16_t>(static_cast<int64_t>(perMil));
        processes[i].totCPUpm = share;
        processes[i].resMempm = share;
        ranked.insert(processes[i]);
    }
    fillTopReport(blastNetByteOrder.topReport, ranked);
    // Counted last because the generators use the counter as their time, which therefore starts at
    // 0.
    ++counter;
    return &blastMetricDataSet;
}

int32_t BlasterTopProc::getStatus() const { return 0; }

int32_t BlasterTopProc::shutdown() { return 0; }
