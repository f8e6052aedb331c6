// Requests of KavCmdProxy: whole lines only.
#include "sensors/kavdfProxy/RequestTable.h"

namespace {

// With WholeLine, "clusterName:x" matches no row and is answered as an unknown query. The first
// argText is only argv[0]; the file executed is the program column under the command directory.
constexpr RequestRow kKavCmdRows[] = {
    {"tarqInfo", RequestMatch::WholeLine, "kavcfgrquery",
     {argText("kavcfgrquery"), argText("cfgrq_tarq_info"), argText("cfgrq_tarq_name:cfgrq_fs_name:cfgrq_storage_pool")}},
    {"clusterName", RequestMatch::WholeLine, "kavcfgrquery",
     {argText("kavcfgrquery"), argText("cfgrq_cluster_info"), argText("cfgrq_cluster_name")}},
};

const RequestTable kKavCmd{kKavCmdRows, sizeof kKavCmdRows / sizeof kKavCmdRows[0], "_response_ kavCmdEnd\n",
                          "_response_ kavCmdError\n"};

}  // namespace

const RequestTable& kavCmdRequests() { return kKavCmd; }
