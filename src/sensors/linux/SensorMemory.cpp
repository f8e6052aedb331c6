#include "sensors/linux/SensorMemory.h"

#include "sensors/SensorFactory.h"
#include "sensors/linux/MeminfoParser.h"

namespace {

// The source of each row is its position in meminfoKeys.
constexpr ValueRow<std::size_t> kMemoryRows[] = {
    // metric name        element type        semantic          meminfo key
    {"mem_memtotal",      12000, DT_UINT_64, SEMTYPE_QUANTITY, 0},   // MemTotal
    {"mem_memfree",       12001, DT_UINT_64, SEMTYPE_QUANTITY, 1},   // MemFree
    // Third in the record, but numbered outside the run of the other rows.
    {"mem_available",     12041, DT_UINT_64, SEMTYPE_QUANTITY, 2},   // MemAvailable
    {"mem_buffers",       12002, DT_UINT_64, SEMTYPE_QUANTITY, 3},   // Buffers
    {"mem_cached",        12003, DT_UINT_64, SEMTYPE_QUANTITY, 4},   // Cached
    {"mem_swapcached",    12004, DT_UINT_64, SEMTYPE_QUANTITY, 5},   // SwapCached
    {"mem_active",        12005, DT_UINT_64, SEMTYPE_QUANTITY, 6},   // Active
    {"mem_inactive",      12006, DT_UINT_64, SEMTYPE_QUANTITY, 7},   // Inactive
    {"mem_active_anon",   12007, DT_UINT_64, SEMTYPE_QUANTITY, 8},   // Active(anon)
    {"mem_inactive_anon", 12008, DT_UINT_64, SEMTYPE_QUANTITY, 9},   // Inactive(anon)
    {"mem_active_file",   12009, DT_UINT_64, SEMTYPE_QUANTITY, 10},  // Active(file)
    {"mem_inactive_file", 12010, DT_UINT_64, SEMTYPE_QUANTITY, 11},  // Inactive(file)
    {"mem_unevictable",   12011, DT_UINT_64, SEMTYPE_QUANTITY, 12},  // Unevictable
    {"mem_mlocked",       12012, DT_UINT_64, SEMTYPE_QUANTITY, 13},  // Mlocked
    {"mem_swaptotal",     12013, DT_UINT_64, SEMTYPE_QUANTITY, 14},  // SwapTotal
    {"mem_swapfree",      12014, DT_UINT_64, SEMTYPE_QUANTITY, 15},  // SwapFree
    {"mem_dirty",         12015, DT_UINT_64, SEMTYPE_QUANTITY, 16},  // Dirty
};
constexpr ValueTable<std::size_t> kMemory{kMemoryRows};
static_assert(uniqueElements(kMemory) && knownTypes(kMemory), "Memory table");
static_assert(recordSize(kMemory) == 248, "Memory record layout changed");

}  // namespace

const char* const SensorMemory::memoryFile = "/proc/meminfo";

static RegisterSensorGenerator<SensorMemory> registerSensorMemory(SensorID::Memory, SensorMemory::generate);

SensorMemory::SensorMemory(const std::string& path) : ProcFileSensor(SensorID::Memory, kMemory, path) {}

AbstractSensor* SensorMemory::generate() { return new SensorMemory(); }

const dataSet_t* SensorMemory::getMetricData() {
    // Every poll has its record: keys that could not be read are sent as 0.
    MeminfoValues parsed;
    inFile.forEachLine([&parsed](std::string_view line) { parseMeminfoLine(line, parsed); });
    uint64_t values[kMemory.count];
    for (std::size_t i = 0; i < kMemory.count; ++i) values[i] = static_cast<uint64_t>(parsed.values[kMemoryRows[i].source]);
    storeRowValues(kMemory, values, nodeValues());
    return nodeRecordSet(true);
}

int32_t SensorMemory::getStatus() const { return 0; }
