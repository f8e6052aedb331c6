/*
 * Moves top-process reports between the Marshal stream, the 28-byte wire entries and the TopkItem
 * list that both are read into and written from, and merges several reports into one. The interval
 * is held once per report but repeated in each wire entry, so writing copies it into each one and
 * parsing checks that they agree. Merging works on the items of the input reports in place and
 * uses them up.
 */
#include "reports/TopkReport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "reports/IPFIXTopProc.h"
#include "util/Marshal.h"

namespace {
// Smallest marshalled item: id, empty string length, two one-byte numbers.
constexpr uint64_t MIN_MARSHALED_ITEM_SIZE = 4 + 4 + 1 + 1;
}  // namespace

bool TopkItem::marshal(Marshal* out) const {
    return out->putUInt32(id) && out->putString(name) && out->putCUInt(cpu) && out->putCUInt(mem);
}

// The order of reads must mirror the order of writes in marshal.
bool TopkItem::unmarshal(Marshal* in) {
    uint64_t value = 0;
    if (!in->getUInt32(id) || !in->getString(name)) return false;
    if (!in->getCUInt(value)) return false;
    cpu = static_cast<uint32_t>(value);
    if (!in->getCUInt(value)) return false;
    mem = static_cast<uint32_t>(value);
    return true;
}

bool TopkReport::marshal(Marshal* out) const {
    if (!out->putUInt32(interval) || !out->putCUInt(items.size())) return false;
    for (const TopkItem& item : items) {
        if (!item.marshal(out)) return false;
    }
    return true;
}

bool TopkReport::unmarshal(Marshal* in) {
    uint64_t count = 0;
    if (!in->getUInt32(interval) || !in->getCUInt(count)) return false;
    // At 10 bytes or more per item, a count of 1000 calls for at least 10000 bytes of input.
    if (!in->mayHold(count, MIN_MARSHALED_ITEM_SIZE)) return false;
    // Surplus items go at once; new ones are added only as their bytes
    // arrive, since not every stream can tell how much it holds.
    if (items.size() > count) items.resize(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        if (i == items.size()) items.emplace_back();
        if (!items[i].unmarshal(in)) return false;
    }
    return true;
}

int TopkReport::parse(const void* blob, size_t blob_len) {
    // Integer division drops a partial entry at the end: 60 bytes give 2 entries and 4 bytes go
    // unread. Below 28 bytes the blob is not touched and the result is 0 with no items.
    const size_t n = blob_len / WIRE_ENTRY_SIZE;
    interval = 0;
    items.assign(n, TopkItem());
    const unsigned char* bytes = static_cast<const unsigned char*>(blob);
    for (size_t i = 0; i < n; ++i) {
        IPFIXTopProcType wire;
        memcpy(&wire, bytes + i * WIRE_ENTRY_SIZE, sizeof(wire));
        const void* nul = memchr(wire.procName, '\0', sizeof(wire.procName));
        if (nul == nullptr) return -1;
        IPFIXTopProcType entry;
        ipfixTopProcToHost(entry, wire);
        TopkItem& item = items[i];
        item.id = entry.pid;
        item.name.assign(entry.procName, static_cast<const char*>(nul) - wire.procName);
        item.cpu = entry.totCPUpm;
        item.mem = entry.resMempm;
        // 0 stands for not yet known: the first nonzero interval becomes the report's, and later
        // entries must match it.
        if (interval == 0) {
            interval = entry.repInterval;
        } else if (entry.repInterval != interval) {
            return -1;
        }
    }
    return 0;
}

void TopkReport::newIPFIXReport(blob_type* report) const {
    const size_t len = items.size() * WIRE_ENTRY_SIZE;
    void* buffer = len > 0 ? malloc(len) : nullptr;
    if (buffer == nullptr) {
        report->set_data(nullptr, 0);
        return;
    }
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (const TopkItem& item : items) {
        IPFIXTopProcType entry{};
        // At most 15 characters go into the zeroed entry, so a NUL remains, which parse insists
        // on.
        strncpy(entry.procName, item.name.c_str(), sizeof(entry.procName) - 1);
        entry.pid = item.id;
        entry.totCPUpm = static_cast<uint16_t>(item.cpu);
        entry.resMempm = static_cast<uint16_t>(item.mem);
        entry.repInterval = interval;
        IPFIXTopProcType wire;
        ipfixTopProcToNet(wire, entry);
        memcpy(out, &wire, sizeof(wire));
        out += sizeof(wire);
    }
    report->set_data(buffer, len);
}

std::ostream& operator<<(std::ostream& os, const TopkItem& item) {
    return os << item.id << ' ' << item.name << ' ' << item.cpu << ' ' << item.mem;
}

std::ostream& operator<<(std::ostream& os, const TopkReport& report) {
    os << "k=" << report.items.size() << ", i=" << report.interval << " {" << std::endl;
    for (const TopkItem& item : report.items) os << item << std::endl;
    return os << "}";
}

// Example with two reports of two items: cpu 100 for id 7 and 40 for id 8, then 50 for id 7 and 90
// for id 9. The sums are 150, 40 and 90, and k is 2. Ids 7 and 8 fill the set, 9 displaces 8, and
// the averages are 75 and 45. The intervals are summed, not averaged.
void aggregateTopkReports(std::vector<TopkReport>& reports, TopkReport& result) {
    if (reports.size() == 1) {
        result.interval = reports.front().interval;
        result.items = reports.front().items;
        reports.clear();
        return;
    }
    // The first item seen for a process id collects the sums of all later ones.
    std::map<uint32_t, TopkItem*> representatives;
    size_t k = 0;
    for (TopkReport& report : reports) {
        result.interval += report.interval;
        k = std::max(k, report.items.size());
        for (TopkItem& item : report.items) {
            auto inserted = representatives.emplace(item.id, &item);
            if (!inserted.second) {
                inserted.first->second->cpu += item.cpu;
                inserted.first->second->mem += item.mem;
            }
        }
    }
    // Equal cpu values keep the order in which they entered.
    std::multiset<TopkItem*, TopkItemGreater> busiest;
    for (const auto& entry : representatives) {
        TopkItem* item = entry.second;
        if (busiest.size() < k) {
            busiest.insert(item);
        } else if (k > 0 && item->cpu > (*busiest.rbegin())->cpu) {
            // Erasing by iterator removes one item; erasing by key would drop every item of equal
            // cpu.
            busiest.erase(std::prev(busiest.end()));
            busiest.insert(item);
        }
    }
    const uint32_t n = static_cast<uint32_t>(reports.size());
    for (TopkItem* item : busiest) {
        // The divisor counts all reports, so a process absent from one counts as 0 there. This
        // changes the set's sort key, which is harmless only because no insertion or lookup
        // follows.
        item->cpu /= n;
        item->mem /= n;
        result.items.push_back(*item);
    }
    // Must come last: both containers point to items inside reports.
    reports.clear();
}
