#include "sensors/linux/SensorMemory.h"

#include "sensors/SensorFactory.h"
#include "sensors/RecordWriter.h"

namespace {

const MetricsMetadata memMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"mem_memtotal", 12000, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_memfree", 12001, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    // Third in the record, but numbered outside the run of the other rows.
    {"mem_available", 12041, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_buffers", 12002, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_cached", 12003, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_swapcached", 12004, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_active", 12005, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_inactive", 12006, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_active_anon", 12007, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_inactive_anon", 12008, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_active_file", 12009, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_inactive_file", 12010, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_unevictable", 12011, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_mlocked", 12012, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_swaptotal", 12013, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_swapfree", 12014, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"mem_dirty", 12015, DT_UINT_64, 8, SEMTYPE_QUANTITY},
};

// The record field of each key of meminfoKeys, in the same order.
uint64_t MemorySensorData::*const fieldOfKey[MEMINFO_KEY_COUNT] = {
    &MemorySensorData::memtotal,      &MemorySensorData::memfree,       &MemorySensorData::memavail,
    &MemorySensorData::buffers,       &MemorySensorData::cached,        &MemorySensorData::swapcached,
    &MemorySensorData::active,        &MemorySensorData::inactive,      &MemorySensorData::active_anon,
    &MemorySensorData::inactive_anon, &MemorySensorData::active_file,   &MemorySensorData::inactive_file,
    &MemorySensorData::unevictable,   &MemorySensorData::mlocked,       &MemorySensorData::swaptotal,
    &MemorySensorData::swapfree,      &MemorySensorData::dirty,
};

}  // namespace

const char* const SensorMemory::memoryFile = "/proc/meminfo";

static RegisterSensorGenerator<SensorMemory> registerSensorMemory(SensorID::Memory, SensorMemory::generate);

SensorMemory::SensorMemory(const std::string& path)
    : ProcFileSensor(SensorID::Memory, memMetas, 20, path),
      memMetricDataSet{1, sizeof(MemorySensorData), &memMetricData},
      memMetricData{} {}

AbstractSensor* SensorMemory::generate() { return new SensorMemory(); }

int32_t SensorMemory::init() {
    int32_t result = openSource();
    fillRecordHead(memMetricData);
    return result;
}

const dataSet_t* SensorMemory::getMetricData() {
    // Every poll has its record: keys that could not be read are sent as 0.
    MeminfoValues values;
    inFile.forEachLine([&values](std::string_view line) { parseMeminfoLine(line, values); });
    setMemorySensorData(values);
    memMetricDataSet.numSets = 1;
    return &memMetricDataSet;
}

void SensorMemory::setMemorySensorData(const MeminfoValues& values) {
    for (size_t i = 0; i < MEMINFO_KEY_COUNT; ++i)
        storeBigEndian(memMetricData.*fieldOfKey[i], static_cast<uint64_t>(values.values[i]));
}

int32_t SensorMemory::getStatus() const { return 0; }
