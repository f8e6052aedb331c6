/*
 * Compares the field offsets and lengths of a sensor's metric table with the record layout a test
 * expects. One shared check walks the fields and sums their lengths; it serves both a bare table
 * and each virtual sensor's slice of a sensor's template. The sensor check also holds the metadata
 * sets against that template and, when given, the data sets against the layouts. A separate check
 * confirms that the factory builds sensors with the right ids. Each stops at the first mismatch
 * and reports it.
 */
#include "support/fake/SensorLayoutCheck.h"

#include <arpa/inet.h>

#include <memory>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"

namespace {

::testing::AssertionResult fieldsMatchLayout(const std::vector<FieldSpecifier>& fields,
                                             const RecordLayout& layout) {
    if (fields.size() != layout.offsets.size()) {
        return ::testing::AssertionFailure() << fields.size() << " table rows but "
                                             << layout.offsets.size() << " expected offsets";
    }
    size_t offset = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Fields are packed without gaps, so a row must start where the lengths before it end:
        // lengths 64, 36, 12 and 8 require offsets 0, 64, 100 and 112.
        if (layout.offsets[i] != offset) {
            return ::testing::AssertionFailure()
                   << "row " << i << " (element " << fields[i].fieldType << ") starts at "
                   << offset << " by the table, at " << layout.offsets[i] << " in the record";
        }
        offset += fields[i].fieldLen;
    }
    // Offsets alone miss the last field's length and any padding after it; with the lengths above
    // the record has to be 120 bytes.
    if (offset != layout.recordSize) {
        return ::testing::AssertionFailure() << "field lengths add up to " << offset
                                             << ", record is " << layout.recordSize << " bytes";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult tableMatchesLayout(const MetricsMetadata* rows, size_t numRows,
                                              const RecordLayout& layout) {
    std::vector<FieldSpecifier> fields;
    for (size_t i = 0; i < numRows; ++i) {
        // The comparison looks only at type and length, so the enterprise number merely completes
        // the field.
        fields.push_back({rows[i].metricID, rows[i].metricLen, ENTERPRISE_ID_Orvane});
    }
    return fieldsMatchLayout(fields, layout);
}

::testing::AssertionResult sensorMatchesLayouts(const AbstractSensor& sensor,
                                                const std::vector<RecordLayout>& layouts,
                                                const dataSet_t* sets) {
    if (sensor.getNumVirtualSensors() != layouts.size()) {
        return ::testing::AssertionFailure() << sensor.getNumVirtualSensors()
                                             << " virtual sensors, " << layouts.size()
                                             << " layouts given";
    }
    const std::vector<FieldSpecifier>& all = *sensor.getMetricDataDef();
    const dataSet_t* meta = sensor.getMetaData();
    size_t first = 0;
    for (uint32_t v = 0; v < layouts.size(); ++v) {
        const uint32_t count = sensor.getNumFields(v);
        // Checked before the slice is taken, since forming iterators past the end of all is
        // undefined behaviour.
        if (first + count > all.size()) {
            return ::testing::AssertionFailure() << "virtual sensor " << v << " runs past the template";
        }
        std::vector<FieldSpecifier> fields(all.begin() + first, all.begin() + first + count);
        ::testing::AssertionResult layoutOK = fieldsMatchLayout(fields, layouts[v]);
        if (!layoutOK) return ::testing::AssertionFailure() << "virtual sensor " << v << ": " << layoutOK.message();

        // The metadata set must carry one MetricsMetadata record per field; the cast and the loop
        // below rely on that.
        if (meta[v].numSets != count || meta[v].setLength != sizeof(MetricsMetadata)) {
            return ::testing::AssertionFailure() << "virtual sensor " << v << ": metadata set holds "
                                                 << meta[v].numSets << " records of " << meta[v].setLength;
        }
        const MetricsMetadata* wire = static_cast<const MetricsMetadata*>(meta[v].data);
        for (uint32_t i = 0; i < count; ++i) {
            // Metadata records are in network byte order while the template fields are in host
            // order, hence ntohs.
            if (ntohs(wire[i].metricID) != fields[i].fieldType || ntohs(wire[i].metricLen) != fields[i].fieldLen) {
                return ::testing::AssertionFailure() << "virtual sensor " << v << ": metadata record " << i
                                                     << " disagrees with the template";
            }
        }
        // Callers without poll data pass null sets and skip this comparison.
        if (sets != nullptr && sets[v].setLength != layouts[v].recordSize) {
            return ::testing::AssertionFailure() << "virtual sensor " << v << ": setLength "
                                                 << sets[v].setLength << ", record is "
                                                 << layouts[v].recordSize << " bytes";
        }
        first += count;
    }
    // Fields left over belong to no virtual sensor, and the loop above never looked at them.
    if (first != all.size()) {
        return ::testing::AssertionFailure() << "template has " << all.size()
                                             << " fields, virtual sensors cover " << first;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult factoryKnows(std::initializer_list<SensorID::SensorID> ids) {
    for (SensorID::SensorID id : ids) {
        const std::string& name = SensorID::sensorNames[id];
        if (SensorFactory::getGenerator(name) == nullptr) {
            return ::testing::AssertionFailure() << "no generator registered for " << name;
        }
        // The pointer takes ownership, so the sensor is freed on every return.
        std::unique_ptr<AbstractSensor> sensor(SensorFactory::createSensor(name));
        if (!sensor) return ::testing::AssertionFailure() << "generator of " << name << " returned null";
        // Catches a generator registered under another sensor's name.
        if (sensor->getSensorID() != id) {
            return ::testing::AssertionFailure() << "generator of " << name << " made a sensor with id "
                                                 << sensor->getSensorID();
        }
    }
    return ::testing::AssertionSuccess();
}
