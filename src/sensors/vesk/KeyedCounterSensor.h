#ifndef KELVO_SENSORS_VESK_KEYEDCOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_KEYEDCOUNTERSENSOR_H

// A counter sensor that is a keyed layout: one record per reply record, its
// key strings from the record's main part, the cluster id chained over them
// and raised on a collision, then the values of the layout's counter table.
// A sensor that keys its records otherwise overrides fillKeys; one with
// values no row can read overrides fillExtraValues; one whose records take
// values from the reply records that follow their own overrides
// fillFromFollowers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "sensors/RecordArray.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/VeskCounterSensor.h"

class KeyedCounterSensor : public VeskCounterSensor {
public:
    ~KeyedCounterSensor() override;

    // One poll (pollSets); never null. numSets: the records filled (by default
    // the reply's record count), 0 after a failure.
    const dataSet_t* getMetricData() override;
    // Gives the client back and frees the records.
    int32_t shutdown() override;

protected:
    // How a poll is reported. Common: the counter sensors' usual failure
    // texts, and the source is good as soon as the reply is. PerDisk: the
    // failure texts name the request, the source is good only once every
    // record was keyed, and a good poll slower than 100 ms is warned about.
    // Caching: the common texts, and every poll slower than 100 ms, failed
    // ones too, is warned about.
    enum class PollReport { Common, PerDisk, Caching };
    // What fillKeys makes of a reply record.
    enum class KeyVerdict { Keep, DropPoll };

    KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout,
                       PollReport report = PollReport::Common);
    // With further virtual sensors after the layout's (rows, and rows per
    // sensor), whose data sets the subclass adds.
    KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout, PollReport report,
                       const std::vector<MetricsMetadata>& moreRows, const std::vector<uint32_t>& moreRowsPerSensor);

    // Writes the key fields and the metric key of record (zero but for the
    // node and sensor names). By default: the layout's reply keys, chained.
    virtual KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record);
    // Values that no table row can read (a block of them); record is zeroed
    // and its rows filled when this runs.
    virtual void fillExtraValues(const KavstatRecord& reply, unsigned char* record) {}
    // Values of record from the reply records after its own, from next on;
    // returns where the next record's reply is, at least next (replies.size():
    // no further records this poll). By default none: next.
    virtual std::size_t fillFromFollowers(const RecordList_t& replies, std::size_t next, unsigned char* record) {
        return next;
    }

    // The data sets of one poll, inside getMetricData: by default the keyed
    // records' (pollKeyedRecords). A sensor that adds sets of its own polls
    // the keyed records first and claims the ids of its records in the same
    // poll (claimClusterID), so that they share its collision lines.
    virtual const dataSet_t* pollSets() { return pollKeyedRecords(); }
    const dataSet_t* pollKeyedRecords();

    // The cluster id for chain, raised past the ids of this poll, into the
    // metric key; each raise logs the collision with keys (null: the key
    // fields' texts).
    void putClusterID(unsigned char* record, const KeyChain& chain, const std::string* keys = nullptr);
    // id raised past the ids of this poll; keyText() names the keys of a
    // raise that gets a line of its own.
    template <class KeyText>
    uint32_t claimClusterID(uint32_t id, KeyText keyText, const CollisionKind& kind = {}) {
        return collisions->claim(claims, id, keyText, kind);
    }
    // The layout's reply keys, chained; then each of the first named key
    // fields that is empty reads "unknown" (its hash stays as it was).
    KeyChain fillReplyKeysOrUnknown(const KavstatRecord& reply, unsigned char* record, std::size_t named);
    char* keyField(unsigned char* record, std::size_t key) {
        return reinterpret_cast<char*>(record + keyOffset(layout, key));
    }

    const KeyedLayout layout;

private:
    static std::vector<MetricsMetadata> joinRows(const KeyedLayout& layout, const std::vector<MetricsMetadata>& more);
    static std::vector<uint32_t> joinCounts(const KeyedLayout& layout, const std::vector<uint32_t>& more);
    void pollRecords(SourceLadder& ladder, std::chrono::steady_clock::time_point start);
    bool judge(const CounterPoll& poll, SourceLadder& ladder);
    void reportNamedFailure(const CounterPoll& poll, SourceLadder& ladder);
    KeyVerdict fillRecord(const KavstatRecord& reply, unsigned char* record);

    const PollReport report;
    RecordArray<unsigned char> records;  // recordSize(layout) bytes per record
    dataSet_t dataSet;
    ClusterKeySet claims;
    std::optional<CollisionLog> collisions;  // this poll's, while getMetricData runs
};

#endif
