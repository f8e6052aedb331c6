#ifndef KELVO_SENSORS_VESK_QVRRECORDS_H
#define KELVO_SENSORS_VESK_QVRRECORDS_H

// Records and metric tables of the three wide-area caching sensors: the name
// head, the key strings, the metric key, then the caching values.

#include <cstdint>
#include <vector>

#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "sensors/vesk/SensorVeskQVRBase.h"

struct VeskQVRData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    MetricKey metricKey;
    VeskQVRDataSet qvrDataSet;
};
struct VeskQVRFSData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char veskFilesystem[64];
    MetricKey metricKey;
    VeskQVRDataSet qvrDataSet;
};
struct VeskQVRFSETData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char veskFilesystem[64];
    char veskFileSet[64];
    MetricKey metricKey;
    VeskQVRDataSet qvrDataSet;
};
static_assert(sizeof(VeskQVRData) == 1208, "node caching record");
static_assert(sizeof(VeskQVRFSData) == 1272, "file-system caching record");
static_assert(sizeof(VeskQVRFSETData) == 1336, "fileset caching record");

// node, sensor, keyRows, metric_key, then the 138 value rows named prefix +
// the value's name ("vesk_qvr_" for the node table) with ids raised by idShift.
std::vector<MetricsMetadata> qvrMetricRows(const std::vector<MetricsMetadata>& keyRows, const char* prefix,
                                           uint16_t idShift);

#endif
