#ifndef KELVO_SENSORS_GENERICSENSORMETA_H
#define KELVO_SENSORS_GENERICSENSORMETA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "util/LogLines.h"
#include "util/ParamDef.h"
#include "util/ParamValue.h"

// Generic sensors are described by meta files: the sensor identifier, the key
// elements that identify one record, the metrics and the proxy program that
// delivers the values. This module holds the meta-file schema and the checks
// that turn a loaded meta file into a metric table; reading the file and
// creating the sensor is SensorCtrl::createGenericSensor.

// The schema of a meta file and the empty value store every file starts from
// (a meta file has no defaults). The definitions point into the object, so it
// is neither copied nor moved.
class GenericMetaSchema {
public:
    GenericMetaSchema();
    GenericMetaSchema(const GenericMetaSchema&) = delete;
    GenericMetaSchema& operator=(const GenericMetaSchema&) = delete;

    const Cfg::ParamDefStore* definitions() const { return &defStore; }
    const Cfg::ParamValStore* emptyValues() const { return &kelvoSensorMetasStore; }

private:
    static const unsigned int numTopLevelDefs = 4;

    Cfg::ParamDefStore keysDefStore;
    Cfg::ParamDefStore proxyDefStore;
    Cfg::ParamDefStore metricsDefStore;
    Cfg::ParamDefStore defStore;
    Cfg::ParamDef kelvoSensorMetasDef[numTopLevelDefs];
    Cfg::ParamValStore kelvoSensorMetasStore;
};

// Path of the meta file of the sensor named sensorName: "metaCfgdir" (trimmed)
// when the daemon configuration has it, else the directory of "config"; then
// the name and ".cfg".
std::string genericMetaFilePath(const Cfg::ParamValStore& daemonCfg, const std::string& sensorName);

// One line to log, in the order the checks produced it.
using GenericMetaMessage = LogLine;

// What a valid meta file and its sensor entry make of a generic sensor.
struct GenericSensorSpec {
    int sensorID = 0;
    std::vector<std::string> keyNames;     // in "pos" order
    std::vector<MetricsMetadata> metrics;  // keys, "metric_key", then the values
    std::string proxyCmd;
    std::string proxyArgs;
    std::string subCmd;
};

// Limits that keep a generic sensor's table within what the export can carry.
constexpr int GENERIC_MAX_METRIC_ID = 0x7fff;         // above, the enterprise bit
constexpr int GENERIC_MAX_STRING_LEN = 0xffff - 1;    // 65535 marks variable length
constexpr size_t GENERIC_MAX_NAME_LEN = MAX_METRIC_NAME_LEN - 1;  // room for the NUL

// Checks a loaded meta file (`meta`) together with the sensor's entry of the
// sensors list (`entry`, which may override the proxy values). True with
// `spec` filled when the sensor can be created; false when it is to be
// skipped. Every line to log (errors, warnings, the note about missing proxy
// arguments) is appended to `messages`. metaPath and sensorName only go into
// the messages. No I/O.
bool buildGenericSensorSpec(const Cfg::ParamValStore& meta, const Cfg::ParamValStore& entry,
                            const std::string& metaPath, const std::string& sensorName,
                            GenericSensorSpec& spec, std::vector<GenericMetaMessage>& messages);

// Bytes of the template message (metadata template, metadata records, metric
// template) of one virtual sensor with `rows` metrics, each field carrying an
// enterprise number.
size_t genericTemplateMessageSize(size_t rows);

#endif
