#include "sensors/linux/SensorCPU.h"

#include "sensors/SensorFactory.h"
#include "sensors/RecordWriter.h"

namespace {

const MetricsMetadata cpuMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"cpu_interrupts", 10008, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"cpu_contexts", 10009, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"cpu_user", 10001, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_nice", 10003, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_system", 10002, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_idle", 10004, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_iowait", 10005, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_hiq", 10006, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_siq", 10007, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_steal", 10011, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_guest", 10012, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"cpu_guest_nice", 10013, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
};

}  // namespace

const char* const SensorCPU::cpuFile = "/proc/stat";

static RegisterSensorGenerator<SensorCPU> registerSensorCPU(SensorID::CPU, SensorCPU::generate);

SensorCPU::SensorCPU(const std::string& path)
    : ProcFileSensor(SensorID::CPU, cpuMetas, 15, path),
      cpuMetricDataSet{1, sizeof(CPUSensorData), &cpuMetricData},
      cpuMetricData{},
      cpuDataPrev{} {}

AbstractSensor* SensorCPU::generate() { return new SensorCPU(); }

int32_t SensorCPU::init() {
    int32_t result = openSource();
    fillRecordHead(cpuMetricData);
    return result;
}

const dataSet_t* SensorCPU::getMetricData() {
    // A read error ends the reading like the end of the file.
    inFile.forEachLine([this](std::string_view line) { parseProcStatLine(line, cpuDataCurr); });
    // The first poll only takes the counters in: it has no interval yet.
    cpuMetricDataSet.numSets = cpuDataPrev[CPU_USER] != 0 ? 1 : 0;
    if (!computeDeltaAndStoreResults()) cpuMetricDataSet.numSets = 0;
    return &cpuMetricDataSet;
}

bool SensorCPU::computeDeltaAndStoreResults() {
    uint32_t shares[NUM_CPU_VALS];
    bool timePassed = computeCpuShares(cpuDataPrev, cpuDataCurr.cpu, shares);
    storeBigEndian(cpuMetricData.cpuInterrupts, cpuDataCurr.interrupts);
    storeBigEndian(cpuMetricData.cpuContext, cpuDataCurr.contexts);
    for (uint32_t i = 0; i < NUM_CPU_VALS; ++i) storeBigEndian(cpuMetricData.cpuVals[i], shares[i]);
    return timePassed;
}

int32_t SensorCPU::getStatus() const { return 0; }
