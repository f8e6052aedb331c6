// Activity at each mounted file system's interface: bytes and the counts of
// open, close, read, write and directory-read calls and of inodes written.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr KeyField kFisKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
};
constexpr CounterRow kFisRows[] = {
    // metric name              element type        semantic              source
    {"vesk_fis_disks",          13530,  DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_d_"}},
    {"vesk_fis_bytes_read",     13531,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_br_"}},
    {"vesk_fis_bytes_written",  13532,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_bw_"}},
    {"vesk_fis_open_calls",     13533,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_oc_"}},
    {"vesk_fis_close_calls",    13534,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_cc_"}},
    {"vesk_fis_read_calls",     13535,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_rdc_"}},
    {"vesk_fis_write_calls",    13536,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_wc_"}},
    {"vesk_fis_readdir_calls",  13537,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_dir_"}},
    {"vesk_fis_inodes_written", 13538,  DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_iu_"}},
};
constexpr KeyedLayout kFis{kFisKeys, CounterTable{kFisRows}};
static_assert(validLayout(kFis), "VeskFilesystemAPI table");
static_assert(recordSize(kFis) == 288 && valuesOffset(kFis) == 240, "VeskFilesystemAPI record layout changed");

}  // namespace

class SensorVeskFilesystemAPI : public KeyedCounterSensor {
public:
    SensorVeskFilesystemAPI() : KeyedCounterSensor(SensorID::VeskFIS, "kavstat fis", kFis) {}
    static AbstractSensor* generate() { return new SensorVeskFilesystemAPI(); }
};

static RegisterSensorGenerator<SensorVeskFilesystemAPI> registerSensorVeskFilesystemAPI(
    SensorID::VeskFIS, SensorVeskFilesystemAPI::generate);
