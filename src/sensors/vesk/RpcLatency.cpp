#include "sensors/vesk/RpcLatency.h"

#include <string>

#include "sensors/FixedPoint.h"
#include "sensors/RecordWriter.h"

namespace {

struct Suffix {
    const char* name;
    DataTypeID type;
    SemanticType semantic;
};
constexpr Suffix kSuffixes[] = {
    {"av", DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"min", DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"max", DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"cnt", DT_UINT_64, SEMTYPE_DELTACOUNTER},
};

// The three times of a channel, in record order.
const char* const kTimeKeys[] = {"_av_", "_min_", "_max_"};

uint64_t* timeField(latencyMetrics_t& lat, int i) {
    uint64_t* fields[] = {&lat.avgVal, &lat.minVal, &lat.maxVal};
    return fields[i];
}

}  // namespace

void appendLatencyRows(std::vector<MetricsMetadata>& rows, const char* prefix, uint16_t firstElement) {
    uint16_t element = firstElement;
    for (const Suffix& s : kSuffixes) {
        const std::string name = std::string("vesk_rpcs_") + prefix + "_" + s.name;
        rows.push_back(metricRow(name.c_str(), element++, s.type, 8, s.semantic));
    }
}

bool readLatencyChain(const KavstatRecord& record, latencyMetrics_t& lat, Logger& log) {
    for (int i = 0; i < 3; ++i) {
        double seconds = 0.0;
        const bool ok = record.getDoubleStat(kTimeKeys[i], seconds, log);
        storeBigEndian(*timeField(lat, i), secondsToMicros(seconds));
        if (!ok) return false;
    }
    return record.getInt64Stat("_cnt_", lat.count, log);
}

void readLatencyEach(const KavstatRecord& record, latencyMetrics_t& lat, Logger& log) {
    for (int i = 0; i < 3; ++i) {
        double seconds = 0.0;
        record.getDoubleStat(kTimeKeys[i], seconds, log);
        storeBigEndian(*timeField(lat, i), secondsToMicros(seconds));
    }
    record.getInt64Stat("_cnt_", lat.count, log);
}
