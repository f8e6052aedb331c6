// KavCmdProxy: runs the file system's repository queries on the daemon's
// request lines (standard input), replies on standard output.
#include "sensors/kavdfProxy/ProxyMain.h"

int main() { return runCommandProxy(kavCmdRequests()); }
