#ifndef KELVO_SENSORS_COMMANDROWVALUES_H
#define KELVO_SENSORS_COMMANDROWVALUES_H

// The record reader of the command outputs' table rows (VeskCapParser): the
// source of a value row is its column, read as an unsigned decimal; the key
// fields come from the columns their replyKey names. Cluster-level records:
// the cluster name first, the metric key chained over every key field.

#include <cstdint>
#include <string>

#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "sensors/RecordLayout.h"
#include "sensors/VeskCapParser.h"
#include "util/Logger.h"

struct Column {
    const char* name;
    const char* shownAs = nullptr;  // the words a warning uses for it, when not the column's name
};
using ColumnRow = ValueRow<Column>;
using ColumnTable = ValueTable<Column>;
using ColumnLayout = KeyedRecordLayout<Column>;

// A cluster-level record and what is logged of a row that cannot fill it.
// In both texts {0}, {1} ... stand for the record's key texts; in
// missingValue {v} stands for the missing value's shown name.
struct ColumnRecordDef {
    ColumnLayout layout;
    const char* missingValue;
    const char* collision;  // how the hash-collision error names the keys
};

// What the records of one poll share. keys holds the ids given out so far;
// collisions writes the poll's collision lines, which name the sensor that
// polls (a record set may carry another name in its records).
struct ColumnRecordContext {
    const std::string& clusterName;
    const std::string& sensorName;
    uint16_t sensorID;
    ClusterKeySet& keys;
    CollisionLog& collisions;
    Logger& log;
};

// Every value row's column of `row` into record; the first row whose column
// the row lacks (the values before it written), or null when none was missing.
const ColumnRow* fillColumnValues(const ColumnTable& t, const VeskCapParser::Record& row,
                                  unsigned char* valuesStart);
// The same for values already read as numbers, by column name.
const ColumnRow* fillColumnValues(const ColumnTable& t, const VeskCapParser::InodeValues& values,
                                  unsigned char* valuesStart);

// Claims the record's id among ctx.keys (a collision logged) and writes its
// metric key; the name head and key fields must be written.
void claimMetricKey(const ColumnRecordDef& def, unsigned char* record, ColumnRecordContext& ctx);

// The name head, the key fields and the metric key of record from row. False
// when the row lacks a key column: its warning logged, or nothing when the
// key field has none.
bool fillColumnKeys(const ColumnRecordDef& def, const VeskCapParser::Record& row, ColumnRecordContext& ctx,
                    unsigned char* record);

// One record from one row: the name head, the key fields, the metric key, the
// values. False (a warning logged) when the row lacks a key or value column.
bool fillColumnRecord(const ColumnRecordDef& def, const VeskCapParser::Record& row, ColumnRecordContext& ctx,
                      unsigned char* record);

// text with {0}, {1} ... replaced by the record's key texts and {v} by value.
std::string withKeyTexts(const ColumnLayout& l, const unsigned char* record, const char* text,
                         const char* value = "");

#endif
