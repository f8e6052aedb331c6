// RPC latency per peer node: the reply is a run of groups, a peer record
// followed by up to three channel records.
#include <string>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/RpcLatency.h"
#include "util/LogExcerpt.h"

namespace {

enum Key { Cluster, Peer };
constexpr KeyField kPeerKeys[] = {
    // metric name          element           width reply key
    {"vesk_cluster_name",   vesk_clustername, 64,   "_cl_"},
    {"peer",                14186,            64,   "_rnn_"},
};
constexpr LatencyChannel kPeerChannels[] = {
    // reply object                metric prefix  first element
    {"AG_STAT_RPC_LATENCY_TCP",    "peer_tcp",    14187},
    {"AG_STAT_RPC_LATENCY_VERBS",  "peer_vrb",    14191},
    {"AG_STAT_RPC_LATENCY_MIXED",  "peer_mxd",    14195},
};
constexpr LatencyTable kPeerRows{kPeerChannels};
constexpr KeyedLayout kPeer{kPeerKeys, CounterTable{kPeerRows.rows}};
static_assert(validLayout(kPeer), "VeskRPCSPeer table");
static_assert(recordSize(kPeer) == 336 && valuesOffset(kPeer) == 240, "VeskRPCSPeer record layout changed");

}  // namespace

class SensorVeskRPCSPeer : public KeyedCounterSensor {
public:
    SensorVeskRPCSPeer() : KeyedCounterSensor(SensorID::VeskRPCSPeer, "kavstat rpcs 1s", kPeer) {}
    static AbstractSensor* generate() { return new SensorVeskRPCSPeer(); }

private:
    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override;
    std::size_t fillFromFollowers(const RecordList_t& replies, std::size_t next, unsigned char* record) override;
};

// A peer without a cluster is keyed under "unknown_cluster"; the peer name
// falls back to the node name; the collision message names the peer alone.
KeyedCounterSensor::KeyVerdict SensorVeskRPCSPeer::fillKeys(const KavstatRecord& reply, unsigned char* record) {
    const char* cluster = reply.getStrMain(layout.keys[Cluster].replyKey, logger());
    putKeyText(layout, record, Cluster, cluster ? cluster : "unknown_cluster");
    KeyChain chain;
    chain.add(keyField(record, Cluster), layout.keys[Cluster].width);
    const char* peer = reply.getStrMain(layout.keys[Peer].replyKey, logger());
    if (peer == nullptr) peer = reply.getStrMain("_nn_", logger());
    if (peer != nullptr) {
        putKeyText(layout, record, Peer, peer);
        chain.add(keyField(record, Peer), layout.keys[Peer].width);
    } else {
        logger().logError("Could not extract peer name using %s in sensor %s", "_nn_", getName().c_str());
    }
    const std::string peerText(keyText(layout, record, Peer));
    putClusterID(record, chain, &peerText);
    return KeyVerdict::Keep;
}

// The channel records of the peer; a record without a channel name starts
// the next peer, and an unknown channel ends the poll's records.
std::size_t SensorVeskRPCSPeer::fillFromFollowers(const RecordList_t& replies, std::size_t next,
                                                  unsigned char* record) {
    constexpr std::size_t kMaxChannelsPerPeer = std::size(kPeerChannels);
    for (std::size_t n = 0; n < kMaxChannelsPerPeer && next < replies.size(); ++n, ++next) {
        const char* object = replies[next].getStrMain("_obj_", logger());
        if (object == nullptr) break;
        const std::size_t channel = findChannel(kPeerChannels, object);
        if (channel == kMaxChannelsPerPeer) {
            logger().logError("Unknown record '%s' in kavstat output in sensor %s", logExcerpt(object).c_str(),
                              getName().c_str());
            return replies.size();
        }
        readLatencyEach(replies[next], record + valuesOffset(layout) + channelOffset(layout.values, channel), logger());
    }
    return next;
}

static RegisterSensorGenerator<SensorVeskRPCSPeer> registerSensorVeskRPCSPeer(SensorID::VeskRPCSPeer,
                                                                               SensorVeskRPCSPeer::generate);
