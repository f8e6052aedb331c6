#ifndef KELVO_SENSORS_VESK_COUNTERSENSOR_H
#define KELVO_SENSORS_VESK_COUNTERSENSOR_H

// A counter sensor that reads its replies itself: the client reference taken
// in init and given back in shutdown, its status, and the test seam.

#include "sensors/AbstractSensor.h"
#include "sensors/vesk/CounterClient.h"

class CounterSensor : public AbstractSensor, public UsesCounterClient {
public:
    void setConnector(std::unique_ptr<KavstatConnector> replacement) override {
        counters.setConnector(std::move(replacement));
    }
    int32_t getStatus() const override { return counters.isHeld() ? 0 : -1; }
    int32_t shutdown() override {
        counters.release();
        return 0;
    }

protected:
    using AbstractSensor::AbstractSensor;

    CounterClient counters;
};

#endif
