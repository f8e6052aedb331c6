#include "sensors/linux/SensorTopProc.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sensors/RecordWriter.h"

namespace {

const uint32_t sensorSize[] = {TOP_PROC_METRIC_ROWS};
constexpr uint64_t defaultPeriodMicros = 5000000;
constexpr uint64_t microsPerSec = 1000000;

static_assert(sizeof(procInfo_t::cmd) == sizeof(IPFIXTopProcType::procName),
              "the display name fills the entry's name field");

// A share rounded half up to a whole per mille. Values beyond the 16-bit
// field saturate, so a process busy on more than 65 CPUs stays at the top.
uint16_t perMille(float share) {
    const double rounded = static_cast<double>(share) + 0.5;
    if (!(rounded < 65535.0)) return 65535;
    return static_cast<uint16_t>(rounded);
}

}  // namespace

static RegisterTopProcSensorGenerator registerSensorTopProc(SensorID::TopProc, SensorTopProc::generate);

RegisterTopProcSensorGenerator::RegisterTopProcSensorGenerator(int sid, sensor_generator_t generator,
                                                               int (*bindLibrary)()) {
    if (!SensorID::isValid(static_cast<uint32_t>(sid))) return;
    if (bindLibrary == nullptr || bindLibrary() != 0) return;
    SensorFactory::registerGenerator(SensorID::sensorNames[static_cast<size_t>(sid)], generator);
}

SensorTopProc::SensorTopProc(snapshot_fn_t snapshot, uint32_t tics, uint64_t totalMemoryBytes)
    : AbstractSensor(SensorID::TopProc, topProcMetas.data(), TOP_PROC_METRIC_ROWS, sensorSize, 1,
                     defaultPeriodMicros),
      topMetricsDef(topProcMetricTemplate()),
      topMetricDataSet{0, sizeof(topSensorData_t), &topMetricData},
      status(0),
      debug(std::getenv("KELVO_TOPPROC_DEBUG") != nullptr ? 1 : 0),
      curMap(&m1),
      lastMap(nullptr),
      lastTime{0, 0},
      ticsPerSec(tics),
      // Resident kilobytes to per mille of physical memory.
      memoryScaling(totalMemoryBytes == 0
                        ? 0.0f
                        : static_cast<float>(1024.0 * 1000.0 / static_cast<double>(totalMemoryBytes))),
      takeSnapshot(std::move(snapshot)) {
    init();
}

AbstractSensor* SensorTopProc::generate() {
    auto* sensor = new SensorTopProc();
    sensor->libraryHold = std::make_unique<ProcMapHold>();
    return sensor;
}

uint32_t SensorTopProc::systemTicsPerSec() {
    const long tics = sysconf(_SC_CLK_TCK);
    return tics > 0 ? static_cast<uint32_t>(tics) : 0;
}

uint64_t SensorTopProc::systemMemoryBytes() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

int32_t SensorTopProc::init() {
    m1.clear();
    m2.clear();
    curMap = &m1;
    lastMap = nullptr;
    status = 0;
    std::memset(&topMetricData, 0, sizeof topMetricData);
    putName(topMetricData.sensorName, getName());
    const uint32_t nodeID = getNodeID(topMetricData.nodeName, sizeof topMetricData.nodeName);
    topMetricData.metricKey = makeMetricKey(nodeID, 0, SensorID::TopProc);
    return 0;
}

const std::vector<FieldSpecifier>* SensorTopProc::getMetricDataDef() const { return &topMetricsDef; }

const dataSet_t* SensorTopProc::getMetricData() {
    topMetricDataSet.numSets = 0;
    timeval now{0, 0};
    status = takeSnapshot ? takeSnapshot(*curMap, now) : -1;
    if (status < 0) {
        // Keep the previous snapshot; the next poll measures the longer interval.
        curMap->clear();
        return &topMetricDataSet;
    }
    if (debug) dumpProcMap(*curMap);

    if (lastMap != nullptr) {
        const int64_t intervalMicros = (static_cast<int64_t>(now.tv_sec) - lastTime.tv_sec) * 1000000 +
                                       (static_cast<int64_t>(now.tv_usec) - lastTime.tv_usec);
        // A wall clock that stood still or stepped back gives no interval to
        // measure over: send nothing and start again from this snapshot.
        if (intervalMicros > 0 && ticsPerSec > 0) {
            fillReport(static_cast<uint64_t>(intervalMicros));
            topMetricDataSet.numSets = 1;
        }
    }
    rotate(now);
    return &topMetricDataSet;
}

void SensorTopProc::fillReport(uint64_t intervalMicros) {
    const uint64_t tickMicros = intervalMicros * ticsPerSec;
    const uint64_t intervalTics = (tickMicros + microsPerSec / 2) / microsPerSec;
    // Clock ticks of CPU time to per mille of one CPU over the interval.
    const float cpuFactor = static_cast<float>(1000000000.0 / static_cast<double>(tickMicros));

    topProcSet_t ranked(TOPK, IPFIXTopProcGreater());
    // Ascending pids and a set that admits only strictly greater values keep
    // the lower pid on ties.
    for (const auto& current : *curMap) {
        const auto previous = lastMap->find(current.first);
        if (previous == lastMap->end()) continue;  // new since the last snapshot
        const procInfo_t& p = current.second;
        const procInfo_t& q = previous->second;
        const uint64_t ticksNow = p.utime + p.stime;
        const uint64_t ticksBefore = q.utime + q.stime;
        // Fewer ticks than before: the pid now belongs to a younger process.
        const uint64_t ticks = ticksNow >= ticksBefore ? ticksNow - ticksBefore : 0;

        IPFIXTopProcType entry;
        std::memcpy(entry.procName, p.cmd, sizeof entry.procName);
        entry.pid = static_cast<uint32_t>(p.tid);
        entry.totCPUpm = perMille(static_cast<float>(ticks) * cpuFactor);
        entry.resMempm = perMille(static_cast<float>(p.vmRss) * memoryScaling);
        entry.repInterval = static_cast<uint32_t>(intervalTics);
        ranked.insert(entry);
    }
    fillTopReport(topMetricData.topReport, ranked);
}

void SensorTopProc::rotate(const timeval& now) {
    procInfoMap_t* filled = curMap;
    curMap = (filled == &m1) ? &m2 : &m1;
    curMap->clear();
    lastMap = filled;
    lastTime = now;
}

int32_t SensorTopProc::getStatus() const { return status; }

int32_t SensorTopProc::shutdown() { return 0; }
