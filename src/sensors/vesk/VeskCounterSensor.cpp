/*
 * Runs the shared life of a counter sensor: the constructor derives the record limit that its
 * queries pass to the client, init takes the client, and shutdown gives it back. Polls are timed
 * on the replaceable clock.
 */
#include "sensors/vesk/VeskCounterSensor.h"

#include <algorithm>

namespace {

// The table holds the virtual sensors' rows back to back, so row runs on from one sensor to the
// next. Row lengths 4, 8, 8 with counts {1, 2} give records of 4 and 16 bytes, hence 16.
std::size_t longestRecord(const std::vector<MetricsMetadata>& rows, const std::vector<uint32_t>& rowsPerSensor) {
    std::size_t longest = 0, row = 0;
    for (uint32_t count : rowsPerSensor) {
        std::size_t bytes = 0;
        for (uint32_t i = 0; i < count && row < rows.size(); ++i, ++row) bytes += rows[row].metricLen;
        longest = std::max(longest, bytes);
    }
    return longest;
}

}  // namespace

VeskCounterSensor::VeskCounterSensor(SensorID::SensorID sid, const char* request,
                                     const std::vector<MetricsMetadata>& rows,
                                     const std::vector<uint32_t>& rowsPerSensor)
    : AbstractSensor(sid, rows.data(), static_cast<uint32_t>(rows.size()), rowsPerSensor.data(),
                     static_cast<uint32_t>(rowsPerSensor.size()), 1000000),
      request(request),
      recordLimit(recordLimitFor(longestRecord(rows, rowsPerSensor))) {}

VeskCounterSensor::~VeskCounterSensor() = default;

int32_t VeskCounterSensor::init() {
    nodeID = getNodeID(nodeName, MAX_NODE_NAME_LEN);
    return counters.acquire() ? 0 : -1;
}

int32_t VeskCounterSensor::shutdown() {
    counters.release();
    return 0;
}

void VeskCounterSensor::warnIfSlow(std::chrono::steady_clock::time_point start, const char* who) {
    // The cast drops fractions: 100.9 ms counts as 100 and stays silent, 101 ms warns.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
    if (elapsed > 100)
        log->logWarning("getData in %s took more than %8.6f seconds", who, static_cast<double>(elapsed) / 1000.0);
}
