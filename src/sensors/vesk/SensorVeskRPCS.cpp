// The node's RPC latency channels in two records, TCP and verbs; a record is
// sent only when each of its channels was read whole once in the poll.
#include <iterator>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/RpcLatency.h"

namespace {

constexpr LatencyChannel kTcpChannels[] = {
    // reply object                metric prefix  first element
    {"AG_STAT_CHANNEL_WAIT",       "chn",         14170},
    {"AG_STAT_SEND_TIME_TCP",      "snd_tcp",     14174},
    {"AG_STAT_RECEIVE_TIME_TCP",   "rcv_tcp",     14178},
    {"AG_STAT_RPC_LATENCY_TCP",    "lat_tcp",     14182},
};
constexpr LatencyTable kTcpRows{kTcpChannels};
constexpr CounterTable kTcp{kTcpRows.rows};

constexpr LatencyChannel kVerbsChannels[] = {
    // reply object                metric prefix  first element
    {"AG_STAT_SEND_TIME_VERBS",    "snd_vbs",     14600},
    {"AG_STAT_RPC_LATENCY_VERBS",  "lat_vbs",     14604},
    {"AG_STAT_RPC_LATENCY_MIXED",  "lat_mix",     14608},
};
constexpr LatencyTable kVerbsRows{kVerbsChannels};
constexpr CounterTable kVerbs{kVerbsRows.rows};

static_assert(uniqueElements(kTcp) && knownTypes(kTcp) && uniqueElements(kVerbs) && knownTypes(kVerbs),
              "VeskRPCS tables");
static_assert(recordSize(kTcp) == 240 && recordSize(kVerbs) == 208, "VeskRPCS record layout changed");

// The sets in record order, each with its channels.
struct ChannelSet {
    const LatencyChannel* channels;
    std::size_t count;
    const CounterTable& table;
};
const ChannelSet kSets[] = {
    {kTcpChannels, std::size(kTcpChannels), kTcp},
    {kVerbsChannels, std::size(kVerbsChannels), kVerbs},
};

// Records after the first that are looked at; channels beyond are not read.
constexpr std::size_t kWindow = 7;

}  // namespace

class SensorVeskRPCS : public NodeCounterSensor {
public:
    SensorVeskRPCS() : NodeCounterSensor(SensorID::VeskRPCS, "kavstat rpcs ns", {kTcp, kVerbs}) {}
    static AbstractSensor* generate() { return new SensorVeskRPCS(); }

private:
    std::vector<bool> fillSets(const RecordList_t& records) override;
};

std::vector<bool> SensorVeskRPCS::fillSets(const RecordList_t& records) {
    std::size_t wholeReads[std::size(kSets)] = {};
    for (std::size_t i = 1; i < records.size() && i <= kWindow; ++i) {
        // A record without a name is passed over like an unknown one.
        const char* object = records[i].getStrMain("_obj_", logger());
        if (object == nullptr) continue;
        for (std::size_t set = 0; set < std::size(kSets); ++set) {
            const ChannelSet& s = kSets[set];
            const std::size_t channel = findChannel(s.channels, s.count, object);
            if (channel == s.count) continue;
            if (readLatencyChain(records[i], valuesOf(set) + channelOffset(s.table, channel), logger()))
                ++wholeReads[set];
            break;
        }
    }
    // A channel read twice pushes the count past the set's size: not sent.
    std::vector<bool> sent;
    for (std::size_t set = 0; set < std::size(kSets); ++set) sent.push_back(wholeReads[set] == kSets[set].count);
    return sent;
}

static RegisterSensorGenerator<SensorVeskRPCS> registerSensorVeskRPCS(SensorID::VeskRPCS, SensorVeskRPCS::generate);
