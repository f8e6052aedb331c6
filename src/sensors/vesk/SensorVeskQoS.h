#ifndef KELVO_SENSORS_VESK_SENSORVESKQOS_H
#define KELVO_SENSORS_VESK_SENSORVESKQOS_H

// Quality-of-service figures of the file systems whose QoS this node
// manages: one cluster-level record per file system, pool, class and fileset.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/CommandRowValues.h"
#include "sensors/RecordArray.h"
#include "sensors/SourceLadder.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/KavDFHandle.h"

class SensorVeskQoS : public AbstractSensor {
public:
    using Lines = KavDFHandle::Lines;
    using RandomFn = std::function<int()>;
    using SecondsFn = std::function<int64_t()>;

    SensorVeskQoS();
    static AbstractSensor* generate() { return new SensorVeskQoS(); }

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return commands.available() ? 0 : -1; }
    int32_t shutdown() override;

    // Tests only, before init: the command replies, the random draw of the
    // refresh offset, and the monotonic clock in seconds.
    void setCommandSource(KavDFHandle::Source replies) { commands.inject(std::move(replies)); }
    void setRandom(RandomFn fn) { random = std::move(fn); }
    void setClock(SecondsFn fn);

private:
    // The poll after the cluster name: false when it failed (the ladder told).
    bool pollRecords();
    bool readNodeData();
    void refreshFsList(int64_t now);
    void queryStats(const std::string& fs, uint32_t seconds, std::vector<VeskCapParser::Record>& allResults);

    RecordArray<unsigned char> records;  // reallocated only when the row count changes
    dataSet_t metricDataSet;
    KavDFHandle commands;
    SourceLadder ladder{sourceOK, sourcePrevOK};
    VeskCapParser veskCapParser;
    std::string veskClusterName;
    std::vector<std::string> veskNodeData;
    std::vector<std::string> qosFsNames;
    // File systems whose last statistics reply failed: each outage is logged once.
    std::set<std::string> failingStats;
    RandomFn random;
    SecondsFn clock;
    int64_t lastUpdate;
    int64_t randomOffset = 0;
};

#endif
