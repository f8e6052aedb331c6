// File-system API statistics of this node: bytes read and written, and the
// counts of the main calls.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
// The reply keys are the ones the per-file-system sensor reads from "kavstat fis", but here one
// record stands for the whole node, so there are no name keys and no disk count. The two 8-byte
// values come first, which leaves the six 4-byte counts at 16 to 39 bytes into the values without
// gaps.
constexpr CounterRow kIsRows[] = {
    // metric name              element type        semantic              source
    {"vesk_is_bytes_read",      13520, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_br_"}},
    {"vesk_is_bytes_written",   13521, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_bw_"}},
    {"vesk_is_open_calls",      13522, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_oc_"}},
    {"vesk_is_close_calls",     13523, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_cc_"}},
    {"vesk_is_read_calls",      13524, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_rdc_"}},
    {"vesk_is_write_calls",     13525, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_wc_"}},
    {"vesk_is_readDir_calls",   13526, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_dir_"}},
    {"vesk_is_inodes_written",  13527, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_iu_"}},
};
constexpr CounterTable kIs{kIsRows};
static_assert(uniqueElements(kIs) && knownTypes(kIs), "VeskNodeAPI table");
// Two values of 8 bytes and six of 4 make 40, and the 112-byte head brings the record to 152.
// Widening one call count to 64 bits would change this to 156 and stop the build.
static_assert(recordSize(kIs) == 152, "VeskNodeAPI record layout changed");

}  // namespace

class SensorVeskNodeStatAPI : public NodeCounterSensor {
public:
    SensorVeskNodeStatAPI() : NodeCounterSensor(SensorID::VeskIS, "kavstat is", kIs) {}
    static AbstractSensor* generate() { return new SensorVeskNodeStatAPI(); }
};

static RegisterSensorGenerator<SensorVeskNodeStatAPI> registerSensorVeskNodeStatAPI(SensorID::VeskIS,
                                                                                    SensorVeskNodeStatAPI::generate);
