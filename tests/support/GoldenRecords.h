#ifndef KELVO_TESTS_SUPPORT_GOLDENRECORDS_H
#define KELVO_TESTS_SUPPORT_GOLDENRECORDS_H

// Golden files of a sensor's output, so that any changed byte shows in a diff.
// Two renderings: offset-and-hex lines of the metric tables and records
// (renderSensorBytes), or one line per metric row and per record field
// (renderMetricRows, renderRecordFields). Record bytes are those the sensor
// hands to the exporter; the metric keys in them are still in host byte order
// (little-endian hosts).

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sensors/AbstractSensor.h"
#include "support/Fixtures.h"
#include "support/fake/CapturingLogger.h"

namespace testsupport {

inline void appendHexLines(std::string& out, const void* bytes, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    char text[24];
    for (size_t line = 0; line < length; line += 32) {
        std::snprintf(text, sizeof text, "  %04zx", line);
        out += text;
        for (size_t i = line; i < length && i < line + 32; ++i) {
            std::snprintf(text, sizeof text, " %02x", p[i]);
            out += text;
        }
        out += '\n';
    }
}

// Every virtual sensor's metric table, then the records of `sets` (one data
// set per virtual sensor, as getMetricData returned them).
inline std::string renderSensorBytes(const AbstractSensor& sensor, const dataSet_t* sets) {
    std::string out;
    const dataSet_t* meta = sensor.getMetaData();
    for (uint32_t v = 0; v < sensor.getNumVirtualSensors(); ++v) {
        out += "set " + std::to_string(v) + " metric table, " + std::to_string(meta[v].numSets) + " rows\n";
        appendHexLines(out, meta[v].data, size_t{meta[v].numSets} * meta[v].setLength);
        out += "set " + std::to_string(v) + " records, " + std::to_string(sets[v].numSets) + " of " +
               std::to_string(sets[v].setLength) + " bytes\n";
        for (uint32_t r = 0; r < sets[v].numSets; ++r) {
            out += " record " + std::to_string(r) + "\n";
            appendHexLines(out, static_cast<const char*>(sets[v].data) + size_t{r} * sets[v].setLength,
                           sets[v].setLength);
        }
    }
    return out;
}

// A field as text: a string in quotes (marked +tail when bytes after its
// terminator are not zero), anything else as hex.
inline std::string fieldText(const unsigned char* at, uint16_t len, uint16_t type) {
    std::string out;
    if (type == DT_STRING) {
        out = "\"";
        for (uint16_t i = 0; i < len && at[i] != 0; ++i)
            out += std::isprint(at[i]) ? static_cast<char>(at[i]) : '?';
        bool tail = false;
        for (uint16_t i = static_cast<uint16_t>(out.size() - 1); i < len; ++i) tail |= at[i] != 0;
        return out + (tail ? "\"+tail" : "\"");
    }
    char hex[3];
    for (uint16_t i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", at[i]);
        out += hex;
    }
    return out;
}

// The metric tables of the virtual sensors, one line per row.
inline std::string renderMetricRows(const AbstractSensor& sensor) {
    std::string out;
    const dataSet_t* meta = sensor.getMetaData();
    for (uint32_t v = 0; v < sensor.getNumVirtualSensors(); ++v) {
        const auto* rows = static_cast<const MetricsMetadata*>(meta[v].data);
        for (uint32_t r = 0; r < meta[v].numSets; ++r)
            out += "table " + std::to_string(v) + " " + std::string(rows[r].metricName, strnlen(rows[r].metricName, 40)) +
                   " id=" + std::to_string(ntohs(rows[r].metricID)) + " type=" + std::to_string(ntohs(rows[r].metricType)) +
                   " len=" + std::to_string(ntohs(rows[r].metricLen)) +
                   " sem=" + std::to_string(ntohs(rows[r].metricSemantic)) + "\n";
    }
    return out;
}

// Every field of every record of the poll's data sets, cut by the metric
// tables; a record longer or shorter than its table fails.
inline std::string renderRecordFields(const AbstractSensor& sensor, const dataSet_t* sets) {
    std::string out;
    const dataSet_t* meta = sensor.getMetaData();
    for (uint32_t v = 0; v < sensor.getNumVirtualSensors(); ++v) {
        out += "set " + std::to_string(v) + " records=" + std::to_string(sets[v].numSets) +
               " length=" + std::to_string(sets[v].setLength) + "\n";
        const auto* rows = static_cast<const MetricsMetadata*>(meta[v].data);
        for (uint32_t i = 0; i < sets[v].numSets; ++i) {
            const auto* record = static_cast<const unsigned char*>(sets[v].data) + size_t{i} * sets[v].setLength;
            uint32_t offset = 0;
            for (uint32_t r = 0; r < meta[v].numSets; ++r) {
                const uint16_t len = ntohs(rows[r].metricLen);
                out += "  " + std::to_string(i) + " " + std::to_string(ntohs(rows[r].metricID)) + "=" +
                       fieldText(record + offset, len, ntohs(rows[r].metricType)) + "\n";
                offset += len;
            }
            EXPECT_EQ(offset, sets[v].setLength) << "set " << v;
        }
    }
    return out;
}

// Log lines as "log <severity> <text>", with every occurrence of scratch (a
// directory whose name differs from run to run) written as <dir>.
inline std::string renderLogLines(const std::vector<CapturingLogger::Line>& lines, const std::string& scratch = "") {
    std::string out;
    for (const CapturingLogger::Line& line : lines) {
        std::string text = line.text;
        if (!scratch.empty())
            for (size_t at = text.find(scratch); at != std::string::npos; at = text.find(scratch, at))
                text.replace(at, scratch.size(), "<dir>");
        out += "log " + std::to_string(line.severity) + " " + text + "\n";
    }
    return out;
}

// Compares with tests/fixtures/<relativePath>; on a difference the text got is
// left in the working directory as <file name>.new for review.
// KELVO_UPDATE_GOLDEN=1 rewrites the golden file instead; review its diff
// like code.
inline void expectMatchesGolden(const std::string& got, const std::string& relativePath) {
    const std::string path = fixturePath(relativePath);
    if (std::getenv("KELVO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    if (got == fixtureText(relativePath)) return;
    const std::string newFile = relativePath.substr(relativePath.rfind('/') + 1) + ".new";
    std::ofstream(newFile, std::ios::binary) << got;
    ADD_FAILURE() << "records differ from " << path << "; got is in " << newFile << " (diff them)";
}

}  // namespace testsupport

#endif
