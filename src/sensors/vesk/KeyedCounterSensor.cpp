/*
 * Turns one counter reply into an array of fixed-length records and hands it out as a data set.
 * getMetricData opens the poll's collision log, runs pollSets, then drops the log and the claimed
 * cluster ids. Inside, pollRecords queries, judges the reply and fills record after record: names,
 * keys with the metric key, table values, extra values, then values from the following replies.
 * The data set points into memory the sensor owns, which the next poll prepares anew and shutdown
 * releases.
 */
#include "sensors/vesk/KeyedCounterSensor.h"

#include "sensors/RecordWriter.h"
#include "util/LogExcerpt.h"

KeyedCounterSensor::KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout,
                                       PollReport report)
    : KeyedCounterSensor(sid, request, layout, report, {}, {}) {}

// The base is built before the layout member exists, so the join helpers are static and work on
// the constructor's parameter.
KeyedCounterSensor::KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout,
                                       PollReport report, const std::vector<MetricsMetadata>& moreRows,
                                       const std::vector<uint32_t>& moreRowsPerSensor)
    : VeskCounterSensor(sid, request, joinRows(layout, moreRows), joinCounts(layout, moreRowsPerSensor)),
      layout(layout),
      report(report),
      dataSet{0, recordSize(layout), nullptr} {}

KeyedCounterSensor::~KeyedCounterSensor() = default;

