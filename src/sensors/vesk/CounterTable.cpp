/*
 * Copies the values of a reply record into a sensor's binary record, at places worked out from the
 * table's row widths. Rows that read a single value go through fillCounterValues; rows that share
 * one key with others are grouped once by the KeyBlocks constructor and written by fill or
 * fillAll. Both sides walk the table in the same order and add up the same widths, so they agree
 * on every offset and can write into the same memory.
 */
#include "sensors/vesk/CounterTable.h"

#include <arpa/inet.h>
#include <endian.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sensors/FixedPoint.h"
#include "sensors/RecordWriter.h"

namespace {

KeyValues partOf(const KavstatRecord& record, ReplyPart part, const char*& label) {
    switch (part) {
    case ReplyPart::Main: label = "main"; return record.getMainMap();
    case ReplyPart::Read: label = "read"; return record.getReadMap();
    case ReplyPart::Write: label = "write"; return record.getWriteMap();
    case ReplyPart::Block: break;
    }
    label = "";
    return KeyValues();
}

// One key; the getters deliver integers already in network byte order.
bool readKey(const KeyValues& map, const char* label, const std::string& key, DataTypeID type,
             unsigned char* dst, Logger& log) {
    switch (type) {
    case DT_UINT_16: {
        uint16_t value = 0;
        if (!getInt16(map, key, value, log, label)) return false;
        std::memcpy(dst, &value, sizeof value);
        return true;
    }
    case DT_UINT_32: {
        uint32_t value = 0;
        if (!getInt32(map, key, value, log, label)) return false;
        std::memcpy(dst, &value, sizeof value);
        return true;
    }
    case DT_UINT_64: {
        uint64_t value = 0;
        if (!getInt64(map, key, value, log, label)) return false;
        std::memcpy(dst, &value, sizeof value);
        return true;
    }
    // The getter yields a double here, not an integer in network order, so the value is converted
    // and stored through storeUnsigned instead of being copied.
    case DT_FPMICRO_64: {
        double seconds = 0;
        if (!getDouble(map, key, seconds, log, label)) return false;
        storeUnsigned(dst, 8, secondsToMicros(seconds));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

bool readCounterValue(const KavstatRecord& record, const ValueSource& source, DataTypeID type, unsigned char* dst,
                      Logger& log) {
    const char* label = "";
    const KeyValues map = partOf(record, source.part, label);
    if (source.part == ReplyPart::Block) return false;
    if (readKey(map, label, source.key, type, dst, log)) return true;
    // The fallback is looked up in the same part of the record, and also when the first key is
    // there but could not be read as this type.
    return source.fallback != nullptr && readKey(map, label, source.fallback, type, dst, log);
}

void fillCounterValues(const CounterTable& t, const KavstatRecord& record, unsigned char* valuesStart, Logger& log) {
    uint32_t offset = 0;
    for (std::size_t i = 0; i < t.count; ++i) {
        const CounterRow& row = t.rows[i];
        if (row.source.part != ReplyPart::Block) readCounterValue(record, row.source, row.type, valuesStart + offset, log);
        // The offset moves on for Block rows and failed reads too, or every later row would land
        // in the wrong place. Widths of 4, 8 and 4 give offsets 0, 4 and 12.
        offset += widthOf(row.type);
    }
}

KeyBlocks::KeyBlocks(const CounterTable& t) {
    uint32_t offset = 0;
    for (std::size_t i = 0; i < t.count; ++i) {
        const CounterRow& row = t.rows[i];
        const uint32_t width = widthOf(row.type);
        if (readsBlockKey(row)) {
            const std::string_view key = row.source.key;
            // The string_view makes this compare the text: rows may name the same key through
            // different pointers.
            auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return key == b.key; });
            // The search ended at end(), so the new block goes last and first-seen order is kept.
            // Its shape comes from the whole table, including rows this loop has not reached yet.
            if (block == blocks.end()) block = blocks.insert(block, Block{row.source.key, blockShapeOf(t, row.source.key), {}});
            block->fields.push_back({offset, width});
        }
        offset += width;
    }
}

bool KeyBlocks::fill(std::size_t k, const KavstatRecord& record, unsigned char* valuesStart, Logger& log) const {
    const Block& block = blocks[k];
    // The readers hand the values over in network byte order.
    uint32_t count = 0, second = 0;
    // A shape with fewer times leaves the rest at 0, which the conversion below keeps at 0.
    uint64_t times[3] = {0, 0, 0};
    uint64_t values[4] = {0, 0, 0, 0};
    switch (block.shape) {
    case BlockShape::TwoCounts:
        if (!record.getIntIntPairMain(block.key, count, second, log)) return false;
        // Set here because the loop that fills the later values from times is skipped for this
        // shape; it would overwrite the second count with 0.
        values[1] = ntohl(second);
        break;
    case BlockShape::CountAndTime:
        if (!record.getIntFP64PairMain(block.key, count, times[0], log)) return false;
        break;
    case BlockShape::CountAndThreeTimes:
        if (!record.getIntFPFPFP64QuadMain(block.key, count, times[0], times[1], times[2], log)) return false;
        break;
    case BlockShape::Unreadable:
        return false;
    }
    values[0] = ntohl(count);
    if (block.shape != BlockShape::TwoCounts)
        for (std::size_t i = 0; i < 3; ++i) values[i + 1] = be64toh(times[i]);
    // Every failure has returned by now, so a block is written whole or not at all. The readable
    // shapes have two or four fields, which stays within values. The row sets the width: a count
    // of 7 takes eight bytes in a DT_UINT_64 row and four in a DT_UINT_32 one.
    for (std::size_t i = 0; i < block.fields.size(); ++i)
        storeUnsigned(valuesStart + block.fields[i].offset, block.fields[i].width, values[i]);
    return true;
}

void KeyBlocks::fillAll(const KavstatRecord& record, unsigned char* valuesStart, Logger& log) const {
    // The result is ignored on purpose: a block that cannot be read keeps the bytes it had, and
    // the next ones are still filled.
    for (std::size_t k = 0; k < blocks.size(); ++k) fill(k, record, valuesStart, log);
}
