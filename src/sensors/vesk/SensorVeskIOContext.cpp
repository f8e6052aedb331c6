// I/O-context counters of this node: per context kind how much was read and
// written. A kind that a good reply lacks is not reported by this tool, and
// is dropped for the sensor's life instead of being looked up on every poll.
#include <cstring>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

struct IoContextKind {
    const char* key;
    const char* readMetric;
    const char* writtenMetric;
};

constexpr IoContextKind kIoContextKinds[] = {
    {"_other_", "vesk_ioc_unknownR", "vesk_ioc_unknownW"},
    {"_mb_", "vesk_ioc_MBHandlerR", "vesk_ioc_MBHandlerW"},
    {"_steal_", "vesk_ioc_stealR", "vesk_ioc_stealW"},
    {"_cleaner_", "vesk_ioc_cleanerR", "vesk_ioc_cleanerW"},
    {"_sync_", "vesk_ioc_syncR", "vesk_ioc_syncW"},
    {"_logwrap_", "vesk_ioc_logWrapR", "vesk_ioc_logWrapW"},
    {"_revoke_", "vesk_ioc_revokeR", "vesk_ioc_revokeW"},
    {"_prefetch_", "vesk_ioc_prefetchR", "vesk_ioc_prefetchW"},
    {"_logdata_", "vesk_ioc_logDataR", "vesk_ioc_logDataW"},
    {"_tarqworker_", "vesk_ioc_tarqWorkerR", "vesk_ioc_tarqWorkerW"},
    {"_tarqlocal_", "vesk_ioc_tarqLocalR", "vesk_ioc_tarqLocalW"},
    {"_vdisk_", "vesk_ioc_vDiskR", "vesk_ioc_vDiskW"},
    {"_pdisk_", "vesk_ioc_pDiskR", "vesk_ioc_pDiskW"},
    {"_logtip_", "vesk_ioc_logTipR", "vesk_ioc_logTipW"},
};
constexpr std::size_t kKindCount = sizeof kIoContextKinds / sizeof kIoContextKinds[0];
// Kind i: read counter, then written counter, 4 bytes each, numbered in pairs.
constexpr uint16_t kFirstElement = 13420;
static_assert(sizeof(VeskNodeHdr) + kKindCount * 8 == 224, "VeskIOC record layout changed");

std::vector<MetricsMetadata> ioContextRows() {
    std::vector<MetricsMetadata> rows;
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const auto element = static_cast<uint16_t>(kFirstElement + 2 * i);
        rows.push_back(metricRow(kIoContextKinds[i].readMetric, element, DT_UINT_32, SEMTYPE_TOTALCOUNTER));
        rows.push_back(metricRow(kIoContextKinds[i].writtenMetric, element + 1, DT_UINT_32, SEMTYPE_TOTALCOUNTER));
    }
    return rows;
}

}  // namespace

class SensorVeskIOContext : public NodeCounterSensor {
public:
    SensorVeskIOContext() : NodeCounterSensor(SensorID::VeskIOC, "kavstat iocs", ioContextRows()) {
        for (bool& flag : enabled) flag = true;
    }
    static AbstractSensor* generate() { return new SensorVeskIOContext(); }

protected:
    void fillValues(const RecordList_t& records, unsigned char* out) override {
        const KavstatRecord& record = records.front();
        for (std::size_t i = 0; i < kKindCount; ++i) {
            if (!enabled[i]) continue;
            uint32_t read = 0, written = 0;
            enabled[i] = record.getIntIntPairMain(kIoContextKinds[i].key, read, written, logger());
            if (!enabled[i]) continue;
            std::memcpy(out + 8 * i, &read, 4);
            std::memcpy(out + 8 * i + 4, &written, 4);
        }
    }

private:
    bool enabled[kKindCount];
};

static RegisterSensorGenerator<SensorVeskIOContext> registerSensorVeskIOContext(SensorID::VeskIOC,
                                                                                SensorVeskIOContext::generate);
