// Inode figures of every fileset that owns an inode space, per mounted file system.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/ClusterRowSensor.h"

namespace {

constexpr KeyField kFilesetKeys[] = {
    // metric name      element width column            warning when a row lacks it
    {"vesk_fs_name",    13005,  64,   "filesystemName", "Missing filesystem name"},
    {"vesk_fset_name",  13007,  64,   "filesetName",    "Missing fileset name for filesystem {0}"},
};
constexpr ColumnRow kFilesetRows[] = {
    // metric name             element type        semantic          column
    {"vesk_fset_maxInodes",    14641,  DT_UINT_64, SEMTYPE_QUANTITY, {"maxInodes"}},
    {"vesk_fset_freeInodes",   14643,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeInodes"}},
    {"vesk_fset_allocInodes",  14642,  DT_UINT_64, SEMTYPE_QUANTITY, {"allocInodes"}},
};
constexpr ColumnLayout kFilesetLayout{kFilesetKeys, ColumnTable{kFilesetRows}, NameHead::Cluster};
static_assert(validLayout(kFilesetLayout), "VeskFileset table");
static_assert(recordSize(kFilesetLayout) == 264 && valuesOffset(kFilesetLayout) == 240,
              "VeskFileset record layout changed");

// Inode-space owners only; a remote file system is reported under its local name.
bool keepInodeSpaceOwner(VeskCapParser::Record& row, const std::string& localName) {
    auto owner = row.find("isInodeSpaceOwner");
    if (owner == row.end() || owner->second != "1") return false;
    auto fs = row.find("filesystemName");
    if (fs != row.end()) fs->second = localName;
    return true;
}

constexpr ClusterRowDef kFileset{SensorID::VeskFileset,
                                 "zexlsfileset",
                                 ClusterRowDef::AskBy::RemoteName,
                                 &VeskCapParser::parseCmdInput,
                                 keepInodeSpaceOwner,
                                 {kFilesetLayout, "Missing {v} for filesystem {0}, fileset {1}", "{0} {1} "}};

}  // namespace

class SensorVeskFileset : public ClusterRowSensor {
public:
    SensorVeskFileset() : ClusterRowSensor(kFileset) {}
    static AbstractSensor* generate() { return new SensorVeskFileset(); }
};

static RegisterSensorGenerator<SensorVeskFileset> registerSensorVeskFileset(SensorID::VeskFileset,
                                                                             SensorVeskFileset::generate);
