#ifndef KELVO_SENSORS_VESK_VESKCOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_VESKCOUNTERSENSOR_H

// What every counter sensor shares: the client reference taken in init and
// given back in shutdown, its status and the test seam; the node identity;
// the verdict on a reply with the common failure texts; and a monotonic
// clock for timing polls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/RecordLayout.h"
#include "sensors/SourceLadder.h"
#include "sensors/vesk/CounterClient.h"
#include "sensors/vesk/CounterQuery.h"

class VeskCounterSensor : public AbstractSensor, public UsesCounterClient {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ~VeskCounterSensor() override;

    // Node name and id for the records, and the counter-tool client; -1 without one.
    int32_t init() override;
    int32_t getStatus() const override { return counters.isHeld() ? 0 : -1; }
    // Gives the client back.
    int32_t shutdown() override;

    void setConnector(std::unique_ptr<KavstatConnector> replacement) override {
        counters.setConnector(std::move(replacement));
    }
    // Replaces the clock that times polls (tests).
    void setClock(Clock replacement) { clock = std::move(replacement); }
    const std::string& getRequest() const { return request; }

protected:
    // rows: the whole metric table; rowsPerSensor: row counts per virtual
    // sensor; request: the query of pollCounters (empty for a sensor that
    // sends its own queries).
    VeskCounterSensor(SensorID::SensorID sid, const char* request, const std::vector<MetricsMetadata>& rows,
                      const std::vector<uint32_t>& rowsPerSensor);
    VeskCounterSensor(SensorID::SensorID sid, const char* request, const MetricTables& tables)
        : VeskCounterSensor(sid, request, tables.rows, tables.setSizes) {}

    CounterPoll query() { return query(request); }
    // A query of the sensor's own, within the sensor's record limit.
    CounterPoll query(const std::string& ownRequest) { return counters.query(ownRequest, *log, recordLimit); }
    // A failed poll's reason in the common texts, once per outage.
    void reportFailure(const CounterPoll& poll, SourceLadder& ladder) { judgeCounterPoll(poll, ladder, *log); }
    // Queries and judges the reply with the common texts: true for a good
    // reply (the source counts as good from here on), false after the
    // failure was reported.
    bool pollCounters(CounterPoll& poll, SourceLadder& ladder) {
        poll = query();
        return judgeCounterPoll(poll, ladder, *log);
    }
    std::chrono::steady_clock::time_point now() const { return clock(); }
    // Warns when a poll took more than 100 whole milliseconds; who names the
    // sensor family in the message.
    void warnIfSlow(std::chrono::steady_clock::time_point start, const char* who);

    Logger& logger() const { return *log; }

    CounterClient counters;
    char nodeName[MAX_NODE_NAME_LEN] = {};
    uint32_t nodeID = 0;

private:
    const std::string request;
    // The most records a poll takes: by the longest record of its virtual sensors.
    const std::size_t recordLimit;
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

#endif
