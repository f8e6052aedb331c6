/*
 * Turns one parsed row into a binary record, written front part first: name head, key fields,
 * metric key, values. The order matters, because the metric key is hashed from the key fields in
 * the record and the warnings read their key texts back from it. The first missing column ends the
 * work on a row, and the definition's text templates supply the wording of its warning.
 */
#include "sensors/CommandRowValues.h"

#include "sensors/DecimalText.h"
#include "sensors/RecordWriter.h"
#include "util/LogExcerpt.h"

namespace {

// Serves both overloads: a source needs only find() and end() by column name, and read turns the
// entry found into the number to store. The pointer returned aims into t's rows, so it is good
// only as long as they are.
template <class Values, class Read>
const ColumnRow* fillValues(const ColumnTable& t, const Values& values, unsigned char* valuesStart, Read read) {
    for (std::size_t i = 0; i < t.count; ++i) {
        const ColumnRow& row = t.rows[i];
        auto found = values.find(row.source.name);
        if (found == values.end()) return &row;
        storeUnsigned(valuesStart + offsetInValues(t, i), widthOf(row.type), read(found->second));
    }
    return nullptr;
}

// The message holds key texts of a command's output.
void logMissing(Logger& log, const std::string& message) {
    log.logWarning("%s", logExcerpt(message, kLogLineExcerptChars).c_str());
}

}  // namespace

const ColumnRow* fillColumnValues(const ColumnTable& t, const VeskCapParser::Record& row,
                                  unsigned char* valuesStart) {
    // Only an absent column counts as missing; one whose text has no digits is stored as 0.
    return fillValues(t, row, valuesStart, [](const std::string& text) { return DecimalText::unsignedValue(text); });
}

const ColumnRow* fillColumnValues(const ColumnTable& t, const VeskCapParser::InodeValues& values,
                                  unsigned char* valuesStart) {
    return fillValues(t, values, valuesStart, [](uint64_t value) { return value; });
}

std::string withKeyTexts(const ColumnLayout& l, const unsigned char* record, const char* text, const char* value) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // A key mark holds one digit, so {9} is the highest. Each character is read only after the
        // one before it matched, which keeps the test inside the terminated string. A number at or
        // beyond keyCount is copied as it stands: with two keys, {2} stays {2}.
        const bool keyMark = p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}' &&
                             static_cast<std::size_t>(p[1] - '0') < l.keyCount;
        if (keyMark) {
            // Inserted text is not scanned again, so a key that itself contains {v} comes out
            // unchanged.
            out += keyText(l, record, static_cast<std::size_t>(p[1] - '0'));
            // Skips two characters of the mark; the loop's own increment takes the third.
            p += 2;
        } else if (p[0] == '{' && p[1] == 'v' && p[2] == '}') {
            out += value;
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

void claimMetricKey(const ColumnRecordDef& def, unsigned char* record, ColumnRecordContext& ctx) {
    const ColumnLayout& l = def.layout;
    KeyChain chain;
    for (std::size_t i = 0; i < l.keyCount; ++i)
        chain.add(reinterpret_cast<const char*>(record + keyOffset(l, i)), l.keys[i].width);
    // Rows with equal keys start from the same chain value, so the later one moves on to the next
    // free id: if both start at 7 and 8 is free, they get 7 and 8.
    const uint32_t id =
        ctx.collisions.claim(ctx.keys, chain.value(), [&] { return withKeyTexts(l, record, def.collision); });
    const uint32_t clusterID = FNV1AHash32(record, MAX_NODE_NAME_LEN);
    putMetricKey(l, record, makeMetricKey(clusterID, id, ctx.sensorID));
}

bool fillColumnKeys(const ColumnRecordDef& def, const VeskCapParser::Record& row, ColumnRecordContext& ctx,
                    unsigned char* record) {
    const ColumnLayout& l = def.layout;
    fillNameHead(record, ctx.clusterName, ctx.sensorName);
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        auto text = row.find(l.keys[i].replyKey);
        if (text == row.end()) {
            // Key i's own field is not filled yet, so its text can rely only on the keys before
            // it. No id has been claimed at this point.
            if (l.keys[i].missing) logMissing(ctx.log, withKeyTexts(l, record, l.keys[i].missing));
            return false;
        }
        putKeyText(l, record, i, text->second);
    }
    claimMetricKey(def, record, ctx);
    return true;
}

bool fillColumnRecord(const ColumnRecordDef& def, const VeskCapParser::Record& row, ColumnRecordContext& ctx,
                      unsigned char* record) {
    const ColumnLayout& l = def.layout;
    if (!fillColumnKeys(def, row, ctx, record)) return false;
    // The id is already claimed here and stays taken when a value is missing, so a later row with
    // the same keys gets another one.
    if (const ColumnRow* missing = fillColumnValues(l.values, row, record + valuesOffset(l))) {
        const char* shown = missing->source.shownAs ? missing->source.shownAs : missing->source.name;
        logMissing(ctx.log, withKeyTexts(l, record, def.missingValue, shown));
        return false;
    }
    return true;
}
