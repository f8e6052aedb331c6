#include "reports/IPFIXTopProc.h"

#include <arpa/inet.h>

#include <cstring>

void ipfixTopProcToNet(IPFIXTopProcType& dst, const IPFIXTopProcType& src) {
    memmove(dst.procName, src.procName, sizeof(dst.procName));
    dst.pid = htonl(src.pid);
    dst.totCPUpm = htons(src.totCPUpm);
    dst.resMempm = htons(src.resMempm);
    dst.repInterval = htonl(src.repInterval);
}

void ipfixTopProcToHost(IPFIXTopProcType& dst, const IPFIXTopProcType& src) {
    memmove(dst.procName, src.procName, sizeof(dst.procName));
    dst.pid = ntohl(src.pid);
    dst.totCPUpm = ntohs(src.totCPUpm);
    dst.resMempm = ntohs(src.resMempm);
    dst.repInterval = ntohl(src.repInterval);
}