std::vector<MetricsMetadata> KeyedCounterSensor::joinRows(const KeyedLayout& layout,
                                                          const std::vector<MetricsMetadata>& more) {
    std::vector<MetricsMetadata> rows = metricRows(layout);
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

std::vector<uint32_t> KeyedCounterSensor::joinCounts(const KeyedLayout& layout, const std::vector<uint32_t>& more) {
    // The layout's own sensor comes first here and in joinRows, and the two lists must agree. With
    // a layout of 12 rows and further counts of 3 and 4, the counts are 12, 3, 4 and the joined
    // rows must number 19.
    std::vector<uint32_t> counts{metricRowCount(layout)};
    counts.insert(counts.end(), more.begin(), more.end());
    return counts;
}

const dataSet_t* KeyedCounterSensor::getMetricData() {
    // claimClusterID dereferences this optional, so the log has to exist before pollSets runs, and
    // ids can be claimed only during a poll.
    collisions.emplace(logger(), getName());
    const dataSet_t* sets = pollSets();
    collisions.reset();  // its count line
    claims.clear();      // the ids' memory goes with the poll
    return sets;
}

const dataSet_t* KeyedCounterSensor::pollKeyedRecords() {
    const auto start = now();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    // Zeroed before anything can fail, so each early return from pollRecords reports an empty
    // poll.
    dataSet.numSets = 0;
    pollRecords(ladder, start);
    if (report == PollReport::Caching) warnIfSlow(start, "SensorVeskQVR*");
    ladder.endPoll();
    return &dataSet;
}

void KeyedCounterSensor::pollRecords(SourceLadder& ladder, std::chrono::steady_clock::time_point start) {
    CounterPoll poll = query();
    if (!judge(poll, ladder)) return;
    const RecordList_t& replies = *poll.response->getRecordList();
    const uint32_t count = static_cast<uint32_t>(replies.size());
    const uint32_t length = recordSize(layout);
    // One record per reply is the upper bound, since each record uses up at least one reply;
    // records that take followers leave the tail unused.
    unsigned char* bytes = records.prepare(count * length);
    dataSet.data = bytes;
    uint32_t filled = 0;
    // next walks the replies and filled the records. With five replies and an override that takes
    // one follower where there is one, next goes 0, 2, 4, 5 and filled ends at 3. An override that
    // returned less than the next it was given could repeat replies and write past the array.
    for (std::size_t next = 0; next < count; ++filled) {
        unsigned char* record = bytes + static_cast<std::size_t>(filled) * length;
        // numSets is still 0 here, so records already filled in this poll are dropped along with
        // the bad one.
        if (fillRecord(replies[next], record) == KeyVerdict::DropPoll) {
            ladder.fail(logger(), getRequest() +
                                      " data check returned with error, invalid key or data, records will be ignored!");
            return;
        }
        next = fillFromFollowers(replies, next + 1, record);
    }
    dataSet.numSets = filled;
    if (report == PollReport::PerDisk) {
        warnIfSlow(start, "SensorVeskDisk");
        ladder.succeed(logger());
    }
}

bool KeyedCounterSensor::judge(const CounterPoll& poll, SourceLadder& ladder) {
    // The common judge reports to the ladder itself. The per-disk path bypasses it, which is why
    // pollRecords calls succeed() once the records are filled.
    if (report != PollReport::PerDisk) return judgeCounterPoll(poll, ladder, logger());
    if (poll.verdict == CounterVerdict::Good) return true;
    reportNamedFailure(poll, ladder);
    return false;
}

void KeyedCounterSensor::reportNamedFailure(const CounterPoll& poll, SourceLadder& ladder) {
    const std::string& request = getRequest();
    switch (poll.verdict) {
    case CounterVerdict::NoReply:
    case CounterVerdict::NoResult:
        ladder.fail(logger(), noResultsText(request, poll));
        break;
    case CounterVerdict::ErrorReply:
        ladder.fail(logger(), request + " error: " + logExcerpt(poll.response->getName()) + ".");
        break;
    case CounterVerdict::TooManyRecords:
        ladder.fail(logger(), tooManyRecordsText(request, poll));
        break;
    case CounterVerdict::BadReturnCode:
        ladder.fail(logger(), "Data conversion error from " + request + ": rc=" + std::to_string(poll.returnCode) +
                                  ", no metrics to report ");
        break;
    default:
        // Verdicts without a case of their own are reported as a lost connection; Good does not
        // get here, because judge returns first.
        ladder.fail(logger(), "Cannot connect to kavstat, no metrics to report.");
        break;
    }
}

KeyedCounterSensor::KeyVerdict KeyedCounterSensor::fillRecord(const KavstatRecord& reply, unsigned char* record) {
    fillNameHead(record, nodeName, getName());
    // A dropped poll stops before any value is read. Extra values come last, so an override can
    // build on the keys and table values already in the record.
    if (fillKeys(reply, record) == KeyVerdict::DropPoll) return KeyVerdict::DropPoll;
    fillCounterValues(layout.values, reply, record + valuesOffset(layout), logger());
    fillExtraValues(reply, record);
    return KeyVerdict::Keep;
}

KeyedCounterSensor::KeyVerdict KeyedCounterSensor::fillKeys(const KavstatRecord& reply, unsigned char* record) {
    const KeyChain chain = fillReplyKeys(layout, reply, record, logger());
    putClusterID(record, chain);
    return KeyVerdict::Keep;
}

KeyChain KeyedCounterSensor::fillReplyKeysOrUnknown(const KavstatRecord& reply, unsigned char* record,
                                                    std::size_t named) {
    const KeyChain chain = fillReplyKeys(layout, reply, record, logger());
    // Runs after the chain is built, so the word reaches the record but leaves the cluster id
    // unchanged. named counts from the first key field and must not exceed the layout's key count.
    for (std::size_t key = 0; key < named; ++key)
        if (keyField(record, key)[0] == '\0') putName(keyField(record, key), layout.keys[key].width, "unknown");
    return chain;
}

void KeyedCounterSensor::putClusterID(unsigned char* record, const KeyChain& chain, const std::string* keys) {
    // The key texts are joined inside the callback, so that work waits until a raise needs them.
    // Without keys they are read back from the record, whose key fields must therefore be written
    // before this call.
    const uint32_t clusterID =
        claimClusterID(chain.value(), [&] { return keys != nullptr ? *keys : keyTexts(layout, record); });
    putMetricKey(layout, record, makeMetricKey(nodeID, clusterID, sensorID));
}

int32_t KeyedCounterSensor::shutdown() {
    VeskCounterSensor::shutdown();
    records.release();
    // data points into the array just released, so it is cleared with the count.
    dataSet.numSets = 0;
    dataSet.data = nullptr;
    return 0;
}
