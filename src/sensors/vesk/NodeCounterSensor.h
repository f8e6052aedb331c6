#ifndef KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H

// A node counter sensor that is nothing but its table: every value is one
// key of the reply's first record.

#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/SensorVeskNodeBase.h"

class NodeCounterSensor : public SensorVeskNodeBase {
protected:
    NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table)
        : SensorVeskNodeBase(sid, request, metricRows(table)), table(table) {}

    void fillInMetrics(const RecordList_t* records) override {
        fillCounterRows(table, records->front(), recordBytes(), logger());
    }

private:
    const CounterTable table;
};

#endif
