#include "sensors/linux/SensorLoad.h"

#include "sensors/SensorFactory.h"
#include "sensors/linux/LoadAvgParser.h"
#include "sensors/RecordWriter.h"

namespace {

// Metric IDs of the load values.
enum : uint16_t { load1 = 10020, load5 = 10021, load15 = 10022, jobs = 10023 };

const MetricsMetadata loadMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"load1", load1, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"load5", load5, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"load15", load15, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    {"jobs", jobs, DT_UINT_32, 4, SEMTYPE_QUANTITY},
};

}  // namespace

const char* const SensorLoad::loadFile = "/proc/loadavg";

static RegisterSensorGenerator<SensorLoad> registerSensorLoad(SensorID::Load, SensorLoad::generate);

SensorLoad::SensorLoad(const std::string& path)
    : ProcFileSensor(SensorID::Load, loadMetas, 7, path),
      loadDataSet{1, sizeof(LoadSensorData), &loadData},
      loadData{} {}

AbstractSensor* SensorLoad::generate() { return new SensorLoad(); }

int32_t SensorLoad::init() {
    int32_t result = openSource();
    fillRecordHead(loadData);
    return result;
}

const dataSet_t* SensorLoad::getMetricData() {
    // Text that does not parse still gives a record; what cannot be read is 0.
    std::string_view text;
    inFile.readAll(text);
    LoadAvgValues values = parseLoadAvg(text);
    storeBigEndian(loadData.load1Min, values.load1Min);
    storeBigEndian(loadData.load5Min, values.load5Min);
    storeBigEndian(loadData.load15Min, values.load15Min);
    storeBigEndian(loadData.jobs, values.jobs);
    loadDataSet.numSets = 1;
    return &loadDataSet;
}

int32_t SensorLoad::getStatus() const { return 0; }
