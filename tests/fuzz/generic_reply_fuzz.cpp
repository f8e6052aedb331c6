// A generic proxy's reply: the parser, then the records of a fixed generic
// sensor (four key elements, every value type) filled from what it kept.
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/GenericParser.h"
#include "sensors/GenericRecords.h"

namespace {

// The rows before metric_key name a record and the rows after it carry its values. Being a
// function-local static, the vector is finished before the static records built from it, so it is
// destroyed after them.
const std::vector<MetricsMetadata>& table() {
    static const std::vector<MetricsMetadata> rows = {
        metricRow("node", 100, DT_STRING, 64, SEMTYPE_IDENTIFIER),  metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
        metricRow("disk", 2000, DT_STRING, 8, SEMTYPE_IDENTIFIER),  metricRow("part", 2001, DT_STRING, 8, SEMTYPE_IDENTIFIER),
        metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
        metricRow("reads", 2010, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER), metricRow("queue", 2011, DT_UINT_32, 4, SEMTYPE_QUANTITY),
        metricRow("load", 2012, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY),   metricRow("busy", 2013, DT_FPMICRO_64, 8, SEMTYPE_DELTACOUNTER),
    };
    return rows;
}

}  // namespace

KELVO_FUZZ_TARGET(generic_reply) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    GenericParser::Result result = GenericParser::parse("stats", reply, true);
    if (result.voided) FUZZ_CHECK(result.records.empty());
    // An empty reply is a case of its own: it must give no lines, yet must not count as voided.
    if (reply.empty()) FUZZ_CHECK(result.lines.empty() && !result.voided);
    for (const GenericParser::Record record : result.records) {
        for (const PairGroups::Group& part : {record.keys, record.values}) {
            std::string_view previous;
            for (uint32_t i = 0; i < part.size(); ++i) {
                const PairGroups::Pair pair = part[i];
                FUZZ_CHECK(i == 0 || previous < pair.name);  // sorted, each name once
                previous = pair.name;
                // A colon is barred from names only, so a value such as 10:30 passes.
                FUZZ_CHECK(pair.name.find_first_of(" \t\n:") == std::string_view::npos &&
                           pair.value.find_first_of(" \t\n") == std::string_view::npos);
                std::string_view found;
                // Comparing the data pointers demands that the lookup return this very pair's
                // bytes; an equal text stored elsewhere would fail.
                FUZZ_CHECK(part.find(pair.name, found) && found.data() == pair.value.data());
            }
        }
        for (const PairGroups::Pair key : record.keys) FUZZ_CHECK(GenericParser::validString(key.value));
    }

    // Shared by all inputs of the process, so each fill also runs over whatever the previous input
    // left behind.
    static GenericRecords records(table());
    fuzz::QuietLogger log;
    const dataSet_t* set = records.fill(result.records, {"fuzz-node", "FuzzGeneric", 70}, log);
    // Even a reply without records must give a set. The record length is the sum of the table's
    // lengths: 64 + 36 + 8 + 8 + 12 + 8 + 4 + 4 + 8 = 152, so changing a row's length changes this
    // number.
    FUZZ_CHECK(set != nullptr && set->numSets <= result.records.size() && set->setLength == 152);
    return 0;
}
