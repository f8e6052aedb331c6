/*
 * Turns a sensor's meta file, already read into parameter stores, into a checked GenericSensorSpec
 * with its proxy strings, key names and metric table. The steps of buildGenericSensorSpec depend
 * on their order: the key names fix where the metric-key row stands, MetricTableBuilder places the
 * metric blocks around it, and the last checks look at the finished table. A step that fails
 * leaves a message and ends in false, and the spec may then be half filled. GenericMetaSchema
 * describes the parameters such a file can hold, and genericMetaFilePath works out where the file
 * lies.
 */
#include "sensors/GenericSensorMeta.h"

#include <algorithm>
#include <cstring>

#include "ipfix/IPFIXMessage.h"
#include "ipfix/SensorID.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/LogExcerpt.h"
#include "util/string_util.h"

using Cfg::ParamDef;
using Cfg::ParamValStore;

namespace {

const ParamDef keyDef[] = {
    {Cfg::intVec, 0, Cfg::KEYPOS, "Index of the key element.", nullptr},
    {Cfg::strVec, 0, Cfg::KEYELEM, "Name of the key element.", nullptr},
};

const ParamDef proxyDef[] = {
    {Cfg::strVec, 0, Cfg::SENSPCMD, "Proxy command.", nullptr},
    {Cfg::strVec, 0, Cfg::SENSPARGS, "Proxy args.", nullptr},
    {Cfg::strVec, 0, Cfg::SENSSUBCMD, "Proxy sub-command.", nullptr},
};

const ParamDef metricDef[] = {
    {Cfg::strVec, 0, Cfg::MNAME, "Name of the metric.", nullptr},
    {Cfg::intVec, 0, Cfg::MID, "Metric internal identifier.", nullptr},
    {Cfg::strVec, 0, Cfg::MTYPE, "Metric data type.", nullptr},
    {Cfg::intVec, 0, Cfg::MLEN, "Metric data length.", nullptr},
    {Cfg::strVec, 0, Cfg::MSEMANTIC, "Metric semantic type.", nullptr},
};

// Taking the array by reference lets the compiler deduce N; a plain pointer would not compile, so
// the count cannot drift from the table.
template <size_t N>
unsigned int rowCount(const ParamDef (&)[N]) {
    return static_cast<unsigned int>(N);
}

// Data type words of a meta file; len 0 = any length.
struct TypeWord {
    const char* word;
    DataTypeID type;
    int len;
};
// Words are matched exactly, case included. The fixed lengths are the widths convertGenericValue
// writes; it leaves a field of another width untouched. FP2_32 holds the value times 100 and
// FP6_64 the value times 1000000, so 1.25 is stored as 125 or as 1250000.
const TypeWord typeWords[] = {
    {"UINT32", DT_UINT_32, 4},    {"UINT64", DT_UINT_64, 8},    {"STRING", DT_STRING, 0},
    {"FP2_32", DT_FPCENTI_32, 4}, {"FP6_64", DT_FPMICRO_64, 8},
};

struct SemanticWord {
    const char* word;
    SemanticType semantic;
};
// addBlock compares against this word too, so the table and that check share one spelling.
const char* const KEYELEM_WORD = "KEYELEM";
const SemanticWord semanticWords[] = {
    {"QUANTITY", SEMTYPE_QUANTITY},
    {"COUNTER", SEMTYPE_TOTALCOUNTER},
    {"DELTA", SEMTYPE_DELTACOUNTER},
    {KEYELEM_WORD, SEMTYPE_IDENTIFIER},
};

// The result points into the static table and stays valid; nullptr means the word is unknown.
const TypeWord* findType(const std::string& word) {
    for (const TypeWord& t : typeWords)
        if (word == t.word) return &t;
    return nullptr;
}

const SemanticWord* findSemantic(const std::string& word) {
    for (const SemanticWord& s : semanticWords)
        if (word == s.word) return &s;
    return nullptr;
}

using MessageList = LogLineList;

using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;

// The row that no metrics block supplies. GenericRecords looks for its id to learn where the key
// rows end, so it has to stand directly after them.
MetricsMetadata metricKeyRow() {
    return metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY);
}

