#ifndef KELVO_SENSORS_VESK_QVRKEYEDSENSOR_H
#define KELVO_SENSORS_VESK_QVRKEYEDSENSOR_H

// A wide-area caching sensor with one record per file system (and fileset):
// the layout's key strings, each reading "unknown" when missing or empty,
// then the caching values of QvrRecords.h. Every poll is timed.

#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/QvrRecords.h"

class QvrKeyedSensor final : public KeyedCounterSensor {
public:
    QvrKeyedSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout)
        : KeyedCounterSensor(sid, request, layout, PollReport::Caching) {}

protected:
    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override {
        putClusterID(record, fillReplyKeysOrUnknown(reply, record, layout.keyCount));
        return KeyVerdict::Keep;
    }
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        fillQvrOperations(reply, record + valuesOffset(layout) + qvrOperationsOffset(), logger());
    }
};

#endif
