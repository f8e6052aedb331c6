/*
 * Fills one disk's sixteen values by running one eight-key table over the read part, then the
 * write part, so a value's place in the table fixes its offset. That order has to match the value
 * names in the header. The read side's minimum disk wait doubles as a probe, whose result the fill
 * returns for the once-only log note.
 */
#include "sensors/vesk/PerDiskValues.h"

#include <cstring>

#include "sensors/vesk/CounterTable.h"

namespace {

struct PerDiskValue {
    const char* key;
    const char* fallback;
    DataTypeID type;
};

// One side's eight values, in record order; both sides use the same keys.
constexpr PerDiskValue kSideValues[] = {
    {"_ops_", nullptr, DT_UINT_64},     {"_b_", nullptr, DT_UINT_64},
    {"_tw_", nullptr, DT_FPMICRO_64},   {"_qt_", nullptr, DT_FPMICRO_64},
    {"_stwpb_", "_stw_", DT_FPMICRO_64}, {"_sqtpb_", "_sqt_", DT_FPMICRO_64},
    {"_ltwpb_", "_ltw_", DT_FPMICRO_64}, {"_lqtpb_", "_lqt_", DT_FPMICRO_64},
};
static_assert(2 * sizeof kSideValues / sizeof kSideValues[0] == kPerDiskValueCount, "eight values per side");
// An index into kSideValues, so it has to follow _stwpb_ if the entries are reordered.
constexpr std::size_t kPerBucketProbe = 4;  // the minimum disk wait

}  // namespace

bool fillPerDiskValues(const KavstatRecord& record, unsigned char* dst, Logger& log) {
    std::memset(dst, 0, kPerDiskValuesSize);
    bool perBucket = false;
    std::size_t index = 0;
    for (ReplyPart side : {ReplyPart::Read, ReplyPart::Write}) {
        for (std::size_t i = 0; i < sizeof kSideValues / sizeof kSideValues[0]; ++i, ++index) {
            const PerDiskValue& value = kSideValues[i];
            // The index runs on across both sides: the write side's _ops_ is value 8, at byte 64.
            unsigned char* field = dst + 8 * index;
            // Tried without its fallback first, since a combined read would not tell which of the
            // two keys supplied the value.
            if (side == ReplyPart::Read && i == kPerBucketProbe) {
                perBucket = readCounterValue(record, {side, value.key}, value.type, field, log);
                if (perBucket) continue;
                readCounterValue(record, {side, value.fallback}, value.type, field, log);
                continue;
            }
            readCounterValue(record, {side, value.key, value.fallback}, value.type, field, log);
        }
    }
    return perBucket;
}

void notePerBucketFields(bool& checked, bool perBucket, const std::string& request, Logger& log) {
    if (checked) return;
    checked = true;
    if (perBucket)
        log.logInfo("%s provides auto-reset/per-bucket fields (_*pb_) for min./max. queue time and wait time.",
                    request.c_str());
    else
        log.logWarning("%s does not provide auto-reset/per-bucket fields (_*pb_) for min./max. queue time and wait time.",
                       request.c_str());
}
