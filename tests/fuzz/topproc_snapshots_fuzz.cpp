// The top-process sensor over fuzzed process snapshots: any process may name
// itself as it likes, pids are reused, CPU times and resident sizes take any
// value and the wall clock may stand still or step back between polls. The
// report must stay readable by the report reader.
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "reports/TopkReport.h"
#include "sensors/linux/SensorTopProc.h"

namespace {

// Takes numbers and texts from the front of the input; zeros once it is used up.
class InputReader {
public:
    InputReader(const uint8_t* d, size_t n) : data(d), left(n) {}
    bool empty() const { return left == 0; }
    uint64_t take(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes && left > 0; ++i, ++data, --left) value = (value << 8) | *data;
        return value;
    }
    std::string text(size_t maxLength) {
        size_t length = static_cast<size_t>(take(1)) % (maxLength + 1);
        length = std::min(length, left);
        std::string s(reinterpret_cast<const char*>(data), length);
        data += length;
        left -= length;
        return s;
    }

private:
    const uint8_t* data;
    size_t left;
};

}  // namespace

KELVO_FUZZ_TARGET(topproc_snapshots) {
    InputReader in(data, size);
    const uint32_t ticsPerSec = static_cast<uint32_t>(in.take(2)) % 1001;       // 0 = unknown
    const uint64_t memoryBytes = in.take(6);                                     // 0 = unknown
    timeval clock{1700000000, 0};
    int snapshots = 0;
    auto snapshot = [&](procInfoMap_t& map, timeval& when) {
        ++snapshots;
        if (in.empty()) return -1;
        // Steps of up to about a day either way, as a wall clock may be set.
        const int64_t stepMicros = static_cast<int64_t>(in.take(5)) - (int64_t{1} << 39);
        const int64_t micros = clock.tv_sec * int64_t{1000000} + clock.tv_usec + stepMicros;
        clock.tv_sec = micros / 1000000;
        clock.tv_usec = micros % 1000000;
        if (clock.tv_usec < 0) {
            clock.tv_usec += 1000000;
            --clock.tv_sec;
        }
        when = clock;
        const size_t processes = static_cast<size_t>(in.take(1)) % 40;
        for (size_t i = 0; i < processes && !in.empty(); ++i) {
            procInfo_t info{};
            info.tid = static_cast<pid_t>(in.take(2));
            procDisplayName(info.tid, in.text(24), info.cmd);
            info.utime = in.take(8);
            info.stime = in.take(8);
            info.vmRss = static_cast<uint32_t>(in.take(4));
            map[info.tid] = info;
        }
        return 0;
    };

    fuzz::useFixedHostName();
    SensorTopProc sensor(snapshot, ticsPerSec, memoryBytes);
    sensor.setLogger(std::make_unique<fuzz::QuietLogger>());
    if (sensor.init() != 0) return 0;
    for (int poll = 0; poll < 6 && !in.empty(); ++poll) {
        const dataSet_t* set = sensor.getMetricData();
        fuzz::checkDataSets(sensor, set);
        if (set == nullptr || set->numSets == 0) continue;
        const auto* record = static_cast<const topSensorData_t*>(set->data);
        for (const IPFIXTopProcType& entry : record->topReport)
            FUZZ_CHECK(std::memchr(entry.procName, '\0', sizeof entry.procName) != nullptr);
        TopkReport report;
        report.parse(record->topReport, sizeof record->topReport);
        FUZZ_CHECK(report.items.size() == TOPK);
    }
    sensor.shutdown();
    return 0;
}
