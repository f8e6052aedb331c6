// Hits and misses of the data cache and the stat cache of this node.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
// All four are running totals, so a hit rate for a period has to come from the differences between
// two polls.
constexpr CounterRow kWubrRows[] = {
    // metric name          element type        semantic              source
    {"vesk_wubr_dataHit",   13540, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_dch_"}},
    {"vesk_wubr_dataMiss",  13541, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_dcm_"}},
    {"vesk_wubr_statHit",   13542, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_sch_"}},
    {"vesk_wubr_statMiss",  13543, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_scm_"}},
};
constexpr CounterTable kWubr{kWubrRows};
static_assert(uniqueElements(kWubr) && knownTypes(kWubr), "VeskWUBR table");
// Four 32-bit counters take 16 bytes, which leaves 112 of the 128 for the head.
static_assert(recordSize(kWubr) == 128, "VeskWUBR record layout changed");

}  // namespace

// Supplies only the ID, the request and the table; the polling and the filling of the record are
// inherited from NodeCounterSensor.
class SensorVeskCacheStat : public NodeCounterSensor {
public:
    SensorVeskCacheStat() : NodeCounterSensor(SensorID::VeskWUBR, "kavstat wubr", kWubr) {}
    static AbstractSensor* generate() { return new SensorVeskCacheStat(); }
};

static RegisterSensorGenerator<SensorVeskCacheStat> registerSensorVeskCacheStat(SensorID::VeskWUBR,
                                                                                SensorVeskCacheStat::generate);
