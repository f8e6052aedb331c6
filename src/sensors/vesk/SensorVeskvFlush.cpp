// Flush statistics of this node: six 32-bit levels and counts, then four
// 16-bit thread counts.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

// Reports ten flush figures from the reply to `kavstat vflush_stat`, all read from the reply's
// main part. The table mixes two widths, so a row's type matters as much as its key. The
// constructor passes command and table to NodeCounterSensor, and the static object at the end
// registers the generate function under SensorID::VeskvFLUSH.
constexpr ReplyPart M = ReplyPart::Main;
// The ids have gaps (13484 is followed by 13488, then 13490), so an id cannot be worked out from a
// row's position.
constexpr CounterRow kvFlushRows[] = {
    // metric name                          element type        semantic              source
    {"vesk_vflush_dirtyTracks",            13480, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ndt_"}},
    {"vesk_vflush_globalDirtyBufs",        13481, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ngdb_"}},
    {"vesk_vflush_FWLogMB",                13482, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nfwlmb_"}},
    {"vesk_vflush_flushInProgressTracks",  13483, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nfipt_"}},
    {"vesk_vflush_FWWrapThreads",          13484, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nfwwt_"}},
    {"vesk_vflush_forceFlushTriggerCount", 13488, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ahwm_"}},
    {"vesk_vflush_allocThreads",           13490, DT_UINT_16, SEMTYPE_TOTALCOUNTER, {M, "_nalth_"}},
    {"vesk_vflush_asleepThreads",          13491, DT_UINT_16, SEMTYPE_TOTALCOUNTER, {M, "_nasth_"}},
    {"vesk_vflush_signaledThreads",        13492, DT_UINT_16, SEMTYPE_TOTALCOUNTER, {M, "_nsigth_"}},
    {"vesk_vflush_targetThreads",          13493, DT_UINT_16, SEMTYPE_TOTALCOUNTER, {M, "_ntgtth_"}},
};
constexpr CounterTable kvFlush{kvFlushRows};
static_assert(uniqueElements(kvFlush) && knownTypes(kvFlush), "VeskvFLUSH table");
// Six 4-byte values and four 2-byte ones make 24 + 8 = 32 bytes, which leaves 112 of the 144 for
// the rest of the record.
static_assert(recordSize(kvFlush) == 144, "VeskvFLUSH record layout changed");

}  // namespace

class SensorVeskvFlush : public NodeCounterSensor {
public:
    SensorVeskvFlush() : NodeCounterSensor(SensorID::VeskvFLUSH, "kavstat vflush_stat", kvFlush) {}
    static AbstractSensor* generate() { return new SensorVeskvFlush(); }
};

static RegisterSensorGenerator<SensorVeskvFlush> registerSensorVeskvFlush(SensorID::VeskvFLUSH,
                                                                          SensorVeskvFlush::generate);
