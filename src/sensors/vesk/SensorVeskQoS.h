#ifndef KELVO_SENSORS_VESK_SENSORVESKQOS_H
#define KELVO_SENSORS_VESK_SENSORVESKQOS_H

// Quality-of-service figures of the file systems whose QoS this node
// manages: one cluster-level record per file system, pool, class and fileset.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/VeskCapParser.h"

class ClusterKeySet;

class SensorVeskQoS : public AbstractSensor {
public:
    using Lines = std::vector<std::string>;
    // The way to the disk-free command proxy (the shared client in the daemon).
    class CommandSource {
    public:
        virtual ~CommandSource() = default;
        virtual bool acquire() = 0;
        virtual std::unique_ptr<Lines> executeCmd(const std::string& request) = 0;
        virtual void release() = 0;
    };
    using RandomFn = std::function<int()>;
    using SecondsFn = std::function<int64_t()>;

    struct VeskQoSData {
        char veskClusterName[64];
        char sensorName[MAX_SENSOR_NAME_LEN];
        char veskFSName[64];
        char veskPoolName[64];
        char veskQoSClassName[64];
        char veskFilesetName[64];
        MetricKey metricKey;
        uint64_t values[8];  // big-endian, in the order of the value columns
    };

    SensorVeskQoS();
    static AbstractSensor* generate() { return new SensorVeskQoS(); }

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return haveStub ? 0 : -1; }
    int32_t shutdown() override;

    // Tests only, before init: the command proxy, the random draw of the
    // refresh offset, and the monotonic clock in seconds.
    void setCommandSource(std::unique_ptr<CommandSource> replacement) { commands = std::move(replacement); }
    void setRandom(RandomFn fn) { random = std::move(fn); }
    void setClock(SecondsFn fn);

private:
    bool readNodeData();
    void refreshFsList(int64_t now);
    void queryStats(const std::string& fs, uint32_t seconds, std::vector<VeskCapParser::Record>& allResults);
    bool fillRecord(const VeskCapParser::Record& row, VeskQoSData& rec, ClusterKeySet& keys);
    void failQuietly(const char* text, bool debug);

    std::vector<VeskQoSData> qosMetricData;  // reallocated only when the row count changes
    dataSet_t metricDataSet;
    std::unique_ptr<CommandSource> commands;
    bool haveStub = false;
    VeskCapParser veskCapParser;
    std::string veskClusterName;
    std::vector<std::string> veskNodeData;
    std::vector<std::string> qosFsNames;
    RandomFn random;
    SecondsFn clock;
    int64_t lastUpdate;
    int64_t randomOffset = 0;
};

#endif
