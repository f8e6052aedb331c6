#ifndef KELVO_SENSORS_VESK_QVRRECORDS_H
#define KELVO_SENSORS_VESK_QVRRECORDS_H

// The caching values of the three wide-area caching sensors, as rows of a
// counter table: eighteen scalars read by their rows, then per operation five
// values (queued, inflight, complete, errors, filter) from one array key,
// written as a block. Names are a prefix ("vesk_qvr_fs_") and the value's
// name; elements are raised by the sensor's shift. Built when the program is.

#include <cstdint>

#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

constexpr uint32_t kQvrScalarCount = 18;
constexpr uint32_t kQvrOperationCount = 24;
constexpr uint32_t kQvrOperationValues = 5;
constexpr uint32_t kQvrValueCount = kQvrScalarCount + kQvrOperationCount * kQvrOperationValues;

namespace qvr {

struct Scalar {
    const char* name;
    const char* key;
    uint16_t element;
    DataTypeID type;
    SemanticType semantic;
};
inline constexpr Scalar kScalars[kQvrScalarCount] = {
    {"bytes_read", "_br_", 13620, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"bytes_written", "_bw_", 13621, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_expired", "_ne_", 13625, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_forced", "_nf_", 13626, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_sync", "_ns_", 13627, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_revoked", "_nr_", 13629, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"bytes_pending", "_btw_", 13632, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"ops_sent", "_nme_", 13633, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"shortest_time", "_ws_", 13622, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"longest_time", "_wl_", 13623, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"avg_time", "_wa_", 13624, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"tot_read_time", "_tr_", 13630, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"tot_write_time", "_tw_", 13631, DT_FPMICRO_64, SEMTYPE_QUANTITY},
    {"conn_esta", "_hcn_", 13634, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    {"conn_broken", "_hdi_", 13635, DT_UINT_32, SEMTYPE_TOTALCOUNTER},
    {"fset_expired", "_fex_", 13636, DT_UINT_32, SEMTYPE_TOTALCOUNTER},
    {"used_q_memory", "_qme_", 13637, DT_UINT_64, SEMTYPE_QUANTITY},
    {"num_queued_msgs", "_nqm_", 13638, DT_UINT_64, SEMTYPE_QUANTITY},
};
// In record order; the reply key of each is "_" + name + "_".
inline constexpr const char* kOperations[kQvrOperationCount] = {
    "lookup", "getattr", "readdir", "readlink", "create", "mkdir",   "mknod",    "remove",
    "rmdir",  "rename",  "chmod",   "trunc",    "chown",  "stime",   "link",     "symlink",
    "setattr", "setxattr", "open",  "close",    "read",   "readsplit", "writesplit", "write",
};
// The first two are levels, the rest counts.
inline constexpr const char* kOperationValues[kQvrOperationValues] = {"queued", "inflight", "complete", "errors",
                                                                       "filter"};
constexpr uint16_t kFirstOperationElement = 13640;

}  // namespace qvr

struct QvrNames {
    char text[kQvrValueCount][MAX_METRIC_NAME_LEN];
};

constexpr QvrNames qvrNames(const char* prefix) {
    QvrNames names{};
    for (uint32_t i = 0; i < kQvrScalarCount; ++i)
        joinName(names.text[i], {prefix, qvr::kScalars[i].name});
    for (uint32_t op = 0; op < kQvrOperationCount; ++op) {
        for (uint32_t k = 0; k < kQvrOperationValues; ++k) {
            joinName(names.text[kQvrScalarCount + op * kQvrOperationValues + k],
                     {prefix, qvr::kOperations[op], "_", qvr::kOperationValues[k]});
        }
    }
    return names;
}

struct QvrRows {
    CounterRow rows[kQvrValueCount];
};

// names must outlive the rows (a constexpr object at namespace scope).
constexpr QvrRows qvrRows(const QvrNames& names, uint16_t idShift) {
    QvrRows table{};
    for (uint32_t i = 0; i < kQvrScalarCount; ++i) {
        const qvr::Scalar& s = qvr::kScalars[i];
        table.rows[i] = {names.text[i], static_cast<uint16_t>(s.element + idShift), s.type, s.semantic,
                         {ReplyPart::Main, s.key}};
    }
    for (uint32_t op = 0; op < kQvrOperationCount; ++op) {
        for (uint32_t k = 0; k < kQvrOperationValues; ++k) {
            const uint32_t row = kQvrScalarCount + op * kQvrOperationValues + k;
            table.rows[row] = {names.text[row],
                               static_cast<uint16_t>(qvr::kFirstOperationElement + kQvrOperationValues * op + k + idShift),
                               DT_UINT_64, k < 2 ? SEMTYPE_QUANTITY : SEMTYPE_TOTALCOUNTER, kWrittenBySensor};
        }
    }
    return table;
}

// Where the operations start among the caching values: after the scalars.
constexpr uint32_t qvrOperationsOffset() {
    uint32_t offset = 0;
    for (const qvr::Scalar& s : qvr::kScalars) offset += widthOf(s.type);
    return offset;
}

// Fills the operation values at operations (any alignment, zero on entry)
// from the record's main part; an operation with fewer than five values
// stays 0.
void fillQvrOperations(const KavstatRecord& record, unsigned char* operations, Logger& log);

#endif
