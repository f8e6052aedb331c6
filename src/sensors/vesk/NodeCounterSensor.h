#ifndef KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H

// A counter sensor whose records are keyed by the node alone: one fixed query
// per poll, the verdict on the reply with the common failure texts, then the
// node head and the values. By default there is one record, its values the
// table's rows read from the reply's first record, Block rows through
// keyBlocks(); a sensor with a rule of its own about them overrides
// fillValues, one with a record per virtual sensor fillSets.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/VeskCounterSensor.h"

class NodeCounterSensor : public VeskCounterSensor {
public:
    ~NodeCounterSensor() override;

    // Writes the record head and takes the counter-tool client; -1 without one.
    int32_t init() override;
    // One poll; never null. numSets 0: nothing to send this time.
    const dataSet_t* getMetricData() override;

protected:
    // slowPoll: names the sensor family in the warning about a poll, failed
    // ones too, slower than 100 ms; null: polls are not timed.
    NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table,
                      const char* slowPoll = nullptr);
    // A record per virtual sensor, each the node head and one table's values
    // (tables in set order); the sensor writes them in fillSets.
    NodeCounterSensor(SensorID::SensorID sid, const char* request, std::initializer_list<CounterTable> sets);

    // Writes the values of a good reply (at least one record) at values, the
    // zeroed part after the head; keeps no pointer into the reply.
    virtual void fillValues(const RecordList_t& records, unsigned char* values);
    const KeyBlocks& keyBlocks() const { return blocks; }
    // Writes the values of every set's record for a good reply, each at
    // valuesOf(set) and zeroed, and says per set whether its record is sent.
    // By default: the one record by fillValues, sent.
    virtual std::vector<bool> fillSets(const RecordList_t& records);
    unsigned char* valuesOf(std::size_t set) { return setRecords[set].data() + sizeof(VeskNodeHdr); }

private:
    NodeCounterSensor(SensorID::SensorID sid, const char* request, const MetricTables& tables,
                      const CounterTable& table, const char* slowPoll);

    const CounterTable table;
    const KeyBlocks blocks;
    const char* const slowPoll;
    std::vector<std::vector<unsigned char>> setRecords;  // one per set, never reallocated
    std::vector<dataSet_t> dataSets;
};

#endif
