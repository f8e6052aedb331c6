#include "sensors/linux/SensorNetstat.h"

#include "sensors/SensorFactory.h"
#include "sensors/linux/NetstatParser.h"
#include "sensors/RecordWriter.h"
#include "util/Logger.h"

namespace {

enum : uint16_t {
    ns_established = 12110,
    ns_timewait = 12111,
    ns_closewait = 12112,
    ns_listen = 12113,
    ns_localconn = 12114,
    ns_remoteconn = 12115,
    ns_local_bytes_s = 12116,
    ns_local_bytes_r = 12117,
    ns_remote_bytes_s = 12118,
    ns_remote_bytes_r = 12119,
};

const MetricsMetadata netstatMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"ns_established", ns_established, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_timewait", ns_timewait, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_closewait", ns_closewait, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_listen", ns_listen, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_localconn", ns_localconn, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_remoteconn", ns_remoteconn, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    {"ns_local_bytes_s", ns_local_bytes_s, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"ns_local_bytes_r", ns_local_bytes_r, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"ns_remote_bytes_s", ns_remote_bytes_s, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"ns_remote_bytes_r", ns_remote_bytes_r, DT_UINT_64, 8, SEMTYPE_QUANTITY},
};

}  // namespace

const char* const SensorNetstat::tcpFile = "/proc/net/tcp";

static RegisterSensorGenerator<SensorNetstat> registerSensorNetstat(SensorID::Netstat, SensorNetstat::generate);

SensorNetstat::SensorNetstat(const std::string& path)
    : ProcFileSensor(SensorID::Netstat, netstatMetas, 13, path),
      netstatMetricDataSet{0, sizeof(NetstatSensorData_t), &netstatMetricData},
      netstatMetricData{} {}

AbstractSensor* SensorNetstat::generate() { return new SensorNetstat(); }

int32_t SensorNetstat::init() {
    int32_t result = openSource();
    fillRecordHead(netstatMetricData);
    return result;
}

const dataSet_t* SensorNetstat::getMetricData() {
    netstatMetricDataSet.numSets = parseInputFile() ? 1 : 0;
    return &netstatMetricDataSet;
}

bool SensorNetstat::parseInputFile() {
    NetstatCounts counts;
    bool headerLine = true;
    bool readOK = inFile.forEachLine([&](std::string_view line) {
        if (headerLine)
            headerLine = false;
        else
            countTcpLine(line, counts);
    });
    if (!readOK) {
        // Send nothing rather than the counts of part of the table.
        log->logError("Could not read from %s", inFile.path().c_str());
        return false;
    }

    NetstatSensorData_t& record = netstatMetricData;
    storeBigEndian(record.connEstablished, counts.connStates[TCP_ESTABLISHED]);
    storeBigEndian(record.connTimeWait, counts.connStates[TCP_TIME_WAIT]);
    storeBigEndian(record.connCloseWait, counts.connStates[TCP_CLOSE_WAIT]);
    storeBigEndian(record.connListen, counts.connStates[TCP_LISTEN]);
    // Both ends of a connection within the node are in the table.
    storeBigEndian(record.numLocalConn, counts.lclconns / 2);
    storeBigEndian(record.numRemoteConn, counts.rmtconns);
    storeBigEndian(record.totalLocalTxBytes, counts.lcltxbytes);
    storeBigEndian(record.totalLocalRvBytes, counts.lclrvbytes);
    storeBigEndian(record.totalRemoteTxBytes, counts.rmttxbytes);
    storeBigEndian(record.totalRemoteRvBytes, counts.rmtrvbytes);
    return true;
}

int32_t SensorNetstat::getStatus() const { return inFile.good() ? 0 : -1; }
