#include "sensors/GenericRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <new>
#include <set>
#include <sstream>

#include "ipfix/MetricKey.h"
#include "sensors/DecimalText.h"
#include "sensors/RecordWriter.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "util/FNV1AHash.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

namespace {

// Formatted stream extraction: leading blanks skipped, the number ends where
// it cannot go on; fails when no number is read or it does not fit T.
template <class T>
bool readNumber(std::string_view text, T& value) {
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    in >> value;
    return !in.fail();
}

template <class T>
void putBigEndian(uint8_t* field, T value) {
    T wire;
    storeBigEndian(wire, value);
    std::memcpy(field, &wire, sizeof wire);
}

// Reads an unsigned integer of type T into a field of its width. Stream
// extraction takes "-5" for an unsigned type as its wrapped value (2^32 - 5);
// a negative count or gauge does not fit, so it fails here.
template <class T>
bool readInto(std::string_view text, uint32_t len, uint8_t* field) {
    T v = 0;
    if (DecimalText::startsNegative(text) || !readNumber(text, v)) return false;
    if (len == sizeof v) putBigEndian(field, v);
    return true;
}

constexpr size_t MAX_RECORD_BYTES = 64u * 1024 * 1024;

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// d * scale + 0.5 truncated toward zero, as the bits of a 64-bit integer:
// unsigned from 2^63 up when allowUnsigned, else signed. False outside that.
bool scaleToInteger(double d, double scale, bool allowUnsigned, uint64_t& bits) {
    const double x = std::trunc(d * scale + 0.5);
    if (!(x >= -kTwoTo63)) return false;  // also NaN
    if (x < kTwoTo63) {
        bits = static_cast<uint64_t>(static_cast<int64_t>(x));
        return true;
    }
    if (!allowUnsigned || !(x < kTwoTo64)) return false;
    bits = static_cast<uint64_t>(x);
    return true;
}

}  // namespace

bool convertGenericValue(uint32_t type, uint32_t len, std::string_view text, uint8_t* field,
                         const char*& failWord) {
    switch (type) {
        case DT_UINT_32:
            failWord = "uint32_t";
            return readInto<uint32_t>(text, len, field);
        case DT_UINT_64:
            failWord = "uint64_t";
            return readInto<uint64_t>(text, len, field);
        case DT_FPCENTI_32:
        case DT_FPMICRO_64: {
            failWord = "double";
            const bool centi = type == DT_FPCENTI_32;
            double d = 0;
            uint64_t bits = 0;
            if (!readNumber(text, d) || !scaleToInteger(d, centi ? 100.0 : 1000000.0, !centi, bits)) return false;
            if (centi && len == 4) putBigEndian(field, static_cast<uint32_t>(bits));  // the low 32 bits
            if (!centi && len == 8) putBigEndian(field, bits);
            return true;
        }
        default:
            return true;
    }
}

GenericRecords::GenericRecords(const std::vector<MetricsMetadata>& table) {
    uint32_t offset = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const MetricsMetadata& row = table[i];
        const std::string name(row.metricName, strnlen(row.metricName, sizeof row.metricName));
        posMap.emplace(name, offset);
        offset += row.metricLen;
        metrics.push_back({name, row.metricType, row.metricLen});
        if (row.metricID == metric_key) metricKeyPos = i;
    }
    for (size_t j = 0; j < metricKeyPos; ++j) {
        size_t first = 0;
        while (metrics[first].name != metrics[j].name) ++first;
        firstKeyRow.push_back(first);
    }
    metricDataSet = {0, offset, nullptr};
}

const dataSet_t* GenericRecords::none() {
    metricDataSet.numSets = 0;
    return &metricDataSet;
}

void GenericRecords::release() {
    metricData.release();
    metricDataSet.numSets = 0;
    metricDataSet.data = nullptr;
}

// The state of filling one poll's records.
class GenericRecords::Poll {
public:
    Poll(GenericRecords& r, const Owner& o, Logger& l) : recs(r), owner(o), log(l), collisions(l, o.sensorName) {}

    // A record problem: true when its message is to be written.
    bool problem() {
        const bool logIt = recs.dataPrevReadOK && dataReadOK;
        dataReadOK = false;
        return logIt;
    }

    // The values of the key rows, in row order; false when one is missing.
    bool findKeys(const PairGroups::Group& keys) {
        keyValues.resize(recs.metricKeyPos);
        for (size_t j = 0; j < recs.metricKeyPos; ++j) {
            const std::string& name = recs.metrics[j].name;
            if (keys.find(name, keyValues[j])) continue;
            if (problem()) {
                log.logWarning("Required key element %s not found in the input set of key elements, skipping",
                               name.c_str());
                log.logWarning("Input key elements do not match metadata, skipping");
            }
            return false;
        }
        return true;
    }

