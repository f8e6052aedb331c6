#ifndef KELVO_SENSORS_VESK_COUNTERCLIENT_H
#define KELVO_SENSORS_VESK_COUNTERCLIENT_H

// A counter sensor's hold on the counter-tool client: the reference taken in
// init and given back in shutdown, and one query per request. Tests replace
// the connector with one that answers from fixtures.

#include <memory>
#include <string>

#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/KavstatConnector.h"

class CounterClient {
public:
    CounterClient() : connector(makeSharedKavstatConnector()) {}

    // Only before acquire.
    void setConnector(std::unique_ptr<KavstatConnector> replacement) { connector = std::move(replacement); }
    bool acquire() {
        held = connector && connector->acquire();
        return held;
    }
    void release() {
        if (held) connector->release();
        held = false;
    }
    bool isHeld() const { return held; }
    CounterPoll query(const std::string& request, Logger& log, std::size_t recordLimit) {
        return queryCounters(held ? connector.get() : nullptr, request, log, recordLimit);
    }

private:
    std::unique_ptr<KavstatConnector> connector;
    bool held = false;
};

// A sensor whose way to the counter tool can be replaced (tests only).
class UsesCounterClient {
public:
    virtual ~UsesCounterClient() = default;
    virtual void setConnector(std::unique_ptr<KavstatConnector> replacement) = 0;
};

#endif
