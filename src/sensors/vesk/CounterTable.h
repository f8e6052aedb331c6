#ifndef KELVO_SENSORS_VESK_COUNTERTABLE_H
#define KELVO_SENSORS_VESK_COUNTERTABLE_H

// Counter sensors as tables (the layout vocabulary is RecordLayout.h): the
// source of a counter row is a key of the counter reply, and the reader below
// writes the values of a reply record into the record.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sensors/RecordLayout.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

// The part of a reply record a value is read from. Block rows are written
// by a helper that fills several of them at once (the per-disk values, or
// KeyBlocks below).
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

// A value the sensor itself writes (or leaves 0): no reply key names it.
constexpr ValueSource kWrittenBySensor{ReplyPart::Block, nullptr};

// Reads one value into dst (widthOf(type) bytes, big-endian); false when
// neither the key nor its fallback carried a single value (dst untouched).
bool readCounterValue(const KavstatRecord& record, const ValueSource& source, DataTypeID type, unsigned char* dst,
                      Logger& log);

// Writes every row of the table that reads from a reply part at its offset
// from valuesStart (any head before them). Values that could not be read are
// left as they are.
void fillCounterValues(const CounterTable& t, const KavstatRecord& record, unsigned char* valuesStart, Logger& log);

// The values one main-part key carries for KeyBlocks, given by the types of
// the Block rows naming that key, in table order (Block rows without a key
// are written by their sensor). A 64-bit count is read as 32 bits like the
// others and widened.
enum class BlockShape : uint8_t { Unreadable, TwoCounts, CountAndTime, CountAndThreeTimes };

constexpr bool readsBlockKey(const CounterRow& row) {
    return row.source.part == ReplyPart::Block && row.source.key != nullptr;
}

// Two keys alike; stops at the first difference, so the build-time check
// below stays within the compilers' evaluation limits on large tables.
constexpr bool sameKey(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr BlockShape blockShapeOf(const CounterTable& t, const char* key) {
    DataTypeID types[4] = {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.count; ++i) {
        if (!readsBlockKey(t.rows[i]) || !sameKey(key, t.rows[i].source.key)) continue;
        if (n == 4) return BlockShape::Unreadable;
        types[n++] = t.rows[i].type;
    }
    const bool count = types[0] == DT_UINT_32 || types[0] == DT_UINT_64;
    const auto times = [&](std::size_t from) {
        for (std::size_t i = from; i < n; ++i)
            if (types[i] != DT_FPMICRO_64) return false;
        return true;
    };
    if (n == 2 && types[0] == DT_UINT_32 && types[1] == DT_UINT_32) return BlockShape::TwoCounts;
    if (n == 2 && count && times(1)) return BlockShape::CountAndTime;
    if (n == 4 && count && times(1)) return BlockShape::CountAndThreeTimes;
    return BlockShape::Unreadable;
}

// Every key of the table's Block rows has a shape KeyBlocks reads.
constexpr bool readableBlocks(const CounterTable& t) {
    for (std::size_t i = 0; i < t.count; ++i) {
        const CounterRow& row = t.rows[i];
        if (!readsBlockKey(row)) continue;
        if (blockShapeOf(t, row.source.key) == BlockShape::Unreadable) return false;
    }
    return true;
}

// The Block rows with a key grouped by that main-part key, keys in the order
// they first appear: a key that carries several values (a count and its
// times, a read and a written count) is read once, and its values go to its
// rows in table order.
class KeyBlocks {
public:
    explicit KeyBlocks(const CounterTable& t);
    std::size_t size() const { return blocks.size(); }
    // Writes block k's values at their offsets from valuesStart; false, with
    // nothing written, when its key is missing or carries another number of values.
    bool fill(std::size_t k, const KavstatRecord& record, unsigned char* valuesStart, Logger& log) const;
    void fillAll(const KavstatRecord& record, unsigned char* valuesStart, Logger& log) const;

private:
    struct Field {
        uint32_t offset;
        uint32_t width;
    };
    struct Block {
        const char* key;
        BlockShape shape;
        std::vector<Field> fields;
    };
    std::vector<Block> blocks;
};

#endif
