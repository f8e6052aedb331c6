// Total and free data and metadata capacity of every storage pool.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/ClusterRowSensor.h"

namespace {

constexpr KeyField kPoolKeys[] = {
    // metric name          element width column            warning when a row lacks it
    {"vesk_fs_name",        13005,  64,   "filesystemName", "Missing filesystem name"},
    {"vesk_diskpool_name",  13006,  64,   "poolName",       "Missing pool name for filesystem {0}"},
};
constexpr ColumnRow kPoolRows[] = {
    // metric name              element type        semantic          column
    {"vesk_pool_total_dataKB",  14660,  DT_UINT_64, SEMTYPE_QUANTITY, {"tot_dataKB"}},
    {"vesk_pool_free_dataKB",   14661,  DT_UINT_64, SEMTYPE_QUANTITY, {"free_dataKB"}},
    {"vesk_pool_total_metaKB",  14662,  DT_UINT_64, SEMTYPE_QUANTITY, {"tot_metaKB"}},
    {"vesk_pool_free_metaKB",   14663,  DT_UINT_64, SEMTYPE_QUANTITY, {"free_metaKB"}},
};
constexpr ColumnLayout kPoolLayout{kPoolKeys, ColumnTable{kPoolRows}, NameHead::Cluster};
static_assert(validLayout(kPoolLayout), "VeskPool table");
static_assert(recordSize(kPoolLayout) == 272 && valuesOffset(kPoolLayout) == 240, "VeskPool record layout changed");

// The listing is asked for by the local name, which every row is reported under.
bool nameLocalFileSystem(VeskCapParser::Record& row, const std::string& localName) {
    row["filesystemName"] = localName;
    return true;
}

constexpr ClusterRowDef kPool{SensorID::VeskPool,
                              "zexlspool",
                              ClusterRowDef::AskBy::LocalName,
                              &VeskCapParser::parsePoolResponse,
                              nameLocalFileSystem,
                              {kPoolLayout, "Missing {v} for filesystem {0}, pool {1}", "{0} {1} "}};

}  // namespace

class SensorVeskPool : public ClusterRowSensor {
public:
    SensorVeskPool() : ClusterRowSensor(kPool) {}
    static AbstractSensor* generate() { return new SensorVeskPool(); }
};

static RegisterSensorGenerator<SensorVeskPool> registerSensorVeskPool(SensorID::VeskPool, SensorVeskPool::generate);
