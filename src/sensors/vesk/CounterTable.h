#ifndef KELVO_SENSORS_VESK_COUNTERTABLE_H
#define KELVO_SENSORS_VESK_COUNTERTABLE_H

// Counter sensors as tables: one row per metric gives its wire identity and
// where its value comes from. Shared code derives the metric table, the
// offsets, the record size and the writing of the values; the checks below
// run when the program is built.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipfix/DataTypes.h"
#include "ipfix/MetricsMetadata.h"
#include "sensors/NodeRecordHead.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

// The part of a reply record a value is read from. Block rows are written
// by a helper that fills several of them at once (the per-disk values).
enum class ReplyPart : uint8_t { Main, Read, Write, Block };

// Where one value comes from: the reply key, and the key read instead when
// the record lacks it (older tools without the per-bucket fields).
struct ValueSource {
    ReplyPart part;
    const char* key;
    const char* fallback = nullptr;
};

// One value of a record: unsigned integers of 2, 4 or 8 bytes, or a time in
// seconds sent as fixed-point microseconds.
struct CounterRow {
    const char* metric;
    uint16_t element;
    DataTypeID type;
    SemanticType semantic;
    ValueSource source;
};

constexpr uint32_t widthOf(DataTypeID type) {
    return type == DT_UINT_16 ? 2 : type == DT_UINT_32 ? 4 : type == DT_UINT_64 || type == DT_FPMICRO_64 ? 8 : 0;
}

// A node sensor's value rows; the node head comes before them in the record.
struct CounterTable {
    template <std::size_t N>
    constexpr CounterTable(const CounterRow (&r)[N]) : rows(r), count(N) {}
    const CounterRow* rows;
    std::size_t count;
};

// Bytes of the rows before row, i.e. its offset from the first value.
constexpr uint32_t offsetInValues(const CounterTable& t, std::size_t row) {
    uint32_t offset = 0;
    for (std::size_t i = 0; i < row; ++i) offset += widthOf(t.rows[i].type);
    return offset;
}

// Bytes of the value rows alone.
constexpr uint32_t valuesSize(const CounterTable& t) { return offsetInValues(t, t.count); }

constexpr uint32_t recordSize(const CounterTable& t) { return sizeof(VeskNodeHdr) + valuesSize(t); }

// Byte offset of row i in the record.
constexpr uint32_t offsetOf(const CounterTable& t, std::size_t row) {
    return sizeof(VeskNodeHdr) + offsetInValues(t, row);
}

constexpr bool uniqueElements(const CounterTable& t) {
    for (std::size_t i = 0; i < t.count; ++i) {
        if (t.rows[i].element == node_name || t.rows[i].element == sensor_name || t.rows[i].element == metric_key)
            return false;
        for (std::size_t j = i + 1; j < t.count; ++j)
            if (t.rows[i].element == t.rows[j].element) return false;
    }
    return true;
}

constexpr bool knownTypes(const CounterTable& t) {
    for (std::size_t i = 0; i < t.count; ++i)
        if (widthOf(t.rows[i].type) == 0) return false;
    return true;
}

// The metric rows of the values, in record order.
std::vector<MetricsMetadata> metricRows(const CounterTable& t);
MetricsMetadata metricRow(const char* name, uint16_t element, DataTypeID type, SemanticType semantic);

// Reads one value into dst (widthOf(type) bytes, big-endian); false when
// neither the key nor its fallback carried a single value (dst untouched).
bool readCounterValue(const KavstatRecord& record, const ValueSource& source, DataTypeID type, unsigned char* dst,
                      Logger& log);

// Writes every row of the table that reads from a reply part into record,
// each at its offset. Values that could not be read are left as they are.
void fillCounterRows(const CounterTable& t, const KavstatRecord& record, unsigned char* recordBytes, Logger& log);
// The same for a record whose values start at valuesStart (any head before them).
void fillCounterValues(const CounterTable& t, const KavstatRecord& record, unsigned char* valuesStart, Logger& log);

// An unsigned number into a field of width bytes, big-endian.
void storeUnsigned(unsigned char* dst, uint32_t width, uint64_t value);

#endif
