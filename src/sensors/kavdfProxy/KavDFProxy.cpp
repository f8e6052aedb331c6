// KavDFProxy: runs the file system's capacity, fileset, pool, quota and QoS
// commands on the daemon's request lines (standard input), replies on
// standard output.
#include "sensors/kavdfProxy/ProxyMain.h"

int main() { return runCommandProxy(kavDFRequests()); }