// More key elements than rows for them, or more value metrics than rows left.
bool keyCountMismatch(const char* path, const char* name, MessageList& msgs) {
    return msgs.fail(
        "Mismatch between the length of keys in \"%s\" and metric definitions in \"%s\"in file %s, "
        "skipping sensor %s.",
        Cfg::KEYELEMS.c_str(), Cfg::METRICS.c_str(), path, name);
}

// Reads the three proxy values: the sensor entry wins over the first "proxy" block.
bool readProxyValues(const ParamValStore& entry, const ParamValStore& proxyBlock, const char* path, const char* name,
                     GenericSensorSpec& spec, MessageList& msgs) {
    // The proxy block is asked only when the entry lacks the key, so an entry can replace a single
    // value and take the others from the file.
    auto pick = [&](const std::string& key, std::string& out) {
        return entry.getString(key, out) || proxyBlock.getString(key, out);
    };
    if (!pick(Cfg::SENSPCMD, spec.proxyCmd)) {
        return msgs.fail("failed to find required %s parameter in %s, skipping sensor %s.", Cfg::SENSPCMD.c_str(), path,
                         name);
    }
    if (!pick(Cfg::SENSPARGS, spec.proxyArgs)) {
        msgs.add(esInfo, "No value specified for parameter %s for sensor %s.", Cfg::SENSPARGS.c_str(), name);
        // The arguments are optional: the sensor goes on with an empty string.
        spec.proxyArgs.clear();
    }
    if (!pick(Cfg::SENSSUBCMD, spec.subCmd)) {
        return msgs.fail("failed to find required %s parameter in %s, skipping sensor %s.", Cfg::SENSSUBCMD.c_str(),
                         path, name);
    }
    // The sub-command goes to the proxy as one request line: a line break in
    // it would send the proxy a second request it never answers in order.
    if (spec.subCmd.find_first_of("\n\r") != std::string::npos) {
        return msgs.fail("Parameter %s of sensor %s holds a line feed or carriage return (in %s), skipping sensor %s.",
                         Cfg::SENSSUBCMD.c_str(), name, path, name);
    }
    return true;
}

// Key names by "pos"; a block whose "pos" is missing or out of range is ignored.
std::vector<std::string> readKeyNames(const Cfg::ParamVec& keyBlocks, MessageList& msgs) {
    // With as many slots as blocks, two blocks may use pos 0 and 1. Positions 1 and 2 would leave
    // slot 0 empty, and two blocks with pos 0 would leave slot 1 empty; keysDefined then refuses
    // the sensor because of the unnamed slot.
    std::vector<std::string> names(keyBlocks.size());
    for (const ParamValStore* block : keyBlocks) {
        int pos = -1;
        if (!block->getInt(Cfg::KEYPOS, pos) || pos < 0 || static_cast<size_t>(pos) >= names.size()) {
            msgs.add(esWarning, "key spec: pos value out of range");
            continue;
        }
        std::string elem;
        // The result is not tested here, because an empty name is refused later by keysDefined.
        block->getString(Cfg::KEYELEM, elem);
        names[static_cast<size_t>(pos)] = trim(elem);
    }
    return names;
}

// Builds the row of one "metrics" block into the table; false (after one
// message) when the block is bad.
class MetricTableBuilder {
public:
    // The key names must be complete before the builder is made, since they set the first value
    // row. With two keys, rows 0 and 1 are for keys, row 2 is the metric key and values start at
    // row 3.
    MetricTableBuilder(GenericSensorSpec& s, const char* p, const char* n, MessageList& m)
        : spec(s), path(p), name(n), msgs(m), nextValueRow(s.keyNames.size() + 1) {}

