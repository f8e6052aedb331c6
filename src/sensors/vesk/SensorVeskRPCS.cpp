// The node's RPC latency channels in two records, TCP and verbs; a record is
// sent only when each of its channels was read whole once in the poll.
#include <cstring>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskCounterSensor.h"
#include "sensors/vesk/RpcLatency.h"

namespace {

enum Set { TcpSet, VerbsSet };

// The channels of each set in record order: the reply's name, the metric prefix.
struct Channel {
    const char* object;
    const char* prefix;
    uint16_t firstElement;
};
const Channel kTcpChannels[] = {
    {"AG_STAT_CHANNEL_WAIT", "chn", 14170},
    {"AG_STAT_SEND_TIME_TCP", "snd_tcp", 14174},
    {"AG_STAT_RECEIVE_TIME_TCP", "rcv_tcp", 14178},
    {"AG_STAT_RPC_LATENCY_TCP", "lat_tcp", 14182},
};
const Channel kVerbsChannels[] = {
    {"AG_STAT_SEND_TIME_VERBS", "snd_vbs", 14600},
    {"AG_STAT_RPC_LATENCY_VERBS", "lat_vbs", 14604},
    {"AG_STAT_RPC_LATENCY_MIXED", "lat_mix", 14608},
};
constexpr uint32_t kTcpCount = sizeof kTcpChannels / sizeof kTcpChannels[0];
constexpr uint32_t kVerbsCount = sizeof kVerbsChannels / sizeof kVerbsChannels[0];

// Records after the first that are looked at; channels beyond are not read.
constexpr size_t kWindow = 7;

struct Table {
    std::vector<MetricsMetadata> rows;
    std::vector<uint32_t> perSet;
};

const Table& rpcsTable() {
    static const Table table = [] {
        Table t{{}, {3 + 4 * kTcpCount, 3 + 4 * kVerbsCount}};
        t.rows.assign(std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
        for (const Channel& c : kTcpChannels) appendLatencyRows(t.rows, c.prefix, c.firstElement);
        t.rows.insert(t.rows.end(), std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
        for (const Channel& c : kVerbsChannels) appendLatencyRows(t.rows, c.prefix, c.firstElement);
        return t;
    }();
    return table;
}

}  // namespace

class SensorVeskRPCS : public VeskCounterSensor {
public:
    struct TCPSensorData {
        VeskNodeHdr head;
        latencyMetrics_t channels[kTcpCount];  // channelWait, tcpSend, tcpRecv, tcpLatency
    };
    struct VerbsSensorData {
        VeskNodeHdr head;
        latencyMetrics_t channels[kVerbsCount];  // verbsSend, verbsLatency, mixedLatency
    };
    static_assert(sizeof(TCPSensorData) == 240 && sizeof(VerbsSensorData) == 208, "RPC record layout changed");

    SensorVeskRPCS()
        : VeskCounterSensor(SensorID::VeskRPCS, "kavstat rpcs ns", rpcsTable().rows, rpcsTable().perSet) {
        metricsDataSets[TcpSet] = {0, sizeof tcpMetrics, &tcpMetrics};
        metricsDataSets[VerbsSet] = {0, sizeof verbsMetrics, &verbsMetrics};
    }
    static AbstractSensor* generate() { return new SensorVeskRPCS(); }

    int32_t init() override {
        const int32_t status = VeskCounterSensor::init();
        fillNodeRecordHead(&tcpMetrics.head, nodeName, nodeID, getName(), sensorID);
        fillNodeRecordHead(&verbsMetrics.head, nodeName, nodeID, getName(), sensorID);
        return status;
    }
    const dataSet_t* getMetricData() override;

private:
    void readWindow(const RecordList_t& records);

    TCPSensorData tcpMetrics{};
    VerbsSensorData verbsMetrics{};
    dataSet_t metricsDataSets[2];
};

const dataSet_t* SensorVeskRPCS::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    metricsDataSets[TcpSet].numSets = 0;
    metricsDataSets[VerbsSet].numSets = 0;
    if (pollCounters(poll, ladder)) readWindow(*poll.response->getRecordList());
    ladder.endPoll();
    return metricsDataSets;
}

void SensorVeskRPCS::readWindow(const RecordList_t& records) {
    std::memset(tcpMetrics.channels, 0, sizeof tcpMetrics.channels);
    std::memset(verbsMetrics.channels, 0, sizeof verbsMetrics.channels);
    uint32_t wholeReads[2] = {0, 0};
    for (size_t i = 1; i < records.size() && i <= kWindow; ++i) {
        // A record without a name is passed over like an unknown one.
        const char* object = records[i].getStrMain("_obj_", *log);
        if (object == nullptr) continue;
        latencyMetrics_t* lat = nullptr;
        Set set = TcpSet;
        for (uint32_t c = 0; c < kTcpCount && !lat; ++c)
            if (std::strcmp(object, kTcpChannels[c].object) == 0) lat = &tcpMetrics.channels[c];
        for (uint32_t c = 0; c < kVerbsCount && !lat; ++c)
            if (std::strcmp(object, kVerbsChannels[c].object) == 0) {
                lat = &verbsMetrics.channels[c];
                set = VerbsSet;
            }
        if (lat == nullptr) continue;
        if (readLatencyChain(records[i], *lat, *log)) ++wholeReads[set];
    }
    // A channel read twice pushes the count past the set's size: not sent.
    metricsDataSets[TcpSet].numSets = wholeReads[TcpSet] == kTcpCount ? 1 : 0;
    metricsDataSets[VerbsSet].numSets = wholeReads[VerbsSet] == kVerbsCount ? 1 : 0;
}

static RegisterSensorGenerator<SensorVeskRPCS> registerSensorVeskRPCS(SensorID::VeskRPCS, SensorVeskRPCS::generate);
