#ifndef KELVO_TESTS_FAKE_SENSORLAYOUTCHECK_H
#define KELVO_TESTS_FAKE_SENSORLAYOUTCHECK_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "ipfix/SensorID.h"

class AbstractSensor;

// Expected layout of one virtual sensor's record: sizeof the record struct
// and the offsetof of the field of each table row, in table order.
struct RecordLayout {
    size_t recordSize;
    std::vector<size_t> offsets;
};

// A metric table slice agrees with a record layout: one offset per row, each
// row's field starts where the lengths before it end, and the lengths add up
// to the record size.
::testing::AssertionResult tableMatchesLayout(const MetricsMetadata* rows, size_t numRows,
                                              const RecordLayout& layout);

// The same for every virtual sensor of a sensor, through its metric template
// (getMetricDataDef sliced by getNumFields); also checks the metadata data
// sets (row counts, 48-byte records, network order equal to the template).
// With `sets` (the result of a poll) each setLength must equal its record size.
::testing::AssertionResult sensorMatchesLayouts(const AbstractSensor& sensor,
                                                const std::vector<RecordLayout>& layouts,
                                                const dataSet_t* sets = nullptr);

// Every identifier's name is registered with the factory, and its generator
// makes a sensor that carries that identifier.
::testing::AssertionResult factoryKnows(std::initializer_list<SensorID::SensorID> ids);

#endif
