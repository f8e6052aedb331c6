// The top-process report readers: the wire report field (parse) and the
// marshalled report (unmarshal). What they read is written again and must
// read back the same; several reports aggregate without fault.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "reports/TopkReport.h"
#include "util/Marshal.h"

namespace {

bool sameItems(const TopkReport& a, const TopkReport& b) {
    if (a.interval != b.interval || a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i) {
        const TopkItem& x = a.items[i];
        const TopkItem& y = b.items[i];
        if (x.id != y.id || x.name != y.name || x.cpu != y.cpu || x.mem != y.mem) return false;
    }
    return true;
}

}  // namespace

KELVO_FUZZ_TARGET(topk_report) {
    // The wire field.
    TopkReport wire;
    const int parsed = wire.parse(data, size);
    FUZZ_CHECK(wire.items.size() == size / TopkReport::WIRE_ENTRY_SIZE);
    std::ostringstream text;
    text << wire;
    if (parsed == 0 && !wire.items.empty()) {
        blob_type field;
        wire.newIPFIXReport(&field);
        FUZZ_CHECK(field.size() == wire.items.size() * TopkReport::WIRE_ENTRY_SIZE);
        TopkReport again;
        FUZZ_CHECK(again.parse(field.data(), field.size()) == 0);
        // Names are cut to 15 characters on the way out; all else survives.
        for (TopkItem& item : wire.items)
            if (item.name.size() > 15) item.name.resize(15);
        FUZZ_CHECK(sameItems(again, wire));
        std::free(const_cast<void*>(field.data()));
    }

    // The marshalled form, from a stream that knows its size.
    memorybuffer buffer;
    Marshal fill(&buffer);
    FUZZ_CHECK(fill.putRaw(data, size));
    Marshal in(&buffer);
    std::vector<TopkReport> reports;
    for (int i = 0; i < 4; ++i) {
        TopkReport report;
        report.items.resize(3);  // surplus items of an earlier use must go
        if (!report.unmarshal(&in)) break;
        memorybuffer copy;
        Marshal out(&copy);
        FUZZ_CHECK(report.marshal(&out));
        TopkReport back;
        Marshal reread(&copy);
        FUZZ_CHECK(back.unmarshal(&reread));
        FUZZ_CHECK(sameItems(back, report));
        reports.push_back(report);
    }
    if (parsed == 0) reports.push_back(wire);
    TopkReport merged;
    size_t widest = 0;
    for (const TopkReport& r : reports) widest = std::max(widest, r.items.size());
    aggregateTopkReports(reports, merged);
    FUZZ_CHECK(reports.empty());
    FUZZ_CHECK(merged.items.size() <= widest);
    return 0;
}
