// I/O-context counters of this node: per context kind how much was read and
// written, both from the kind's one reply key. A kind that a good reply lacks
// is not reported by this tool, and is dropped for the sensor's life instead
// of being looked up on every poll.
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

constexpr ReplyPart B = ReplyPart::Block;
// The 28 rows form fourteen pairs, read before written. Both rows of a pair name the same source,
// so only the metric name, the element number and the position tell them apart. Position also
// decides the bytes: row n lies 4 * n bytes into the values. The "_vdisk_" pair, for example, is
// kind 11 counted from zero, which makes it rows 22 and 23 and bytes 88 to 95. Keep the two rows
// of a kind next to each other when adding one.
constexpr CounterRow kIocRows[] = {
    // metric name             element type        semantic              source
    {"vesk_ioc_unknownR",       13420, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_other_"}},
    {"vesk_ioc_unknownW",       13421, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_other_"}},
    {"vesk_ioc_MBHandlerR",     13422, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_mb_"}},
    {"vesk_ioc_MBHandlerW",     13423, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_mb_"}},
    {"vesk_ioc_stealR",         13424, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_steal_"}},
    {"vesk_ioc_stealW",         13425, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_steal_"}},
    {"vesk_ioc_cleanerR",       13426, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_cleaner_"}},
    {"vesk_ioc_cleanerW",       13427, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_cleaner_"}},
    {"vesk_ioc_syncR",          13428, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_sync_"}},
    {"vesk_ioc_syncW",          13429, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_sync_"}},
    {"vesk_ioc_logWrapR",       13430, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logwrap_"}},
    {"vesk_ioc_logWrapW",       13431, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logwrap_"}},
    {"vesk_ioc_revokeR",        13432, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_revoke_"}},
    {"vesk_ioc_revokeW",        13433, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_revoke_"}},
    {"vesk_ioc_prefetchR",      13434, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_prefetch_"}},
    {"vesk_ioc_prefetchW",      13435, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_prefetch_"}},
    {"vesk_ioc_logDataR",       13436, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logdata_"}},
    {"vesk_ioc_logDataW",       13437, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logdata_"}},
    {"vesk_ioc_tarqWorkerR",    13438, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_tarqworker_"}},
    {"vesk_ioc_tarqWorkerW",    13439, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_tarqworker_"}},
    {"vesk_ioc_tarqLocalR",     13440, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_tarqlocal_"}},
    {"vesk_ioc_tarqLocalW",     13441, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_tarqlocal_"}},
    {"vesk_ioc_vDiskR",         13442, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_vdisk_"}},
    {"vesk_ioc_vDiskW",         13443, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_vdisk_"}},
    {"vesk_ioc_pDiskR",         13444, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_pdisk_"}},
    {"vesk_ioc_pDiskW",         13445, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_pdisk_"}},
    {"vesk_ioc_logTipR",        13446, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logtip_"}},
    {"vesk_ioc_logTipW",        13447, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {B, "_logtip_"}},
};
constexpr CounterTable kIoc{kIocRows};
static_assert(uniqueElements(kIoc) && knownTypes(kIoc) && readableBlocks(kIoc), "VeskIOC table");
// The 28 values of 4 bytes take 112 bytes and the node head takes the other 112. One more kind
// adds 8 bytes, so the build stops until 224 is changed to 232 here.
static_assert(recordSize(kIoc) == 224, "VeskIOC record layout changed");

}  // namespace

class SensorVeskIOContext : public NodeCounterSensor {
public:
    // The base class is constructed before the member, so keyBlocks() already knows the table when
    // it gives the number of flags. Every kind starts enabled, and a newly generated sensor
    // therefore asks for all of them again.
    SensorVeskIOContext()
        : NodeCounterSensor(SensorID::VeskIOC, "kavstat iocs", kIoc), enabled(keyBlocks().size(), true) {}
    static AbstractSensor* generate() { return new SensorVeskIOContext(); }

protected:
    // Only the first record of the reply is read, so the list must not be empty. The result of
    // each fill becomes the flag for the next poll: if "_vdisk_" is not found, enabled[11] turns
    // false and the loop passes over that kind from then on. Nothing here sets a flag back to
    // true, so this must run on good replies only; one bad reply would otherwise switch kinds off
    // for good.
    void fillValues(const RecordList_t& records, unsigned char* values) override {
        for (std::size_t kind = 0; kind < enabled.size(); ++kind)
            if (enabled[kind]) enabled[kind] = keyBlocks().fill(kind, records.front(), values, logger());
    }

private:
    std::vector<bool> enabled;  // per kind, in table order
};

static RegisterSensorGenerator<SensorVeskIOContext> registerSensorVeskIOContext(SensorID::VeskIOC,
                                                                                SensorVeskIOContext::generate);
