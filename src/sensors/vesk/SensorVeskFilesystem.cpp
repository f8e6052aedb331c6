// Disk I/O of each mounted file system: its disk count, then the sixteen
// per-disk values summed over the file system.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr KeyField kFsKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
};
constexpr CounterRow kFsLeadRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_fs_disks",               13330, DT_UINT_64,    SEMTYPE_QUANTITY,     {M, "_d_"}},
};
constexpr PerDiskNames kFsNames = perDiskNames("vesk_fs_");
constexpr PerDiskRows<1> kFsRows = perDiskRows(kFsLeadRows, kFsNames, 13333);
constexpr KeyedLayout kFs{kFsKeys, CounterTable{kFsRows.rows}};
// This has to equal the number of rows in kFsLeadRows, which the 1 in PerDiskRows<1> also states.
// A second lead row would turn both into 2.
constexpr std::size_t kFirstPerDiskRow = 1;
constexpr uint32_t kPerDiskOffset = rowOffset(kFs, kFirstPerDiskRow);
static_assert(validLayout(kFs), "VeskFilesystem table");
// The head takes 112 bytes, the two names 64 each and the disk count 8, so the per-disk values
// start at 112 + 64 + 64 + 8 = 248. Their 128 bytes bring the record to 376.
static_assert(recordSize(kFs) == 376 && kPerDiskOffset == 248, "VeskFilesystem record layout changed");
static_assert(recordSize(kFs) - kPerDiskOffset == kPerDiskValuesSize, "the per-disk values close the record");

}  // namespace

class SensorVeskFilesystem : public KeyedCounterSensor {
public:
    SensorVeskFilesystem() : KeyedCounterSensor(SensorID::VeskFilesystem, "kavstat fs", kFs) {}
    static AbstractSensor* generate() { return new SensorVeskFilesystem(); }

protected:
    // The pointer is to the start of the whole record, not to its values, because kPerDiskOffset
    // counts the head and both names. Passing a pointer to the values instead would shift the
    // block by 240 bytes, past the end of the record.
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        perDisk.fill(reply, record, getRequest(), logger());
    }

private:
    PerDiskBlock perDisk{kPerDiskOffset};
};

static RegisterSensorGenerator<SensorVeskFilesystem> registerSensorVeskFilesystem(SensorID::VeskFilesystem,
                                                                                  SensorVeskFilesystem::generate);