    // The table is written only after the block has passed its checks, so a bad block changes
    // nothing. The first failed check decides the message.
    bool addBlock(const ParamValStore& block) {
        std::string metric;
        if (!block.getString(Cfg::MNAME, metric)) {
            return msgs.fail("Missing required parameter \"%s\" in metrics definition in file %s, skipping sensor %s.",
                             Cfg::MNAME.c_str(), path, name);
        }
        // Key names are trimmed in the same way, so blanks around either one do not prevent a
        // match.
        metric = trim(metric);
        // This string has to live as long as m, which points into it.
        const std::string shownMetric = logExcerpt(metric);
        const char* m = shownMetric.c_str();
        // The copy into the row below takes the whole name without another test, so this limit
        // must stay within the size of metricName.
        if (metric.size() > GENERIC_MAX_NAME_LEN) {
            return msgs.fail("Metric name %s in file %s is longer than %zu characters, skipping sensor %s.", m, path,
                             GENERIC_MAX_NAME_LEN, name);
        }
        int id = 0;
        if (!block.getInt(Cfg::MID, id)) return missingTwoBlanks(Cfg::MID, m);
        std::string typeWord;
        if (!block.getString(Cfg::MTYPE, typeWord)) return missingOneBlank(Cfg::MTYPE, m);
        const TypeWord* type = findType(typeWord);
        if (type == nullptr) {
            return msgs.fail("Disallowed type %s for metric %s in file %s, skipping sensor %s.",
                             logExcerpt(typeWord).c_str(), m, path, name);
        }
        int len = 0;
        if (!block.getInt(Cfg::MLEN, len)) return missingOneBlank(Cfg::MLEN, m);
        std::string semanticWord;
        if (!block.getString(Cfg::MSEMANTIC, semanticWord)) return missingTwoBlanks(Cfg::MSEMANTIC, m);
        const SemanticWord* semantic = findSemantic(semanticWord);
        if (semantic == nullptr) {
            return msgs.fail("Disallowed semantic type %s for metric %s in file %s, skipping sensor %s.",
                             logExcerpt(semanticWord).c_str(), m, path, name);
        }
        // A UINT32 of length 8 ends here. STRING has length 0 in the type table and is held only
        // by the range test that follows.
        if (type->len != 0 && len != type->len) {
            return msgs.fail("Type/length mismatch: metric: %s, type: %d, length: %d, skipping sensor %s.", m,
                             static_cast<int>(type->type), len, name);
        }
        if (len < 1 || len > GENERIC_MAX_STRING_LEN) {
            return msgs.fail("Disallowed length %d for metric %s in file %s (1 to %d), skipping sensor %s.", len, m,
                             path, GENERIC_MAX_STRING_LEN, name);
        }
        // The id is tested while it is still an int: the 16-bit cast below would turn 65537 into
        // 1.
        if (id < 1 || id > GENERIC_MAX_METRIC_ID) {
            return msgs.fail("Disallowed id %d for metric %s in file %s (1 to %d), skipping sensor %s.", id, m, path,
                             GENERIC_MAX_METRIC_ID, name);
        }

        // Starting from zeros pads the name with NULs.
        MetricsMetadata row{};
        std::memcpy(row.metricName, metric.data(), metric.size());  // the rest stays NUL
        row.metricID = static_cast<uint16_t>(id);
        row.metricType = static_cast<uint16_t>(type->type);
        row.metricLen = static_cast<uint16_t>(len);
        row.metricSemantic = static_cast<uint16_t>(semantic->semantic);
        const bool keyElemSemantic = semanticWord == KEYELEM_WORD;
        const bool stringType = type->type == DT_STRING;

        // A key row's place comes from the key's position, not from the order of the blocks: with
        // keys node and disk, a disk block that comes first still goes to row 1. A later block of
        // the same name overwrites that row and uses up no value row.
        for (size_t i = 0; i < spec.keyNames.size(); ++i) {
            if (spec.keyNames[i] != metric) continue;
            if (!keyElemSemantic) {
                return msgs.fail("Key element %s must have semantic type \"KEYELEM\", skipping sensor %s.", m, name);
            }
            if (!stringType) {
                return msgs.fail("Key element %s must have type \"STRING\", skipping sensor %s.", m, name);
            }
            spec.metrics[i] = row;
            return true;
        }
        // Runs out when too few blocks define keys. Two keys and three blocks give four rows, so
        // only row 3 is for a value; a second block that names no key finds nextValueRow at 4 and
        // fails.
        if (nextValueRow >= spec.metrics.size()) {
            return keyCountMismatch(path, name, msgs);
        }
        // Past the loop the name is not among the key names, so a key element here has no position
        // to go to.
        if (keyElemSemantic) {
            return msgs.fail("Metric %s cannot have semantic type \"KEYELEM\", skipping sensor %s.", m, name);
        }
        if (stringType) {
            return msgs.fail("Metric %s cannot have type \"STRING\", skipping sensor %s.", m, name);
        }
        // Value rows keep the order of their blocks in the file.
        spec.metrics[nextValueRow++] = row;
        return true;
    }

