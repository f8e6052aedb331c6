// The generic-sensor meta-file reader: the text is read against the meta-file
// schema and checked into a metric table, once with an empty sensor entry and
// once with an entry that supplies the proxy values.
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "ipfix/SensorID.h"
#include "sensors/GenericSensorMeta.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/CfgFileParser.h"

namespace {

void checkSpec(const GenericSensorSpec& spec) {
    FUZZ_CHECK(spec.sensorID >= 0 && SensorID::isValid(static_cast<uint32_t>(spec.sensorID)));
    const size_t n = spec.keyNames.size();
    FUZZ_CHECK(spec.metrics.size() > n);
    FUZZ_CHECK(spec.metrics[n].metricID == metric_key);
    FUZZ_CHECK(genericTemplateMessageSize(spec.metrics.size()) <= 65535);
    size_t recordBytes = 0;
    for (const MetricsMetadata& row : spec.metrics) {
        // Every name stands NUL-terminated in its field.
        FUZZ_CHECK(std::memchr(row.metricName, '\0', sizeof row.metricName) != nullptr);
        FUZZ_CHECK(row.metricLen > 0);
        recordBytes += row.metricLen;
    }
    FUZZ_CHECK(recordBytes <= 65535 - 20);
    // Every field of the template is told apart by its id and its name.
    std::set<uint16_t> ids;
    std::set<std::string> names;
    for (const MetricsMetadata& row : spec.metrics) {
        FUZZ_CHECK(ids.insert(row.metricID).second);
        FUZZ_CHECK(names.insert(row.metricName).second);
    }
    for (size_t i = 0; i < n; ++i) FUZZ_CHECK(spec.keyNames[i] == spec.metrics[i].metricName);
}

}  // namespace

KELVO_FUZZ_TARGET(meta_file) {
    static GenericMetaSchema schema;
    Cfg::ParamValStore meta(*schema.emptyValues());
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Cfg::CfgFileParser parser;
    if (!parser.parse(in, meta, *schema.definitions())) return 0;

    Cfg::ParamValStore bareEntry;
    bareEntry.putStr(Cfg::SENSNAME, "FuzzSensor");
    Cfg::ParamValStore fullEntry(bareEntry);
    fullEntry.putStr(Cfg::SENSPCMD, "/bin/true");
    fullEntry.putStr(Cfg::SENSPARGS, "-x");
    fullEntry.putStr(Cfg::SENSSUBCMD, "stats");
    for (const Cfg::ParamValStore* entry : {&bareEntry, &fullEntry}) {
        GenericSensorSpec spec;
        std::vector<GenericMetaMessage> messages;
        if (buildGenericSensorSpec(meta, *entry, "/etc/meta/FuzzSensor.cfg", "FuzzSensor", spec, messages))
            checkSpec(spec);
        else
            FUZZ_CHECK(!messages.empty());
    }
    return 0;
}
