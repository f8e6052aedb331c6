// Open-file statistics of this node: open and compact entries, their levels
// and their event counts.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
// Each key is the part of the metric name after "vesk_of_", set between underscores, and the
// element numbers run without a gap from 14773 to 14800. Row n is thus element 14773 + n and lies
// 4 * n bytes into the values: vesk_of_nCompactHit is row 23, element 14796, at byte 92. Ten rows
// are quantities, which may fall as well as rise, and eighteen are running totals. Take care with
// near twins: "_nCompactCreated_" is a quantity and "_nCompactCreates_" a total, one letter apart.
constexpr CounterRow kOpenFileRows[] = {
    // metric name                 element type        semantic              source
    {"vesk_of_nOpenCreated",       14773, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nOpenCreated_"}},
    {"vesk_of_nOpenInUse",         14774, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nOpenInUse_"}},
    {"vesk_of_nOpenFree",          14775, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nOpenFree_"}},
    {"vesk_of_nOpenUsedMemK",      14776, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nOpenUsedMemK_"}},
    {"vesk_of_nInserts",           14777, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nInserts_"}},
    {"vesk_of_nRemoves",           14778, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nRemoves_"}},
    {"vesk_of_nCreates",           14779, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCreates_"}},
    {"vesk_of_nDestroys",          14780, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nDestroys_"}},
    {"vesk_of_nPushFree",          14781, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nPushFree_"}},
    {"vesk_of_nReused",            14782, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nReused_"}},
    {"vesk_of_nCompactCreated",    14783, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactCreated_"}},
    {"vesk_of_nCompactInUse",      14784, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactInUse_"}},
    {"vesk_of_nCompactDirs",       14785, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactDirs_"}},
    {"vesk_of_nCompactFree",       14786, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactFree_"}},
    {"vesk_of_nCompactUsedMemK",   14787, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactUsedMemK_"}},
    {"vesk_of_nCompactLimit",      14788, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nCompactLimit_"}},
    {"vesk_of_nCompactMadeValid",  14789, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactMadeValid_"}},
    {"vesk_of_nCompactInserts",    14790, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactInserts_"}},
    {"vesk_of_nCompactRemoves",    14791, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactRemoves_"}},
    {"vesk_of_nCompactCreates",    14792, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactCreates_"}},
    {"vesk_of_nCompactDestroys",   14793, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactDestroys_"}},
    {"vesk_of_nCompactPushFree",   14794, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactPushFree_"}},
    {"vesk_of_nCompactReused",     14795, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactReused_"}},
    {"vesk_of_nCompactHit",        14796, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactHit_"}},
    {"vesk_of_nCompactExpands",    14797, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactExpands_"}},
    {"vesk_of_nCompactRevokes",    14798, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactRevokes_"}},
    {"vesk_of_nCompactSteals",     14799, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactSteals_"}},
    {"vesk_of_nCompactDirSteals",  14800, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_nCompactDirSteals_"}},
};
constexpr CounterTable kOpenFile{kOpenFileRows};
// The checks look at the table only. A mistyped key still compiles and shows up only when a reply
// is read, so compare a new key with the tool's real output.
static_assert(uniqueElements(kOpenFile) && knownTypes(kOpenFile), "VeskOpenFile table");
// The 28 values of 4 bytes take 112 bytes, as many as the head, which gives 224. The I/O-context
// record has the same size, so the size alone does not tell the two apart.
static_assert(recordSize(kOpenFile) == 224, "VeskOpenFile record layout changed");

}  // namespace

class SensorVeskOpenFile : public NodeCounterSensor {
public:
    // The request and the table belong together, since the keys in the rows are looked up in the
    // reply to this request. Changing one without the other would leave the rows without their
    // values.
    SensorVeskOpenFile() : NodeCounterSensor(SensorID::VeskOpenFile, "kavstat of_s", kOpenFile) {}
    static AbstractSensor* generate() { return new SensorVeskOpenFile(); }
};

static RegisterSensorGenerator<SensorVeskOpenFile> registerSensorVeskOpenFile(SensorID::VeskOpenFile,
                                                                              SensorVeskOpenFile::generate);
