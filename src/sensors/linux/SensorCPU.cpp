/*
 * Turns the kernel's cumulative CPU times into shares per poll interval and sends them in one node
 * record with the interrupt and context switch totals. getMetricData parses the file into
 * cpuDataCurr; computeDeltaAndStoreResults then sets it against cpuDataPrev and fills the record.
 */
#include "sensors/linux/SensorCPU.h"

#include "sensors/SensorFactory.h"

namespace {

// Values are matched to rows by position, not by id: cpu_nice, 10003, stands before cpu_system,
// 10002. Moving a row alone would send a value under another metric's name.
constexpr ValueRow<InRowOrder> kCpuRows[] = {
    // metric name     element type           semantic
    {"cpu_interrupts", 10008, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, {}},  // since boot
    {"cpu_contexts",   10009, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, {}},
    // Shares of the interval in hundredths of a percent, in CPUStats order.
    {"cpu_user",       10001, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_nice",       10003, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_system",     10002, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_idle",       10004, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_iowait",     10005, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_hiq",        10006, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_siq",        10007, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_steal",      10011, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_guest",      10012, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
    {"cpu_guest_nice", 10013, DT_FPCENTI_32, SEMTYPE_QUANTITY,     {}},
};
constexpr ValueTable<InRowOrder> kCpu{kCpuRows};
static_assert(uniqueElements(kCpu) && knownTypes(kCpu) && kCpu.count == 2 + NUM_CPU_VALS, "CPU table");
static_assert(recordSize(kCpu) == 168, "CPU record layout changed");

}  // namespace

const char* const SensorCPU::cpuFile = "/proc/stat";

static RegisterSensorGenerator<SensorCPU> registerSensorCPU(SensorID::CPU, SensorCPU::generate);

SensorCPU::SensorCPU(const std::string& path) : ProcFileSensor(SensorID::CPU, kCpu, path), cpuDataPrev{} {}

AbstractSensor* SensorCPU::generate() { return new SensorCPU(); }

const dataSet_t* SensorCPU::getMetricData() {
    // A read error ends the reading like the end of the file.
    inFile.forEachLine([this](std::string_view line) { parseProcStatLine(line, cpuDataCurr); });
    // The first poll only takes the counters in: it has no interval yet.
    const bool hasInterval = cpuDataPrev[CPU_USER] != 0;
    // hasInterval is read before this call because the call hands cpuDataPrev on to
    // computeCpuShares. The call stands left of the && so that it also runs on the first poll.
    return nodeRecordSet(computeDeltaAndStoreResults() && hasInterval);
}

bool SensorCPU::computeDeltaAndStoreResults() {
    uint32_t shares[NUM_CPU_VALS];
    bool timePassed = computeCpuShares(cpuDataPrev, cpuDataCurr.cpu, shares);
    uint64_t values[kCpu.count] = {cpuDataCurr.interrupts, cpuDataCurr.contexts};
    // The two totals take the first places, so share 0, cpu_user, lands in values[2].
    for (uint32_t i = 0; i < NUM_CPU_VALS; ++i) values[2 + i] = shares[i];
    storeRowValues(kCpu, values, nodeValues());
    return timePassed;
}

int32_t SensorCPU::getStatus() const { return 0; }