    // Writes the record whose key values findKeys has just found.
    void write(uint8_t* record, const PairGroups::Group& keys, const PairGroups::Group& values) {
        // The key strings after node and sensor name make the cluster key.
        KeyChain clusterChain;
        for (size_t j = 0; j < recs.metrics.size(); ++j) {
            const metricInfo& row = recs.metrics[j];
            uint8_t* field = record + recs.posMap[row.name];
            if (j < recs.metricKeyPos) {
                // Rows of one name share their value, a substitution included.
                std::string_view& v = keyValues[recs.firstKeyRow[j]];
                substituteDash(j, v);
                putName(reinterpret_cast<char*>(field), row.len, v);
                if (j >= 2) clusterChain.add(v.data(), static_cast<uint32_t>(v.size()));
            } else if (j == recs.metricKeyPos) {
                const uint32_t clusterKey = claim(clusterChain.value());
                // Without key rows the metric key's own row names the node key.
                std::string_view node = "";
                if (recs.metricKeyPos > 0) {
                    node = keyValues[0];
                } else {
                    keys.find(row.name, node);
                }
                const MetricKey key = makeMetricKey(FNV1AHash32(node.data(), static_cast<uint32_t>(node.size())),
                                                    clusterKey, owner.sensorID);
                std::memcpy(field, &key, std::min<size_t>(row.len, sizeof key));
            } else {
                writeValue(field, row, values);
            }
        }
    }

    bool clean() const { return dataReadOK; }

private:
    void substituteDash(size_t j, std::string_view& v) {
        if (j > 1 || v != "-") return;
        const std::string& own = j == 0 ? owner.nodeName : owner.sensorName;
        log.logDebug(j == 0 ? "Proxy provided no valid node name: %s, using quorind internal node name: %s"
                            : "Proxy provided no valid sensor name: %s, using quorind internal sensor name: %s",
                     "-", own.c_str());
        v = own;
    }

    // A cluster id not yet given out in this poll (0 is never tested).
    uint32_t claim(uint32_t clusterKey) {
        if (clusterKey == 0) return 0;
        return collisions.claim(usedClusterIDs, clusterKey, [&] {
            std::string names;
            for (size_t k = 2; k < recs.metricKeyPos; ++k) names += recs.metrics[k].name + " ";
            return names;
        });
    }

    void writeValue(uint8_t* field, const metricInfo& row, const PairGroups::Group& values) {
        std::string_view text;
        if (!values.find(row.name, text)) {
            if (problem()) log.logWarning("Missing value for metric %s", row.name.c_str());
            return;
        }
        const char* failWord = "";
        if (!convertGenericValue(row.type, row.len, text, field, failWord) && problem())
            log.logWarning("Failed to convert %s value (%s) for metric %s, skipping", failWord,
                           logExcerpt(text).c_str(), row.name.c_str());
    }

    GenericRecords& recs;
    const Owner& owner;
    Logger& log;
    bool dataReadOK = true;
    ClusterKeySet usedClusterIDs;
    CollisionLog collisions;
    std::vector<std::string_view> keyValues;
};

const dataSet_t* GenericRecords::fill(const GenericParser::RecordList& records, const Owner& owner, Logger& log) {
    const size_t n = records.size();
    const size_t length = metricDataSet.setLength;
    // The record count comes from outside: a reply of tiny records could ask
    // for more memory than a sensor should ever hold.
    if (length != 0 && n > MAX_RECORD_BYTES / length) {
        log.logError("Sensor %s: %zu records of %zu bytes are more than %zu bytes, no metrics to report.",
                     owner.sensorName.c_str(), n, length, MAX_RECORD_BYTES);
        return none();
    }
    uint8_t* first = nullptr;
    try {
        first = metricData.prepare(n * length);
    } catch (const std::bad_alloc&) {
        log.logError("Sensor %s: no memory for %zu records of %zu bytes, no metrics to report.",
                     owner.sensorName.c_str(), n, length);
        release();
        return none();
    }
    metricDataSet.data = first;

    uint32_t slot = 0;
    bool clean = true;
    {
        // The poll's collision count line is written as it ends, before the lines below.
        Poll poll(*this, owner, log);
        for (const GenericParser::Record record : records) {
            if (!poll.findKeys(record.keys)) continue;
            poll.write(first + slot * length, record.keys, record.values);
            ++slot;
        }
        clean = poll.clean();
    }
    metricDataSet.numSets = slot;
    if (clean != dataPrevReadOK) {
        if (clean)
            log.logInfo("Sensor %s: read response data without errors, enabling data read error logging",
                        owner.sensorName.c_str());
        else
            log.logInfo("Sensor %s: errors with response data, pausing error logs to avoid repeated entries",
                        owner.sensorName.c_str());
        dataPrevReadOK = clean;
    }
    return &metricDataSet;
}
