// RPC latency per peer node: the reply is a run of groups, a peer record
// followed by up to three channel records.
#include <cstring>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskCounterSensor.h"
#include "sensors/vesk/RpcLatency.h"

namespace {

constexpr size_t kMaxChannelsPerPeer = 3;

const std::vector<MetricsMetadata>& peerRows() {
    static const std::vector<MetricsMetadata> rows = [] {
        std::vector<MetricsMetadata> r = {
            metricRow("node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER),
            metricRow("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER),
            metricRow("vesk_cluster_name", vesk_clustername, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("peer", 14186, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY),
        };
        appendLatencyRows(r, "peer_tcp", 14187);
        appendLatencyRows(r, "peer_vrb", 14191);
        appendLatencyRows(r, "peer_mxd", 14195);
        return r;
    }();
    return rows;
}

}  // namespace

class SensorVeskRPCSPeer : public VeskCounterSensor {
public:
    struct peerData_t {
        char nodeName[MAX_NODE_NAME_LEN];
        char sensorName[MAX_SENSOR_NAME_LEN];
        char veskClusterName[64];
        char peerName[64];
        MetricKey metricKey;
        latencyMetrics_t tcpLatency;
        latencyMetrics_t verbsLatency;
        latencyMetrics_t mixedLatency;
    };
    static_assert(sizeof(peerData_t) == 336, "peer record is 336 bytes");

    SensorVeskRPCSPeer()
        : VeskCounterSensor(SensorID::VeskRPCSPeer, "kavstat rpcs 1s", peerRows(),
                            {static_cast<uint32_t>(peerRows().size())}) {
        metricDataSet = {0, sizeof(peerData_t), nullptr};
    }
    static AbstractSensor* generate() { return new SensorVeskRPCSPeer(); }

    const dataSet_t* getMetricData() override;

private:
    // Reads the peer at records[pos] and its channels; returns the position of
    // the next peer, or records.size() when reading must stop.
    size_t readPeer(const RecordList_t& records, size_t pos, peerData_t& rec, ClusterKeySet& keys);
    latencyMetrics_t* channelOf(peerData_t& rec, const char* object);

    dataSet_t metricDataSet;
    std::vector<peerData_t> metricData;  // keeps its capacity from poll to poll
};

const dataSet_t* SensorVeskRPCSPeer::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    metricDataSet.numSets = 0;
    if (pollCounters(poll, ladder)) {
        const RecordList_t& records = *poll.response->getRecordList();
        metricData.clear();
        ClusterKeySet keys;
        for (size_t pos = 0; pos < records.size();) {
            metricData.emplace_back();
            pos = readPeer(records, pos, metricData.back(), keys);
        }
        metricDataSet.data = metricData.data();
        metricDataSet.numSets = static_cast<uint32_t>(metricData.size());
    }
    ladder.endPoll();
    return &metricDataSet;
}

latencyMetrics_t* SensorVeskRPCSPeer::channelOf(peerData_t& rec, const char* object) {
    if (std::strcmp(object, "AG_STAT_RPC_LATENCY_TCP") == 0) return &rec.tcpLatency;
    if (std::strcmp(object, "AG_STAT_RPC_LATENCY_VERBS") == 0) return &rec.verbsLatency;
    if (std::strcmp(object, "AG_STAT_RPC_LATENCY_MIXED") == 0) return &rec.mixedLatency;
    return nullptr;
}

size_t SensorVeskRPCSPeer::readPeer(const RecordList_t& records, size_t pos, peerData_t& rec,
                                    ClusterKeySet& keys) {
    const KavstatRecord& peer = records[pos];
    rec = peerData_t{};
    putName(rec.nodeName, nodeNameText(nodeName));
    putName(rec.sensorName, getName());
    const char* cluster = peer.getStrMain("_cl_", *log);
    putName(rec.veskClusterName, cluster ? cluster : "unknown_cluster");
    uint32_t key = hashNameField(rec.veskClusterName);
    const char* peerName = peer.getStrMain("_rnn_", *log);
    if (peerName == nullptr) peerName = peer.getStrMain("_nn_", *log);
    if (peerName != nullptr) {
        putName(rec.peerName, peerName);
        key = FNV1AHashAppend32(key, rec.peerName, sizeof rec.peerName);
    } else {
        log->logError("Could not extract peer name using %s in sensor %s", "_nn_", getName().c_str());
    }
    key = keys.claim(key, [&] {
        log->logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                      rec.peerName);
    });
    rec.metricKey = makeMetricKey(nodeID, key, SensorID::VeskRPCSPeer);

    size_t next = pos + 1;
    for (size_t n = 0; n < kMaxChannelsPerPeer && next < records.size(); ++n, ++next) {
        // A record without a channel name starts the next peer.
        const char* object = records[next].getStrMain("_obj_", *log);
        if (object == nullptr) break;
        latencyMetrics_t* lat = channelOf(rec, object);
        if (lat == nullptr) {
            log->logError("Unknown record '%s' in kavstat output in sensor %s", object, getName().c_str());
            return records.size();
        }
        readLatencyEach(records[next], *lat, *log);
    }
    return next;
}

static RegisterSensorGenerator<SensorVeskRPCSPeer> registerSensorVeskRPCSPeer(SensorID::VeskRPCSPeer,
                                                                               SensorVeskRPCSPeer::generate);
