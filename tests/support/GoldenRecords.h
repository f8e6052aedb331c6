#ifndef KELVO_TESTS_SUPPORT_GOLDENRECORDS_H
#define KELVO_TESTS_SUPPORT_GOLDENRECORDS_H

// Golden files of a sensor's output: its metric tables and the records of one
// poll as offset-and-hex lines, so that any changed byte shows in a diff.
// Record bytes are those the sensor hands to the exporter; the metric keys in
// them are still in host byte order (little-endian hosts).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sensors/AbstractSensor.h"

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

// Compares with tests/fixtures/<relativePath>; on a difference the text got is
// left in the working directory as <file name>.new for review.
inline void expectMatchesGolden(const std::string& got, const std::string& relativePath) {
    const std::string path = std::string(KELVO_SOURCE_DIR) + "/tests/fixtures/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream want;
    want << in.rdbuf();
    if (got == want.str()) return;
    const std::string newFile = relativePath.substr(relativePath.rfind('/') + 1) + ".new";
    std::ofstream(newFile, std::ios::binary) << got;
    ADD_FAILURE() << "records differ from " << path << "; got is in " << newFile;
}

}  // namespace testsupport

#endif
