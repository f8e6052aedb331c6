#ifndef KELVO_SENSORS_VESK_COUNTERTABLE_H
#define KELVO_SENSORS_VESK_COUNTERTABLE_H

// Counter sensors as tables (the layout vocabulary is RecordLayout.h): the
// source of a counter row is a key of the counter reply, and the reader below
// writes the values of a reply record into the record.

#include <cstddef>
#include <cstdint>

#include "sensors/RecordLayout.h"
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

// One counter of a record, and a node sensor's value rows (the node head comes
// before them in the record).
using CounterRow = ValueRow<ValueSource>;
using CounterTable = ValueTable<ValueSource>;

// Reads one value into dst (widthOf(type) bytes, big-endian); false when
// neither the key nor its fallback carried a single value (dst untouched).
bool readCounterValue(const KavstatRecord& record, const ValueSource& source, DataTypeID type, unsigned char* dst,
                      Logger& log);

// Writes every row of the table that reads from a reply part into record,
// each at its offset. Values that could not be read are left as they are.
void fillCounterRows(const CounterTable& t, const KavstatRecord& record, unsigned char* recordBytes, Logger& log);
// The same for a record whose values start at valuesStart (any head before them).
void fillCounterValues(const CounterTable& t, const KavstatRecord& record, unsigned char* valuesStart, Logger& log);

#endif
