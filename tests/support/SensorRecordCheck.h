#ifndef KELVO_TESTS_SENSORS_LINUX_SENSORRECORDCHECK_H
#define KELVO_TESTS_SENSORS_LINUX_SENSORRECORDCHECK_H

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/linux/ProcFixture.h"
#include "util/FNV1AHash.h"

// Reading sensor records byte by byte, independently of the writers under test.

inline uint64_t bigEndianAt(const void* record, size_t offset, size_t width) {
    const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}
inline uint32_t be32At(const void* record, size_t offset) {
    return static_cast<uint32_t>(bigEndianAt(record, offset, 4));
}
inline uint64_t be64At(const void* record, size_t offset) { return bigEndianAt(record, offset, 8); }
// count big-endian numbers of width bytes each, from offset on.
inline std::vector<uint64_t> bigEndianRun(const void* record, size_t offset, size_t width, size_t count) {
    std::vector<uint64_t> values;
    for (size_t i = 0; i < count; ++i) values.push_back(bigEndianAt(record, offset + i * width, width));
    return values;
}

// The whole fixed-width field, padding included.
inline std::string fieldAt(const void* record, size_t offset, size_t width) {
    return std::string(static_cast<const char*>(record) + offset, width);
}
// text NUL-padded to width, as a name field should hold it.
inline std::string padded(const std::string& text, size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    return field;
}

inline MetricKey keyAt(const void* record, size_t offset) {
    MetricKey key;
    std::memcpy(&key, static_cast<const char*>(record) + offset, sizeof key);
    return key;
}

// One record of a poll, its fields found by element id through the sensor's
// metric table (whose offsets the layout tests pin), so that a test names
// the value it reads rather than its offset.
class RecordFields {
public:
    RecordFields(const AbstractSensor& sensor, const dataSet_t* set, uint32_t index)
        : record(static_cast<const unsigned char*>(set->data) + size_t{index} * set->setLength) {
        uint32_t offset = 0;
        for (const FieldSpecifier& f : *sensor.getMetricDataDef()) {
            fields.push_back({f.fieldType, offset, f.fieldLen});
            offset += f.fieldLen;
        }
    }
    // The whole field, padding included.
    std::string field(uint16_t element) const {
        const Field& f = find(element);
        return fieldAt(record, f.offset, f.width);
    }
    // A name field up to its first NUL.
    std::string text(uint16_t element) const {
        const std::string whole = field(element);
        return whole.substr(0, whole.find('\0'));
    }
    uint64_t number(uint16_t element) const {
        const Field& f = find(element);
        return bigEndianAt(record, f.offset, f.width);
    }
    // The i-th value after the metric key.
    uint64_t value(size_t i) const { return number(fields.at(keyIndex() + 1 + i).element); }
    MetricKey key() const { return keyAt(record, find(metric_key).offset); }

private:
    struct Field {
        uint16_t element;
        uint32_t offset;
        uint32_t width;
    };
    const Field& find(uint16_t element) const {
        for (const Field& f : fields)
            if (f.element == element) return f;
        ADD_FAILURE() << "no field of element " << element;
        static const Field none{0, 0, 0};
        return none;
    }
    size_t keyIndex() const { return static_cast<size_t>(&find(metric_key) - fields.data()); }

    const unsigned char* record;
    std::vector<Field> fields;
};

// The node name every sensor test runs under, and its identifier: the hash of
// the whole 64-byte name field.
constexpr const char* TEST_NODE_NAME = "linux1-testnode";
inline int testHostName(char* name, size_t len) {
    std::strncpy(name, TEST_NODE_NAME, len);
    return 0;
}
inline uint32_t testNodeID() {
    char field[64] = {};
    std::strncpy(field, TEST_NODE_NAME, sizeof field - 1);
    return FNV1AHash32(field, sizeof field);
}

// Checks the node name, sensor name and key fields of a node-level record whose
// key lies at keyOffset.
inline void expectRecordHeader(const void* record, const char* sensorName, size_t keyOffset,
                               uint32_t metricClusterID, uint16_t sensorID) {
    EXPECT_EQ(fieldAt(record, 0, 64), padded(TEST_NODE_NAME, 64));
    EXPECT_EQ(fieldAt(record, 64, 36), padded(sensorName, 36));
    MetricKey key = keyAt(record, keyOffset);
    EXPECT_EQ(key.nodeID, testNodeID());
    EXPECT_EQ(key.metricClusterID, metricClusterID);
    EXPECT_EQ(key.sensorID, sensorID);
    EXPECT_EQ(key.metricID, 0);
}

// One row of a metric table as the metadata records must carry it.
struct MetricRow {
    std::string name;
    uint16_t id, type, len, semantic;
};

// The first rows of every node-level table, and its metric key row.
inline const MetricRow nodeRow{"node", 100, DT_STRING, 64, SEMTYPE_IDENTIFIER};
inline const MetricRow sensorRow{"sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER};
inline const MetricRow keyRow{"metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY};

// The sensor's metadata records (network byte order) equal the rows, in order.
inline void expectMetricTable(const AbstractSensor& sensor, const std::vector<MetricRow>& rows) {
    ASSERT_EQ(sensor.getNumVirtualSensors(), 1u);
    const dataSet_t* meta = sensor.getMetaData();
    ASSERT_EQ(meta->numSets, rows.size());
    const MetricsMetadata* wire = static_cast<const MetricsMetadata*>(meta->data);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + rows[i].name);
        EXPECT_EQ(std::string(wire[i].metricName, sizeof wire[i].metricName), padded(rows[i].name, 40));
        EXPECT_EQ(ntohs(wire[i].metricID), rows[i].id);
        EXPECT_EQ(ntohs(wire[i].metricType), rows[i].type);
        EXPECT_EQ(ntohs(wire[i].metricLen), rows[i].len);
        EXPECT_EQ(ntohs(wire[i].metricSemantic), rows[i].semantic);
    }
}

// Sensor tests run under a fixed node name and feed the sensors fixture files
// from a private directory, rewritten in place between polls.
class ProcSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
    }
    void TearDown() override { AbstractSensor::setHostNameSource(nullptr); }

    // Writes the fixture's text to the scratch file `name`; returns its path.
    std::string install(const std::string& name, const std::string& fixture) {
        std::string path = dir.file(name);
        rewriteInPlace(path, readLinuxFixture(fixture));
        return path;
    }

    testsupport::TempDir dir;
};

#endif
