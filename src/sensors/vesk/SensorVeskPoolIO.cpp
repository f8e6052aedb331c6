// Bytes read from and written to each storage pool of each file system this
// node has done I/O to, one record per pool.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr KeyField kPoolKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
    {"vesk_diskpool_name",  13006,  64,   "_pl_"},
};
constexpr CounterRow kPoolRows[] = {
    // metric name          element type        semantic              source
    {"vesk_pool_bytes_rd",  13390,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_br_"}},
    {"vesk_pool_bytes_wr",  13391,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_bw_"}},
};
constexpr KeyedLayout kPool{kPoolKeys, CounterTable{kPoolRows}};
static_assert(validLayout(kPool), "VeskPoolIO table");
static_assert(recordSize(kPool) == 320 && valuesOffset(kPool) == 304, "VeskPoolIO record layout changed");

}  // namespace

class SensorVeskPoolIO : public KeyedCounterSensor {
public:
    SensorVeskPoolIO() : KeyedCounterSensor(SensorID::VeskPoolIO, "kavstat plios", kPool) {}
    static AbstractSensor* generate() { return new SensorVeskPoolIO(); }
};

static RegisterSensorGenerator<SensorVeskPoolIO> registerSensorVeskPoolIO(SensorID::VeskPoolIO,
                                                                          SensorVeskPoolIO::generate);
