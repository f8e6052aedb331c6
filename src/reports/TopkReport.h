#ifndef KELVO_REPORTS_TOPKREPORT_H
#define KELVO_REPORTS_TOPKREPORT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Marshal;
class blob_type;

// One entry of a top-process report in host form.
class TopkItem {
public:
    TopkItem() = default;
    TopkItem(uint32_t anId, std::string aName, uint32_t aCpu, uint32_t aMem)
        : id(anId), name(std::move(aName)), cpu(aCpu), mem(aMem) {}

    // id u32, name as a string, cpu and mem as compact numbers.
    bool marshal(Marshal* out) const;
    // False at the first failed read; the fields read so far stay.
    bool unmarshal(Marshal* in);

    uint32_t id = 0;  // process ID
    std::string name;
    uint32_t cpu = 0;  // per mille
    uint32_t mem = 0;  // per mille
};

// Orders item pointers by cpu, greater first.
struct TopkItemGreater {
    bool operator()(const TopkItem* a, const TopkItem* b) const { return a->cpu > b->cpu; }
};

// A top-process report: interval and items in report order.
class TopkReport {
public:
    // Size of one entry of the wire report field.
    static constexpr size_t WIRE_ENTRY_SIZE = 28;

    std::vector<TopkItem>& getTopk() { return items; }
    const std::vector<TopkItem>& getTopk() const { return items; }

    // interval u32, item count (compact), then each item.
    bool marshal(Marshal* out) const;
    // Refuses a count the remaining input cannot hold before allocating;
    // otherwise false at the first failed read, leaving the report partly filled.
    bool unmarshal(Marshal* in);

    // Reads a wire report field of blob_len / 28 entries; 0 on success, -1 on
    // an entry whose name has no NUL or whose interval differs from the
    // earlier entries' (the items filled before stay filled).
    int parse(const void* blob, size_t blob_len);

    // Writes the report in wire form into a new malloc'ed buffer of 28 bytes
    // per item and stores buffer and length in report; the caller frees it.
    // When the buffer cannot be allocated, report is empty with length 0.
    void newIPFIXReport(blob_type* report) const;

    uint32_t interval = 0;
    std::vector<TopkItem> items;
};

// "id name cpu mem", no line end.
std::ostream& operator<<(std::ostream& os, const TopkItem& item);
// "k=<count>, i=<interval> {", one line per item, then "}" without a line end.
std::ostream& operator<<(std::ostream& os, const TopkReport& report);

// Merges the reports into result (expected empty) and empties reports. One
// report is copied; several are summed per process id, the k busiest
// (k = largest item count of one report) kept and averaged over the reports.
void aggregateTopkReports(std::vector<TopkReport>& reports, TopkReport& result);

#endif