    // Rows up to here hold a definition; fewer than the blocks when a key
    // element was defined again by a later block.
    size_t filledRows() const { return nextValueRow; }

private:
    // The text differs from that of missingTwoBlanks by one blank before the quoted key, so
    // joining the two would change a message.
    bool missingOneBlank(const std::string& key, const char* metric) {
        return msgs.fail("Missing required parameter \"%s\" for metric %s in file %s, skipping sensor %s.", key.c_str(),
                         metric, path, name);
    }
    bool missingTwoBlanks(const std::string& key, const char* metric) {
        return msgs.fail("Missing required parameter  \"%s\" for metric %s in file %s, skipping sensor %s.",
                         key.c_str(), metric, path, name);
    }

    // The builder owns none of these four; the spec, both strings and the message list must
    // outlive it.
    GenericSensorSpec& spec;
    const char* path;
    const char* name;
    MessageList& msgs;
    // Next free row for a value metric, moved on by one for each value block accepted.
    size_t nextValueRow;
};

// Every key position must hold the metric definition of its key name.
bool keysDefined(const GenericSensorSpec& spec, const char* path, const char* name, MessageList& msgs) {
    bool ok = true;
    // Goes on after a bad key so that each one gets its message. The index is valid in the table
    // as well, which holds at least the key rows and the metric-key row. A key without a block
    // still has its zeroed row, whose empty name cannot equal the key.
    for (size_t i = 0; i < spec.keyNames.size(); ++i) {
        const std::string& key = spec.keyNames[i];
        // One name at two positions: its definition fills the first only.
        const auto earlier = spec.keyNames.begin() + static_cast<std::ptrdiff_t>(i);
        // Only the positions before i are searched, so for node, disk, node the message comes at
        // the third. Empty names are left to the next branch, or several unnamed keys would count
        // as one name used twice.
        if (!key.empty() && std::find(spec.keyNames.begin(), earlier, key) != earlier) {
            msgs.add(esError, "Key element %s is named at two positions of \"%s\" in file %s, skipping sensor %s.",
                     logExcerpt(key).c_str(), Cfg::KEYELEMS.c_str(), path, name);
            ok = false;
        } else if (key.empty() || key != spec.metrics[i].metricName) {
            // An unnamed key (its "pos" was out of range) has no definition either.
            msgs.add(esError,
                     "Key element %s does not have a matching metric definition in file %s, skipping sensor %s",
                     logExcerpt(key).c_str(), path, name);
            ok = false;
        }
    }
    return ok;
}

// Rows are found by name when records are filled and by element id at the
// collector: a second row of either would write over the first's field or
// leave the collector two fields it cannot tell apart. The metric-key row
// takes part, so neither its name nor its id can be reused.
bool rowsDistinct(const GenericSensorSpec& spec, const char* path, const char* name, MessageList& msgs) {
    bool ok = true;
    for (size_t i = 0; i < spec.metrics.size(); ++i) {
        const MetricsMetadata& row = spec.metrics[i];
        // Each row is compared with those before it and stops at its first clash, which gives at
        // most one message per row. With ids 5, 7 and 5 the third row is reported against the
        // first.
        for (size_t j = 0; j < i; ++j) {
            const MetricsMetadata& earlier = spec.metrics[j];
            if (std::strncmp(row.metricName, earlier.metricName, MAX_METRIC_NAME_LEN) == 0) {
                ok = msgs.fail("Metric name %s is defined twice in file %s, skipping sensor %s.",
                               logExcerpt(row.metricName).c_str(), path, name);
                break;
            }
            if (row.metricID == earlier.metricID) {
                ok = msgs.fail("Metrics %s and %s share the id %u in file %s, skipping sensor %s.",
                               logExcerpt(earlier.metricName).c_str(), logExcerpt(row.metricName).c_str(),
                               static_cast<unsigned>(row.metricID), path, name);
                break;
            }
        }
    }
    return ok;
}

