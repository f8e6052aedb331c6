// Statistics of the file system's event producer on this node.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
// The averages and the maximum rate are quantities, to be read as they stand. The message, byte
// and event counts are running totals, which mean something for a period only as the difference
// between two polls.
constexpr CounterRow kEventProducerRows[] = {
    // metric name              element type        semantic              source
    {"vesk_ep_msg_sent",        14715, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_msgs_"}},
    {"vesk_ep_msg_failed",      14716, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_msgf_"}},
    {"vesk_ep_msgrate_avg",     14717, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_msgravg_"}},
    {"vesk_ep_msgrate_max",     14718, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_msgrmax_"}},
    {"vesk_ep_bytes_sent",      14719, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_bs_"}},
    {"vesk_ep_latency_avg",     14720, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_lavg_"}},
    {"vesk_ep_event_create",    14721, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_ecreate_"}},
    {"vesk_ep_event_open",      14722, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_eopen_"}},
    {"vesk_ep_event_close",     14723, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_eclose_"}},
    {"vesk_ep_event_rename",    14724, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_erename_"}},
    {"vesk_ep_event_unlink",    14725, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_eunlink_"}},
    {"vesk_ep_event_chxattr",   14726, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_echxattr_"}},
    {"vesk_ep_event_chacl",     14727, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_echacl_"}},
    {"vesk_ep_event_destroy",   14728, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_edestroy_"}},
    {"vesk_ep_event_rmdir",     14729, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_ermdir_"}},
    {"vesk_ep_event_chsattr",   14730, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_echsattr_"}},
};
constexpr CounterTable kEventProducer{kEventProducerRows};
// Checked while compiling, so a repeated entry or an unknown type in the table stops the build
// instead of showing up in a poll.
static_assert(uniqueElements(kEventProducer) && knownTypes(kEventProducer), "VeskEventProducer table");
// Sixteen 64-bit values take 128 bytes, which leaves 112 of the 240 for the head. One more row of
// this type would make 248 and fail here.
static_assert(recordSize(kEventProducer) == 240, "VeskEventProducer record layout changed");

}  // namespace

// Adds no state or polling code of its own: NodeCounterSensor gets the request and the table and
// does the rest.
class SensorVeskEventProducerStat : public NodeCounterSensor {
public:
    SensorVeskEventProducerStat()
        : NodeCounterSensor(SensorID::VeskEventProducer, "kavstat eps", kEventProducer) {}
    static AbstractSensor* generate() { return new SensorVeskEventProducerStat(); }
};

// Its constructor runs during static initialisation and registers generate under the ID that the
// sensor also passes to its base; the two must stay the same.
static RegisterSensorGenerator<SensorVeskEventProducerStat> registerSensorVeskEventProducer(
    SensorID::VeskEventProducer, SensorVeskEventProducerStat::generate);
