// The colon-separated table reader and the disk-free tables.
#include "sensors/VeskCapParser.h"

#include <algorithm>
#include <iterator>

#include "sensors/CommandText.h"
#include "sensors/DecimalText.h"
#include "util/string_util.h"

// These four strings serve both as the "usage" value put into a disk row and as the inner keys of
// PoolSums, so code that reads the sums has to look them up with the same constants.
const std::string VeskCapParser::DATA = "dataOnly";
const std::string VeskCapParser::METADATA = "metadataOnly";
const std::string VeskCapParser::DATAMETA = "dataAndMetadata";
const std::string VeskCapParser::DESC = "descOnly";

using CommandText::startsWith;
using CommandText::withoutNewlines;

namespace {

// Empty fields count, a trailing colon gives no further field.
std::vector<std::string> colonFields(const std::string& line) {
    std::vector<std::string> fields;
    split(line, ":", std::back_inserter(fields), 1);
    return fields;
}

// Reads fields[0] and fields[1] unchecked, so both callers test for two fields first. A line
// "a:b:c" belongs to table "a:b".
std::string tableKey(const std::vector<std::string>& fields) { return fields[0] + ":" + fields[1]; }

const std::string* field(const VeskCapParser::Record& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

// The position of a name is its index in a pool's sums, so reordering this list would swap the
// figures that callers read.
const char* const kDiskSumColumns[] = {"diskSize", "freeBlocks", "freeFragments"};
const char* const kInodeColumns[] = {"usedInodes", "freeInodes", "allocatedInodes", "maxInodes"};

}  // namespace

void VeskCapParser::parseCmdInput(const Lines* input, std::vector<Record>& outv, std::string& errorString) const {
    if (input == nullptr) {
        errorString = "Null input received.";
        return;
    }
    std::map<std::string, std::vector<std::string>> headers;
    // Empties outv completely, including records the caller had there before, so no half-read
    // reply is left beside an error.
    auto fail = [&](std::string text) {
        errorString = std::move(text);
        outv.clear();
    };
    for (const std::string& rawLine : *input) {
        // A new report has to bring its own headers; a data line that follows before one fails
        // below.
        if (startsWith(rawLine, "*** Report")) {
            headers.clear();
            continue;
        }
        std::string line = withoutNewlines(rawLine);
        std::vector<std::string> fields = colonFields(line);
        if (line.find("HEADER") != std::string::npos) {
            // A header without a table key names no table.
            if (fields.size() >= 2) headers[tableKey(fields)] = std::move(fields);
            continue;
        }
        if (headers.empty()) {
            return fail(line + " (Error: no header defined so far, response must be an error string)");
        }
        if (fields.size() < 2) return fail(line + " (Error: response without expected \":\" delimiter format)");
        auto header = headers.find(tableKey(fields));
        // Once some header is known, data of a table without one is skipped and raises no error.
        if (header == headers.end()) continue;
        const std::vector<std::string>& names = header->second;
        if (fields.size() != names.size()) {
            if (fields.size() > 2) line += " (Error: " + fields[2] + ", length of data does not match header size)";
            return fail(line);
        }
        Record record;
        // With names a:b:HEADER:x and data a:b:0:7 the record is a=a, b=b, HEADER=0, x=7. The
        // equal counts checked above keep i within both vectors. A column name that occurs twice
        // keeps its last value.
        for (std::size_t i = 0; i < names.size(); ++i) record[names[i]] = fields[i];
        outv.push_back(std::move(record));
    }
}

// Flags are compared exactly, so a missing flag, passed in as empty text, or another spelling such
// as "yes" falls through to DATAMETA.
const std::string& VeskCapParser::getUsageType(const std::string& holdsMeta, const std::string& holdsData) {
    if (holdsMeta == "Yes" && holdsData == "No") return METADATA;
    if (holdsMeta == "No" && holdsData == "Yes") return DATA;
    if (holdsMeta == "No" && holdsData == "No") return DESC;
    return DATAMETA;
}

void VeskCapParser::parseKavDFResponse(const Lines* input, PoolSums& totalVals, std::vector<Record>& perDiskVals,
                                       InodeValues& inodeVals, std::string& errorString) const {
    std::vector<Record> rows;
    parseCmdInput(input, rows, errorString);
    // parseCmdInput leaves errorString alone on success, so the caller has to pass it in empty, or
    // good rows are dropped here.
    if (!errorString.empty()) return;
    static const std::string kNoFlag;
    for (Record& row : rows) {
        if (row.count("tarq") != 0) {
            const std::string* meta = field(row, "metadata");
            const std::string* data = field(row, "data");
            const std::string& usage = getUsageType(meta ? *meta : kNoFlag, data ? *data : kNoFlag);
            row["usage"] = usage;
            perDiskVals.push_back(row);
            // A disk row without its pool or a figure still reaches the caller,
            // who warns about it, but is left out of the sums.
            const std::string* pool = field(row, "storagePool");
            bool complete = pool != nullptr && std::all_of(std::begin(kDiskSumColumns), std::end(kDiskSumColumns),
                                                           [&](const char* name) { return row.count(name) != 0; });
            if (!complete) continue;
            auto entry = totalVals.find(*pool);
            // The first complete disk of a pool creates all four kinds with zeros, so a kind
            // without disks reads as 0, 0, 0 and is not missing.
            if (entry == totalVals.end()) {
                std::map<std::string, std::vector<uint64_t>> kinds;
                for (const std::string* kind : {&DATA, &METADATA, &DATAMETA, &DESC}) kinds[*kind] = {0, 0, 0};
                entry = totalVals.emplace(*pool, std::move(kinds)).first;
            }
            std::vector<uint64_t>& sums = entry->second[usage];
            // Adds to what totalVals already holds: two data disks of size 100 and 50 in one pool
            // give 150 at [0] of DATA. A sum past 64 bits wraps.
            for (std::size_t i = 0; i < 3; ++i) sums[i] += DecimalText::signedBits(row[kDiskSumColumns[i]]);
        } else if (row.count("inode") != 0) {
            // An inode row without all four counts does not replace good ones.
            bool complete = std::all_of(std::begin(kInodeColumns), std::end(kInodeColumns),
                                        [&](const char* name) { return row.count(name) != 0; });
            if (!complete) continue;
            // Counts are overwritten and not summed, so the last complete inode row wins.
            for (const char* name : kInodeColumns) inodeVals[name] = DecimalText::signedBits(row[name]);
        }
    }
}
