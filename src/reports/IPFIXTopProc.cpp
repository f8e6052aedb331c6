/*
 * Converts one top-process entry between host and network byte order.
 */
#include "reports/IPFIXTopProc.h"

#include <arpa/inet.h>

#include <cstring>

void ipfixTopProcToNet(IPFIXTopProcType& dst, const IPFIXTopProcType& src) {
    // Unlike memcpy, memmove permits dst and src to be the same entry.
    memmove(dst.procName, src.procName, sizeof(dst.procName));
    dst.pid = htonl(src.pid);
    dst.totCPUpm = htons(src.totCPUpm);
    dst.resMempm = htons(src.resMempm);
    dst.repInterval = htonl(src.repInterval);
}

// Swapping the byte order is its own inverse.
void ipfixTopProcToHost(IPFIXTopProcType& dst, const IPFIXTopProcType& src) { ipfixTopProcToNet(dst, src); }