// The table must fit one template message, and one record one data message.
bool fitsExport(const GenericSensorSpec& spec, const char* path, const char* name, MessageList& msgs) {
    size_t templateBytes = genericTemplateMessageSize(spec.metrics.size());
    if (templateBytes > IPFIX_MAX_MESSAGE_LEN) {
        return msgs.fail(
            "Too many metrics in file %s: %zu rows need a template message of %zu bytes (at most %u), skipping sensor "
            "%s.",
            path, spec.metrics.size(), templateBytes, IPFIX_MAX_MESSAGE_LEN, name);
    }
    // Summed as size_t, because a 16-bit total of the row lengths could wrap and let an oversized
    // record pass.
    size_t recordBytes = 0;
    for (const MetricsMetadata& row : spec.metrics) recordBytes += row.metricLen;
    // A record travels inside a set, so the message header and one set header come off the limit.
    const size_t maxRecord = IPFIX_MAX_MESSAGE_LEN - IPFIX_HEADER_LEN - IPFIX_SET_HEADER_LEN;
    if (recordBytes > maxRecord) {
        return msgs.fail(
            "Records of %zu bytes defined in file %s do not fit one data message (at most %zu), skipping "
            "sensor %s.",
            recordBytes, path, maxRecord, name);
    }
    return true;
}

}  // namespace

// The top-level rows hold the addresses of this object's own stores, which the constructor body
// then fills. A memberwise copy would still point at the stores of the object it was copied from.
GenericMetaSchema::GenericMetaSchema()
    : kelvoSensorMetasDef{
          {Cfg::paramVec, 0, Cfg::KEYELEMS, "Key elements", &keysDefStore},
          {Cfg::paramVec, 0, Cfg::PROXYCONF, "Proxy configuration", &proxyDefStore},
          {Cfg::paramVec, 0, Cfg::METRICS, "Metric definitions", &metricsDefStore},
          {Cfg::intVec, 0, Cfg::SENSORID, "Sensor identifier", nullptr},
      } {
    keysDefStore.putDefArray(rowCount(keyDef), keyDef);
    proxyDefStore.putDefArray(rowCount(proxyDef), proxyDef);
    metricsDefStore.putDefArray(rowCount(metricDef), metricDef);
    // numTopLevelDefs has to match the four rows listed above.
    defStore.putDefArray(numTopLevelDefs, kelvoSensorMetasDef);
}

