// Requests of KavDFProxy, tested in this order.
#include "sensors/kavdfProxy/RequestTable.h"

namespace {

// The first matching row wins, so a Prefix word placed above a longer word that starts with it
// would take that word's requests. For example, "zexdf:fs1" runs zexdf with the arguments fs1 and
// -Y. The request word need not be the program's name: zexlspool starts zexlspool34.
constexpr RequestRow kKavDFRows[] = {
    {"fsInfo", RequestMatch::WholeLine, "kavcfgrquery", {argText("kavcfgrquery"), argText("cfgrq_fs_info"), argText("all")}},
    {"zexstatus", RequestMatch::Prefix, "zexstatus", {PROGRAM_PATH, argText("-m"), ARG}},
    {"zexlsfileset", RequestMatch::Prefix, "zexlsfileset", {PROGRAM_PATH, ARG, argText("-Y")}},
    {"zexlspool", RequestMatch::Prefix, "zexlspool34", {PROGRAM_PATH, ARG}},
    {"quotaFSET", RequestMatch::Prefix, "zexrepquota", {PROGRAM_PATH, argText("-Y"), argText("-j"), ARG}},
    {"zexdf", RequestMatch::Prefix, "zexdf", {PROGRAM_PATH, ARG, argText("-Y")}},
    {"veskversion", RequestMatch::Prefix, "kavcfgrquery",
     {PROGRAM_PATH, argText("cfgrq_node_info"), argText("cfgrq_product_version"), ARG}},
    {"kavqosfslist", RequestMatch::WholeLine, "kavqos", {argText("kavqos"), argText("fs"), argText("listenabled"), argText("-Y")}},
    {"zexlsqos", RequestMatch::Prefix, "zexlsqos",
     {argText("zexlsqos"), QOS_FS, argText("--pool"), argText("all"), argText("--seconds"), QOS_SECONDS, argText("-Y")}},
};

// The row count comes from the array, so a new row is served without another edit here.
const RequestTable kKavDF{kKavDFRows, sizeof kKavDFRows / sizeof kKavDFRows[0], "_response_ kavDFEnd\n",
                         "_response_ kavDFError\n"};

}  // namespace

const RequestTable& kavDFRequests() { return kKavDF; }
