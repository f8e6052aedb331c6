// Virtual-disk I/O counters of this node, each carried in 32 bits.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

// Reports twelve counters from the reply to `kavstat vios` as 32-bit values. Each table row ties a
// metric name and element id to a key in the reply's main part. The class only passes the sensor
// id, the command and this table to NodeCounterSensor, and the static object at the end registers
// its generate function with the factory.
constexpr ReplyPart M = ReplyPart::Main;
constexpr CounterRow kVioRows[] = {
    // metric name               element type        semantic              source
    {"vesk_vio_readOps",         13600, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_r_"}},
    {"vesk_vio_shortWriteOps",   13601, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_sw_"}},
    {"vesk_vio_medWriteOps",     13602, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_mw_"}},
    {"vesk_vio_promFTWOps",      13603, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_pfw_"}},
    {"vesk_vio_FTWOps",          13604, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ftw_"}},
    {"vesk_vio_flushUpWrOps",    13605, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_fuw_"}},
    {"vesk_vio_flushPFTWOps",    13606, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_fpw_"}},
    {"vesk_vio_migratedOps",     13607, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_m_"}},
    {"vesk_vio_scrubOps",        13608, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_s_"}},
    {"vesk_vio_logWriteOps",     13609, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_l_"}},
    {"vesk_vio_RGDWriteOps",     13610, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_rgd_"}},
    {"vesk_vio_metaWriteOps",    13611, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_meta_"}},
};
constexpr CounterTable kVio{kVioRows};
static_assert(uniqueElements(kVio) && knownTypes(kVio), "VeskVIO table");
// Twelve values of 4 bytes take 48 of the 160 bytes, leaving 112 for the rest of the record.
// Adding or widening a row stops the build here; swapping two rows does not, as the size stays the
// same.
static_assert(recordSize(kVio) == 160, "VeskVIO record layout changed");

}  // namespace

class SensorVeskVIO : public NodeCounterSensor {
public:
    SensorVeskVIO() : NodeCounterSensor(SensorID::VeskVIO, "kavstat vios", kVio) {}
    static AbstractSensor* generate() { return new SensorVeskVIO(); }
};

static RegisterSensorGenerator<SensorVeskVIO> registerSensorVeskVIO(SensorID::VeskVIO, SensorVeskVIO::generate);
