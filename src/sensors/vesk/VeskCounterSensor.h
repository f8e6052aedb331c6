#ifndef KELVO_SENSORS_VESK_VESKCOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_VESKCOUNTERSENSOR_H

// What every multi-record counter sensor shares: the node identity, the way
// to the counter tool (replaceable by tests), the verdict on a reply with the
// common failure texts, and a monotonic clock for timing polls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/SourceLadder.h"
#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/CounterSensor.h"

class VeskCounterSensor : public CounterSensor {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ~VeskCounterSensor() override;

    // Node name and id for the records, and the counter-tool client; -1 without one.
    int32_t init() override;

    // Replaces the clock that times polls (tests).
    void setClock(Clock replacement) { clock = std::move(replacement); }
    const std::string& getRequest() const { return request; }

protected:
    // rows: the whole metric table; rowsPerSensor: row counts per virtual sensor.
    VeskCounterSensor(SensorID::SensorID sid, const char* request, const std::vector<MetricsMetadata>& rows,
                      const std::vector<uint32_t>& rowsPerSensor);

    CounterPoll query() { return counters.query(request, *log); }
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

    char nodeName[MAX_NODE_NAME_LEN] = {};
    uint32_t nodeID = 0;

private:
    const std::string request;
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

#endif
