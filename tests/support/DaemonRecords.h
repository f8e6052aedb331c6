#ifndef KELVO_TESTS_SUPPORT_DAEMONRECORDS_H
#define KELVO_TESTS_SUPPORT_DAEMONRECORDS_H

// The records a daemon exported, grouped by the sensor name they carry, for
// end-to-end tests that read values by element.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "support/IpfixStreamChecker.h"

namespace testsupport {

struct SensorRecords {
    IpfixTemplate layout;
    std::vector<IpfixRecord> records;

    // A 4- or 8-byte number; UINT64_MAX when the template lacks the element.
    uint64_t value(size_t record, uint16_t element) const {
        const int i = layout.fieldIndex(element);
        return i < 0 ? UINT64_MAX
                     : layout.fields[i].length == 4 ? records[record].u32(i) : records[record].u64(i);
    }
    std::string text(size_t record, uint16_t element) const { return records[record].str(layout.fieldIndex(element)); }
    MetricKey key(size_t record) const {
        MetricKey key{};
        const std::string raw = records[record].raw(layout.fieldIndex(106));
        std::memcpy(&key, raw.data(), std::min(raw.size(), sizeof key));
        return key;
    }
};

inline std::map<std::string, SensorRecords> recordsBySensor(const IpfixConnection& conn) {
    std::map<std::string, SensorRecords> bySensor;
    for (const auto& [id, layout] : conn.templates) {
        const int sensorField = layout.fieldIndex(101);
        if (sensorField < 0) continue;
        for (const IpfixRecord& r : conn.recordsOf(id)) {
            SensorRecords& s = bySensor[r.str(sensorField)];
            s.layout = layout;
            s.records.push_back(r);
        }
    }
    return bySensor;
}

}  // namespace testsupport

#endif
