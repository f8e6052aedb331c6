#include "sensors/linux/SensorNetwork.h"

#include <cstddef>

#include "sensors/SensorFactory.h"
#include "sensors/KeyedRecord.h"
#include "sensors/RecordWriter.h"
#include "util/Logger.h"

const char* const SensorNetwork::netFile = "/proc/net/dev";

namespace {

const char* const filter_key = "netdev_name";

const MetricsMetadata netMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"netdev_name", 10100, DT_STRING, 32, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"netdev_bytes_r", 10101, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_packets_r", 10102, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_errors_r", 10103, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_drops_r", 10104, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_fifo_r", 10105, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_frames_r", 10106, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_compressed_r", 10107, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_multicast_r", 10108, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_bytes_s", 10111, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_packets_s", 10112, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_errors_s", 10113, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_drops_s", 10114, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_fifo_s", 10115, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_collisions", 10116, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_carrier", 10117, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"netdev_compressed_s", 10118, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
};
const uint32_t sensorSize[] = {20};

// The record's counter fields in the column order of the table.
uint64_t NetworkSensorData::* const counterFields[NetDev::NUM_COUNTERS] = {
    &NetworkSensorData::bytes_r,   &NetworkSensorData::packets_r,    &NetworkSensorData::errors_r,
    &NetworkSensorData::drops_r,   &NetworkSensorData::fifo_r,       &NetworkSensorData::frames_r,
    &NetworkSensorData::compressed_r, &NetworkSensorData::multicast_r, &NetworkSensorData::bytes_s,
    &NetworkSensorData::packets_s, &NetworkSensorData::errors_s,     &NetworkSensorData::drops_s,
    &NetworkSensorData::fifo_s,    &NetworkSensorData::collisions,   &NetworkSensorData::carrier,
    &NetworkSensorData::compressed_s,
};

static_assert(offsetof(NetworkSensorData, metricKey) == 132 && offsetof(NetworkSensorData, bytes_r) == 144,
              "record fields follow the metric table");

}  // namespace

static RegisterSensorGenerator<SensorNetwork> registerSensorNetwork(SensorID::Network, SensorNetwork::generate);

AbstractSensor* SensorNetwork::generate() { return new SensorNetwork(); }

SensorNetwork::SensorNetwork(const std::string& netFilePath)
    : AbstractSensor(SensorID::Network, netMetas, 20, sensorSize, 1, 1000000),
      netMetricDataSet{0, 0, nullptr},
      procNetFile(netFilePath),
      nodeName{},
      nodeID(0),
      netFilter(filter_key) {}

SensorNetwork::~SensorNetwork() { procNetFile.close(); }

int32_t SensorNetwork::init() {
    nodeID = getNodeID(nodeName, sizeof(nodeName));
    return procNetFile.open() ? 0 : -1;
}

const dataSet_t* SensorNetwork::getMetricData() {
    netMetricDataSet.numSets = 0;
    uint32_t count = 0;
    if (parseInputFile(count)) {
        netMetricDataSet.setLength = sizeof(NetworkSensorData);
        netMetricDataSet.data = netMetricData.data();
        netMetricDataSet.numSets = count;
    }
    return &netMetricDataSet;
}

bool SensorNetwork::parseInputFile(uint32_t& count) {
    netFilter.update(filter, log.get());
    netMetricData.clear();
    count = 0;
    const char* path = procNetFile.path().c_str();
    // Line 0 is the first header, line 1 names the columns.
    size_t lineNo = 0;
    bool layoutOK = false;
    NetDev::Interface ifc;
    bool readOK = procNetFile.forEachLine([&](std::string_view line) {
        size_t current = lineNo++;
        if (current == 1) layoutOK = NetDev::headerMatches(line);
        if (current < 2 || !layoutOK) return;
        switch (NetDev::parseLine(line, ifc)) {
        case NetDev::LineKind::Blank:
            return;
        case NetDev::LineKind::Malformed:
            log->logDebug("Unexpected line in %s skipped: %.*s", path, static_cast<int>(line.size()), line.data());
            return;
        case NetDev::LineKind::Data:
            if (!netFilter.excludes(ifc.name, log.get())) addRecord(ifc);
            return;
        }
    });
    // Not open, or not readable from its start: the reader retries a failed
    // rewind on the next poll, so a passing fault does not stop the sensor.
    if (!readOK && lineNo == 0) {
        log->logError("Could not read from %s", path);
        return false;
    }
    // A read error after the header ends the table like its end: the
    // interfaces read so far are sent.
    if (!layoutOK) {
        log->logError("Unexpected content in %s", path);
        netMetricData.clear();
        return false;
    }
    count = static_cast<uint32_t>(netMetricData.size());
    return true;
}

void SensorNetwork::addRecord(const NetDev::Interface& ifc) {
    NetworkSensorData& rec = netMetricData.emplace_back();
    fillKeyedRecordHead(rec, rec.deviceName, ifc.name, nodeName, nodeID, getName(), SensorID::Network);
    for (size_t i = 0; i < NetDev::NUM_COUNTERS; ++i) storeBigEndian(rec.*counterFields[i], ifc.counters[i]);
}

int32_t SensorNetwork::getStatus() const { return procNetFile.good() ? 0 : -1; }

int32_t SensorNetwork::shutdown() {
    procNetFile.close();
    return 0;
}
