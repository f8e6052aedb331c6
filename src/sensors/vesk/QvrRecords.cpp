#include "sensors/vesk/QvrRecords.h"

#include <string>

namespace {

struct QvrValueRow {
    const char* name;
    uint16_t element;
    uint16_t type;
    uint16_t semantic;
};

// In record order, as the base writes the values.
constexpr QvrValueRow kQvrValueRows[] = {
    {"bytes_read", 13620, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"bytes_written", 13621, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_expired", 13625, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_forced", 13626, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_sync", 13627, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_revoked", 13629, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"bytes_pending", 13632, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_sent", 13633, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"shortest_time", 13622, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"longest_time", 13623, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"avg_time", 13624, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"tot_read_time", 13630, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"tot_write_time", 13631, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"conn_esta", 13634, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"conn_broken", 13635, DT_UINT_32, SEMTYPE_TOTALCOUNTER},
    {"fset_expired", 13636, DT_UINT_32, SEMTYPE_TOTALCOUNTER},
    {"used_q_memory", 13637, DT_UINT_64, SEMTYPE_QUANTITY},
    {"num_queued_msgs", 13638, DT_UINT_64, SEMTYPE_QUANTITY},
};
constexpr uint16_t kFirstOperationElement = 13640;
// The five values of each operation; the first two are levels, the rest counts.
constexpr const char* kOperationValues[kQvrOperationValues] = {"queued", "inflight", "complete", "errors", "filter"};

uint16_t qvrWidth(uint16_t type) { return type == DT_UINT_32 ? 4 : 8; }

}  // namespace

std::vector<MetricsMetadata> qvrMetricRows(const std::vector<MetricsMetadata>& keyRows, const char* prefix,
                                           uint16_t idShift) {
    std::vector<MetricsMetadata> rows;
    rows.push_back(metricRow("node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER));
    rows.push_back(metricRow("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER));
    rows.insert(rows.end(), keyRows.begin(), keyRows.end());
    rows.push_back(metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY));
    for (const QvrValueRow& v : kQvrValueRows)
        rows.push_back(metricRow((prefix + std::string(v.name)).c_str(), static_cast<uint16_t>(v.element + idShift),
                                 v.type, qvrWidth(v.type), v.semantic));
    for (uint32_t op = 0; op < kQvrOperationCount; ++op) {
        for (uint32_t k = 0; k < kQvrOperationValues; ++k) {
            const std::string name = prefix + std::string(qvrOperationNames()[op]) + "_" + kOperationValues[k];
            const auto element = static_cast<uint16_t>(kFirstOperationElement + kQvrOperationValues * op + k + idShift);
            rows.push_back(metricRow(name.c_str(), element, DT_UINT_64, 8,
                                     k < 2 ? SEMTYPE_QUANTITY : SEMTYPE_TOTALCOUNTER));
        }
    }
    return rows;
}
