// Wide-area caching totals of the node: one record.
#include <cstring>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/QvrRecords.h"

namespace {

constexpr QvrNames kQvrNames = qvrNames("vesk_qvr_");
constexpr QvrRows kQvrRows = qvrRows(kQvrNames, 0);
constexpr CounterTable kQvr{kQvrRows.rows};
static_assert(uniqueElements(kQvr) && knownTypes(kQvr), "VeskQVR table");
static_assert(recordSize(kQvr) == 1208, "VeskQVR record layout changed");

}  // namespace

class SensorVeskQVR : public NodeCounterSensor {
public:
    SensorVeskQVR() : NodeCounterSensor(SensorID::VeskQVR, "kavstat qvr", kQvr, "SensorVeskQVR*") {}
    static AbstractSensor* generate() { return new SensorVeskQVR(); }

protected:
    // The node has one record: of a reply of several records, the last one's
    // values stand alone (each record is read, as it always was).
    void fillValues(const RecordList_t& records, unsigned char* values) override {
        for (const KavstatRecord& reply : records) {
            std::memset(values, 0, valuesSize(kQvr));
            fillCounterValues(kQvr, reply, values, logger());
            fillQvrOperations(reply, values + qvrOperationsOffset(), logger());
        }
    }
};

static RegisterSensorGenerator<SensorVeskQVR> registerSensorVeskQVR(SensorID::VeskQVR, SensorVeskQVR::generate);
