/*
 * Builds the metric table of a file-operation sensor and fills its record values from a reply.
 * Both sides rest on one row order: every operation's count first, then one full run of operations
 * per time block. The constructor turns that table into byte offsets, which fillValues looks up by
 * row number.
 */
#include "sensors/vesk/VfsOperations.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "sensors/vesk/CounterTable.h"

std::vector<MetricsMetadata> vfsMetricRows(const VfsTableSpec& spec) {
    std::vector<MetricsMetadata> rows;
    auto add = [&](const VfsMetricBlock& block, std::size_t i, const char* operation, DataTypeID type) {
        const std::string name = std::string(spec.prefix) + operation + block.suffix;
        // With first element 10 and step 2, operation 3 gets element 16.
        const auto element = static_cast<uint16_t>(block.firstElement + block.step * i);
        rows.push_back(metricRow(name.c_str(), element, type, spec.semantic));
    };
    for (std::size_t i = 0; i < kVfsOperationCount; ++i) {
        const VfsOperation& op = kVfsOperations[i];
        add(spec.counts, i, spec.useCountAlias && op.countAlias ? op.countAlias : op.name, op.countType);
    }
    for (std::size_t b = 0; b < spec.timeBlocks; ++b)
        for (std::size_t i = 0; i < kVfsOperationCount; ++i)
            add(spec.times[b], i, kVfsOperations[i].name, DT_FPMICRO_64);
    return rows;
}

VfsOperationSensor::VfsOperationSensor(SensorID::SensorID sid, const char* request, const VfsTableSpec& spec)
    : NodeCounterSensor(sid, request, vfsMetricRows(spec)), timeBlocks(spec.timeBlocks) {
    // Values are packed without gaps: each row starts where the one before it ends.
    uint32_t offset = 0;
    for (const MetricsMetadata& row : vfsMetricRows(spec)) {
        offsets.push_back(offset);
        offset += row.metricLen;
    }
}

void VfsOperationSensor::fillValues(const RecordList_t& records, unsigned char* values) {
    // Only the first record is read, so the list must not be empty.
    const KavstatRecord& record = records.front();
    for (std::size_t i = 0; i < kVfsOperationCount; ++i) {
        const VfsOperation& op = kVfsOperations[i];
        uint32_t count = 0;
        uint64_t times[3] = {0, 0, 0};
        // Any block count but 1 reads three times, the most the array holds.
        const bool found = timeBlocks == 1
                               ? record.getIntFP64PairMain(op.key, count, times[0], logger())
                               : record.getIntFPFPFP64QuadMain(op.key, count, times[0], times[1], times[2], logger());
        // An operation missing from the reply leaves its bytes in values untouched.
        if (!found) continue;
        storeUnsigned(values + offsets[i], widthOf(op.countType), ntohl(count));
        // Row 0 to 46 are counts, so operation 2 in the second time block is row 2 * 47 + 2 = 96.
        for (std::size_t b = 0; b < timeBlocks; ++b)
            std::memcpy(values + offsets[(b + 1) * kVfsOperationCount + i], &times[b], sizeof times[b]);
    }
}
