#ifndef KELVO_REPORTS_IPFIXTOPPROC_H
#define KELVO_REPORTS_IPFIXTOPPROC_H

#include <cstdint>

// Element ID of the top-process report field.
constexpr uint16_t top_proc = 10010;

// Entries per report field, busiest first.
constexpr uint32_t TOPK = 10;

// One entry of a top-process report; big-endian numbers on the wire.
struct IPFIXTopProcType {
    char procName[16];     // NUL-padded, no byte-order change
    uint32_t pid;
    uint16_t totCPUpm;     // CPU use, per mille
    uint16_t resMempm;     // resident memory, per mille of physical memory
    uint32_t repInterval;  // interval the entry covers, in clock ticks
};
static_assert(sizeof(IPFIXTopProcType) == 28, "top-process entry is 28 bytes on the wire");

// The report field: TOPK entries, 280 bytes.
typedef IPFIXTopProcType topReport_t[TOPK];
static_assert(sizeof(topReport_t) == 280, "top-process report field is 280 bytes");

// Unused entries of a report: name "(void)", all numbers 0.
constexpr IPFIXTopProcType EMPTY_TOP_ITEM = {{'(', 'v', 'o', 'i', 'd', ')'}, 0, 0, 0, 0};

// Copies the name and stores the four numbers in network byte order.
void ipfixTopProcToNet(IPFIXTopProcType& dst, const IPFIXTopProcType& src);
// The inverse: wire order to host order.
void ipfixTopProcToHost(IPFIXTopProcType& dst, const IPFIXTopProcType& src);

#endif
