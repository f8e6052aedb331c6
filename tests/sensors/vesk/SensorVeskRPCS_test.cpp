// RPC latency: the seven-record window, the completeness of each set, and
// the per-peer grouping with its stop rule.
#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"

#include <algorithm>

namespace {

// The order matters to the checks: entry i is the channel expected in the 32-byte block at 112 +
// 32 * i of the first set.
const char* const kTcp[] = {"AG_STAT_CHANNEL_WAIT", "AG_STAT_SEND_TIME_TCP", "AG_STAT_RECEIVE_TIME_TCP",
                            "AG_STAT_RPC_LATENCY_TCP"};
const char* const kVerbs[] = {"AG_STAT_SEND_TIME_VERBS", "AG_STAT_RPC_LATENCY_VERBS", "AG_STAT_RPC_LATENCY_MIXED"};

// Each call adds two lines, one naming the channel and one with its statistics. The default
// carries all four values; passing fewer, as in a string without _max_, makes the channel
// incomplete.
std::string channel(const std::string& name, const std::string& stats = "_av_ 0.0125 _min_ 0.001 _max_ 0.5 _cnt_ 40") {
    return "_rpcObj_ _obj_ " + name + "\n_stats_ " + stats + "\n";
}

// Lists the seven channels, TCP first. Reversed, AG_STAT_CHANNEL_WAIT comes last, so a record that
// uses up a place in the window costs the TCP set instead of the verbs set.
std::string allChannels(bool reversed = false) {
    std::vector<std::string> names(std::begin(kTcp), std::end(kTcp));
    names.insert(names.end(), std::begin(kVerbs), std::end(kVerbs));
    if (reversed) std::reverse(names.begin(), names.end());
    std::string lines;
    for (const std::string& n : names) lines += channel(n);
    return lines;
}

TEST_F(CounterSensorTest, RpcsSendsBothSetsWithValuesByChannelName) {
    makeAndInit("VeskRPCS");
    std::string lines;
    // Distinct values per channel, listed in reverse order.
    for (int i = 6; i >= 0; --i) {
        // Indexes 4 to 6 run on into kVerbs, so i = 5 takes kVerbs[1].
        const std::string name = i < 4 ? kTcp[i] : kVerbs[i - 4];
        // For i = 2 this writes _av_ 0.003 and _cnt_ 42, which must come back as 3000 microseconds
        // and 42 in the third block, although the line arrives fifth.
        lines += channel(name, "_av_ 0.00" + std::to_string(i + 1) + " _min_ 0.001 _max_ 0.5 _cnt_ " +
                                   std::to_string(40 + i));
    }
    const dataSet_t* sets = poll(replyWithLines(lines));
    ASSERT_EQ(sets[0].numSets, 1u);
    ASSERT_EQ(sets[1].numSets, 1u);
    for (int i = 0; i < 4; ++i) {
        // Average, minimum, maximum and count lie 8 bytes apart in a block. Times arrive in
        // seconds and are stored as whole microseconds, so 0.5 becomes 500000; the count is stored
        // as it is.
        EXPECT_EQ(be64At(sets[0].data, 112 + 32 * i), 1000u * (i + 1));
        EXPECT_EQ(be64At(sets[0].data, 112 + 32 * i + 8), 1000u);
        EXPECT_EQ(be64At(sets[0].data, 112 + 32 * i + 16), 500000u);
        EXPECT_EQ(be64At(sets[0].data, 112 + 32 * i + 24), 40u + i);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(be64At(sets[1].data, 112 + 32 * i + 24), 44u + i);
    EXPECT_EQ(keyAt(sets[1].data, 100).sensorID, 35);
    EXPECT_EQ(keyAt(sets[1].data, 100).metricClusterID, 0u);
    EXPECT_EQ(script->queries.front(), "kavstat rpcs ns");
}

struct WindowCase {
    const char* name;
    std::string lines;
    uint32_t tcpSets, verbsSets;
};

// One channel without _max_ drops its whole set but not the other. An unknown name or a nameless
// record still takes one of the seven places: with eight records the last is not read, which costs
// the verbs set in the normal order and the TCP set in the reversed one. A channel given twice
// spoils its set even though all four names are present.
const WindowCase kWindows[] = {
{"tcp_receive_without_max", channel(kTcp[0]) + channel(kTcp[1]) +
                                    channel(kTcp[2], "_av_ 1 _min_ 1 _cnt_ 3") + channel(kTcp[3]) +
                                    channel(kVerbs[0]) + channel(kVerbs[1]) + channel(kVerbs[2]),
     0, 1},
{"unknown_name_pushes_last_channel_out", channel("AG_STAT_OTHER") + allChannels(), 1, 0},
{"record_without_a_name_is_passed_over", "_rpcObj_ _x_ 1\n" + allChannels(true), 0, 1},
{"channel_read_twice", channel(kTcp[0]) + channel(kTcp[0]) + channel(kTcp[1]) + channel(kTcp[2]) +
                               channel(kTcp[3]),
     0, 0},
{"only_the_return_code", "", 0, 0},
};

class RpcsWindow : public CounterSensorTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(RpcsWindow, SendsOnlyCompleteSets) {
    makeAndInit("VeskRPCS");
    const dataSet_t* sets = poll(replyWithLines(GetParam().lines));
    EXPECT_EQ(sets[0].numSets, GetParam().tcpSets);
    EXPECT_EQ(sets[1].numSets, GetParam().verbsSets);
    EXPECT_FALSE(log->contains(LogNameSpace::esError, ""));
}

INSTANTIATE_TEST_SUITE_P(Cases, RpcsWindow, ::testing::ValuesIn(kWindows), testsupport::CaseName());

// The size follows from the offsets used below: cluster name at 100, peer name at 164, key at 228,
// then 32-byte blocks for TCP, verbs and mixed latency at 240, 272 and 304, ending at 336.
constexpr size_t kPeer = 336;

std::string peer(const std::string& keys) { return "_rpcObj_ " + keys + "\n"; }
const char* peerAt(const dataSet_t* set, size_t i) { return static_cast<const char*>(set->data) + i * kPeer; }

TEST_F(CounterSensorTest, RpcsPeerGroupsChannelsUnderTheirPeer) {
    makeAndInit("VeskRPCSPeer");
    // The first peer is named on the return code line and later ones by their own _rpcObj_ line.
    // Channels belong to the peer named last before them. The name may come under _rnn_ or _nn_,
    // so both are used.
    const std::string reply =
        "_response_ begin kavstat x\n_kavstat::x _rc_ 0 _cl_ c1 _rnn_ p1\n" +
        channel("AG_STAT_RPC_LATENCY_TCP", "_av_ 0.002 _cnt_ 7") + peer("_cl_ c1 _nn_ p2") +
        channel("AG_STAT_RPC_LATENCY_VERBS", "_min_ 0.003") + channel("AG_STAT_RPC_LATENCY_MIXED", "_cnt_ 9") +
        channel("AG_STAT_RPC_LATENCY_TCP", "_max_ 0.004") + peer("_cl_ c1 _rnn_ p1") + "_response_ end\n";
    const dataSet_t* set = poll(reply);
    // p1 appears twice and is not merged: each naming line opens a record of its own.
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_EQ(fieldAt(peerAt(set, 0), 164, 64), padded("p1", 64));
    EXPECT_EQ(be64At(peerAt(set, 0), 240), 2000u);
    EXPECT_EQ(be64At(peerAt(set, 0), 240 + 24), 7u);
    EXPECT_EQ(be64At(peerAt(set, 0), 272 + 8), 0u);  // the next peer's verbs value is not this one's
    EXPECT_EQ(fieldAt(peerAt(set, 1), 164, 64), padded("p2", 64));
    EXPECT_EQ(be64At(peerAt(set, 1), 272 + 8), 3000u);
    EXPECT_EQ(be64At(peerAt(set, 1), 304 + 24), 9u);
    // TCP latency comes last under p2 but still lands in the first block, so the channel name
    // picks the block and not the position.
    EXPECT_EQ(be64At(peerAt(set, 1), 240 + 16), 4000u);

    const uint32_t want = testsupport::keyChain64({"c1", "p1"});
    EXPECT_EQ(keyAt(peerAt(set, 0), 228).metricClusterID, want);
    // The second p1 has the same cluster and peer, hence the same hash; it is raised by one to
    // keep the keys distinct, and the collision is logged once.
    EXPECT_EQ(keyAt(peerAt(set, 2), 228).metricClusterID, want + 1);
    EXPECT_EQ(keyAt(peerAt(set, 2), 228).sensorID, 38);
    EXPECT_EQ(log->count(LogNameSpace::esError, "Hash collision in sensor VeskRPCSPeer while computing metric key for: p1"),
              1u);
}

TEST_F(CounterSensorTest, RpcsPeerStopsAfterThePeerOfAnUnknownChannel) {
    makeAndInit("VeskRPCSPeer");
    // AG_STAT_SEND_TIME_TCP is a channel VeskRPCS knows, but this sensor does not take it. Reading
    // ends there, so p9 gets no record, while p1 is still sent with the latency read before.
    const std::string reply = "_response_ begin kavstat x\n_kavstat::x _rc_ 0 _cl_ c1 _rnn_ p1\n" +
                              channel("AG_STAT_RPC_LATENCY_TCP") + channel("AG_STAT_SEND_TIME_TCP") +
                              peer("_cl_ c2 _rnn_ p9") + "_response_ end\n";
    const dataSet_t* set = poll(reply);
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(be64At(peerAt(set, 0), 240 + 24), 40u);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Unknown record 'AG_STAT_SEND_TIME_TCP' in kavstat output in sensor VeskRPCSPeer"),
              1u);
}

TEST_F(CounterSensorTest, RpcsPeerWithoutNamesIsSentUnderUnknownCluster) {
    makeAndInit("VeskRPCSPeer");
    // Missing names do not cost the record. The cluster gets a substitute text, the peer name gets
    // none, and the expected key is hashed from the cluster alone.
    const dataSet_t* set = poll(replyWithLines(""));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(set->data, 100, 64), padded("unknown_cluster", 64));
    EXPECT_EQ(fieldAt(set->data, 164, 64), padded("", 64));
    EXPECT_EQ(keyAt(set->data, 228).metricClusterID, testsupport::keyChain64({"unknown_cluster"}));
    EXPECT_EQ(log->count(LogNameSpace::esError, "Could not extract peer name using _nn_ in sensor VeskRPCSPeer"), 1u);
}

TEST_F(CounterSensorTest, RpcsPeerKeepsItsArrayWhileThePeerCountStays) {
    makeAndInit("VeskRPCSPeer");
    auto peers = [](int n) {
        std::string lines;
        // Starts at 1 because p0 is already named on the return code line, so the reply holds n
        // peers in all.
        for (int i = 1; i < n; ++i) lines += peer("_cl_ c _rnn_ p" + std::to_string(i));
        return replyWithLines(lines, "_rc_ 0 _cl_ c _rnn_ p0");
    };
    const void* first = poll(peers(3))->data;
    const dataSet_t* second = poll(peers(3));
    EXPECT_EQ(second->data, first);
    // After the count grows, only the number of records and the last peer are checked; whether the
    // array has moved is left open.
    const dataSet_t* third = poll(peers(5));
    EXPECT_EQ(third->numSets, 5u);
    EXPECT_EQ(fieldAt(peerAt(third, 4), 164, 64), padded("p4", 64));
}

}  // namespace