// A configured directory comes first: "/etc/meta" and sensor "disk" give "/etc/meta/disk.cfg", and
// an empty directory gives "disk.cfg", relative to the working directory. Without that parameter
// the file is looked for beside the daemon's configuration file.
std::string genericMetaFilePath(const ParamValStore& daemonCfg, const std::string& sensorName) {
    std::string dir;
    if (daemonCfg.getString(Cfg::METACFGDIR, dir)) {
        dir = trim(dir);
        if (!dir.empty() && dir.back() != '/') dir += '/';
    } else {
        daemonCfg.getString(Cfg::CONFIG, dir);
        std::string::size_type slash = dir.rfind('/');
        // The slash is kept, so "/opt/main.cfg" leaves "/opt/" and "/main.cfg" leaves "/". A path
        // without a slash leaves an empty directory.
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    return dir + sensorName + ".cfg";
}

// Adds up one message that holds the template for the metadata, the metadata rows themselves and
// the template for the metrics. Each further row costs one MetricsMetadata and one field
// specifier; the rest is fixed.
size_t genericTemplateMessageSize(size_t rows) {
    // Every field of both templates carries an enterprise number: 8 bytes.
    const size_t fieldSpec = sizeof(FieldSpecifier);
    // As many as the fields addBlock sets in a MetricsMetadata row; a field added there has to be
    // counted here.
    const size_t metaFields = 5;
    const size_t metaTemplateSet = IPFIX_SET_HEADER_LEN + sizeof(IPFIX_Temp) + metaFields * fieldSpec;
    const size_t metaDataSet = IPFIX_SET_HEADER_LEN + rows * sizeof(MetricsMetadata);
    const size_t metricTemplateSet = IPFIX_SET_HEADER_LEN + sizeof(IPFIX_Temp) + rows * fieldSpec;
    return IPFIX_HEADER_LEN + metaTemplateSet + metaDataSet + metricTemplateSet;
}

// True means the spec is complete, though messages may still hold notes and warnings; on false the
// spec is not to be used. Of the entry only the proxy values are read.
bool buildGenericSensorSpec(const ParamValStore& meta, const ParamValStore& entry, const std::string& metaPath,
                            const std::string& sensorName, GenericSensorSpec& spec,
                            std::vector<GenericMetaMessage>& messages) {
    MessageList msgs(messages);
    // Both come from the configuration and stand in every message.
    const std::string shownPath = logExcerpt(metaPath);
    const std::string shownName = logExcerpt(sensorName);
    const char* path = shownPath.c_str();
    const char* name = shownName.c_str();
    // Clears what an earlier use of the same spec may have left.
    spec = GenericSensorSpec();

    if (!meta.getInt(Cfg::SENSORID, spec.sensorID)) {
        return msgs.fail("failed to find parameter %s in %s skipping sensor %s", Cfg::SENSORID.c_str(), path, name);
    }
    // The base class names the sensor's logger after this entry of the name table.
    if (spec.sensorID < 0 || !SensorID::isValid(static_cast<uint32_t>(spec.sensorID))) {
        return msgs.fail("Disallowed %s %d in %s (0 to %u), skipping sensor %s.", Cfg::SENSORID.c_str(), spec.sensorID,
                         path, SensorID::NUM_SENSOR_IDS - 1, name);
    }

    const Cfg::ParamVec* keyBlocks = nullptr;
    const Cfg::ParamVec* metricBlocks = nullptr;
    const Cfg::ParamVec* proxyBlocks = nullptr;
    for (auto group : {std::make_pair(&Cfg::KEYELEMS, &keyBlocks), std::make_pair(&Cfg::METRICS, &metricBlocks),
                       std::make_pair(&Cfg::PROXYCONF, &proxyBlocks)}) {
        // All three groups are required: a file without a proxy block is refused even when the
        // entry gives every proxy value itself.
        if (!meta.getParamStoreVec(*group.first, *group.second)) {
            return msgs.fail("failed to find parameter group %s in %s, skipping sensor %s", group.first->c_str(), path,
                             name);
        }
    }

    if (!readProxyValues(entry, *proxyBlocks->front(), path, name, spec, msgs)) return false;

    spec.keyNames = readKeyNames(*keyBlocks, msgs);
    const size_t n = spec.keyNames.size();
    const size_t m = metricBlocks->size();
    // This test has to precede the table setup: three keys and two blocks would give three rows,
    // and the metric-key row at index 3 would lie outside them.
    if (n > m) {
        return keyCountMismatch(path, name, msgs);
    }

    // One row per block and one for the metric key. Two keys and five blocks give six rows: 0 and
    // 1 for keys, 2 for the metric key, 3 to 5 for values.
    spec.metrics.assign(m + 1, MetricsMetadata{});
    spec.metrics[n] = metricKeyRow();
    MetricTableBuilder builder(spec, path, name, msgs);
    bool allBlocksGood = true;
    // addBlock stands left of the && so that it runs for every block, even after a failure, and
    // one pass reports all bad blocks.
    for (const ParamValStore* block : *metricBlocks) allBlocksGood = builder.addBlock(*block) && allBlocksGood;
    if (!allBlocksGood) return false;
    // An unfilled row would go out as a field of id 0 and length 0.
    spec.metrics.resize(builder.filledRows());
    // The keys are checked first, since two undefined key rows both have an empty name and
    // rowsDistinct would report them as duplicates.
    if (!keysDefined(spec, path, name, msgs)) return false;
    if (!rowsDistinct(spec, path, name, msgs)) return false;
    return fitsExport(spec, path, name, msgs);
}
