// Local read cache of this node: its size, three kinds of cached objects,
// and the groups of counts with their minimum, maximum and average.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

// The object groups' keys begin with a capital; minimum and maximum keys
// differ only in the case of one letter ("_rm_", "_rM_").
constexpr ReplyPart M = ReplyPart::Main;
// Row order, not element number, decides where a value lies in the record. The element numbers
// jump: vesk_kesh_inode_q is 15107 but stands between 13555 and 13556. It is row 8 counted from
// zero, so it lies 32 bytes into the values and 144 bytes into the record. Moving a row therefore
// moves its bytes, and the size check below would not notice, because the total stays the same.
// The first two rows are the only quantities; the other 58 are marked as running totals.
constexpr CounterRow kKeshRows[] = {
    // metric name                element type        semantic              source
    {"vesk_kesh_capmb",          13598, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_kesh_capmb_"}},
    {"vesk_kesh_usemb",          13599, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_kesh_usemb_"}},
    {"vesk_kesh_inode_s",        13550, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_s_"}},
    {"vesk_kesh_inode_sf",       13551, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_sf_"}},
    {"vesk_kesh_inode_smb",      13552, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_smb_"}},
    {"vesk_kesh_inode_r",        13553, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_r_"}},
    {"vesk_kesh_inode_rf",       13554, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_rf_"}},
    {"vesk_kesh_inode_rmb",      13555, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_rmb_"}},
    {"vesk_kesh_inode_q",        15107, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_q_"}},
    {"vesk_kesh_inode_qf",       15108, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_qf_"}},
    {"vesk_kesh_inode_qmb",      15109, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_qmb_"}},
    {"vesk_kesh_inode_i",        13556, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_i_"}},
    {"vesk_kesh_inode_if",       15105, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_if_"}},
    {"vesk_kesh_inode_imb",      13557, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_imb_"}},
    {"vesk_kesh_inode_inr",      15106, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Inode_inr_"}},
    {"vesk_kesh_directory_s",    13558, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_s_"}},
    {"vesk_kesh_directory_sf",   13559, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_sf_"}},
    {"vesk_kesh_directory_smb",  13560, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_smb_"}},
    {"vesk_kesh_directory_r",    13561, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_r_"}},
    {"vesk_kesh_directory_rf",   13562, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_rf_"}},
    {"vesk_kesh_directory_rmb",  13563, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_rmb_"}},
    {"vesk_kesh_directory_q",    15102, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_q_"}},
    {"vesk_kesh_directory_qf",   15103, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_qf_"}},
    {"vesk_kesh_directory_qmb",  15104, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_qmb_"}},
    {"vesk_kesh_directory_i",    13564, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_i_"}},
    {"vesk_kesh_directory_if",   15100, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_if_"}},
    {"vesk_kesh_directory_imb",  13565, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_imb_"}},
    {"vesk_kesh_directory_inr",  15101, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Directory_inr_"}},
    {"vesk_kesh_data_abs",       13592, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_abs_"}},
    {"vesk_kesh_data_s",         13566, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_s_"}},
    {"vesk_kesh_data_sf",        13567, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_sf_"}},
    {"vesk_kesh_data_smb",       13568, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_smb_"}},
    {"vesk_kesh_data_r",         13569, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_r_"}},
    {"vesk_kesh_data_rf",        13570, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_rf_"}},
    {"vesk_kesh_data_rmb",       13571, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_rmb_"}},
    {"vesk_kesh_data_q",         13595, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_q_"}},
    {"vesk_kesh_data_qf",        13596, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_qf_"}},
    {"vesk_kesh_data_qmb",       13597, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_qmb_"}},
    {"vesk_kesh_data_i",         13572, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_i_"}},
    {"vesk_kesh_data_if",        13593, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_if_"}},
    {"vesk_kesh_data_imb",       13573, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_imb_"}},
    {"vesk_kesh_data_inr",       13594, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_Data_inr_"}},
    {"vesk_kesh_agt_i",          13574, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_i_"}},
    {"vesk_kesh_agt_i_rmin",     13575, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_i_rm_"}},
    {"vesk_kesh_agt_i_rmax",     13576, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_i_rM_"}},
    {"vesk_kesh_agt_i_ravg",     13577, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_i_ra_"}},
    {"vesk_kesh_agt_r",          13578, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_r_"}},
    {"vesk_kesh_agt_r_rmin",     13579, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_r_rm_"}},
    {"vesk_kesh_agt_r_rmax",     13580, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_r_rM_"}},
    {"vesk_kesh_agt_r_ravg",     13581, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_agt_r_ra_"}},
    {"vesk_kesh_ssd_w",          13582, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_w_"}},
    {"vesk_kesh_ssd_w_p",        13583, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_w_p_"}},
    {"vesk_kesh_ssd_w_rmin",     13584, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_w_rm_"}},
    {"vesk_kesh_ssd_w_rmax",     13585, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_w_rM_"}},
    {"vesk_kesh_ssd_w_ravg",     13586, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_w_ra_"}},
    {"vesk_kesh_ssd_r",          13587, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_r_"}},
    {"vesk_kesh_ssd_r_p",        13588, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_r_p_"}},
    {"vesk_kesh_ssd_r_rmin",     13589, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_r_rm_"}},
    {"vesk_kesh_ssd_r_rmax",     13590, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_r_rM_"}},
    {"vesk_kesh_ssd_r_ravg",     13591, DT_UINT_32, SEMTYPE_TOTALCOUNTER, {M, "_ssd_r_ra_"}},
};
// By groups, the table holds 2 size rows, 13 for inodes, 13 for directories, 14 for data, 8 for
// agt and 10 for ssd, 60 in all. Data has one row more than the other two object groups because of
// "_Data_abs_". With 4 bytes a row, the groups start 0, 8, 60, 112, 168 and 200 bytes into the
// values.
constexpr CounterTable kKesh{kKeshRows};
// These checks do not compare a row's name with its key. A row that names "_agt_i_rM_" where
// "_agt_i_rm_" is meant still compiles and reports the maximum as the minimum, so check the letter
// case by eye when editing those rows.
static_assert(uniqueElements(kKesh) && knownTypes(kKesh), "VeskKESH table");
// Sixty values of 4 bytes are 240 bytes, and the 112-byte node head makes 352. Every row has the
// same width, so adding one row and removing another leaves this sum unchanged; only a change in
// the number of rows or in a type stops the build.
static_assert(recordSize(kKesh) == 352, "VeskKESH record layout changed");

}  // namespace

// Nothing is overridden here, so the inherited code fills the record from the table alone. Unlike
// the I/O-context sensor, this class keeps no flags of its own about which keys a reply had. A new
// metric needs a row and a new record size, but no new method.
class SensorVeskKESH : public NodeCounterSensor {
public:
    // The table is a compile-time constant, so it is ready even if a sensor is generated while
    // other static objects are still being set up.
    SensorVeskKESH() : NodeCounterSensor(SensorID::VeskKESH, "kavstat keshstat", kKesh) {}
    static AbstractSensor* generate() { return new SensorVeskKESH(); }
};

// Nothing else in this file uses the object; its constructor does the work when the program
// starts. If this code is put into a static library, the linker may leave it out unless something
// refers to it, and the sensor would then not be registered.
static RegisterSensorGenerator<SensorVeskKESH> registerSensorVeskKESH(SensorID::VeskKESH, SensorVeskKESH::generate);
