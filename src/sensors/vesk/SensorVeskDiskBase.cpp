/*
 * Runs one poll for counters kept per disk and turns the reply into an array of fixed-length
 * records. A bad verdict on the query is logged and leaves the set empty. On a good one the array
 * is sized to the reply, zeroed and filled record by record: the subclass writes the keys, then
 * the shared code writes the values. The set's count is cleared at the start and set only after
 * the last record, so a poll that fails midway reports nothing.
 */
#include "sensors/vesk/SensorVeskDiskBase.h"

#include <cstring>

#include "sensors/vesk/RecordArray.h"

SensorVeskDiskBase::SensorVeskDiskBase(const std::vector<MetricsMetadata>& rows,
                                       const std::vector<uint32_t>& rowsPerSensor, SensorID::SensorID sid,
                                       const char* request, uint32_t recordLength)
    : VeskCounterSensor(sid, request, rows, rowsPerSensor), veskDiskMetricDataSet{0, recordLength, nullptr} {}

// Does not free the records: a virtual call made from here would no longer reach the subclass that
// owns them.
SensorVeskDiskBase::~SensorVeskDiskBase() = default;

const dataSet_t* SensorVeskDiskBase::getMetricData() {
    const auto start = now();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    veskDiskMetricDataSet.numSets = 0;
    CounterPoll poll = query();
    if (poll.verdict != CounterVerdict::Good) {
        reportDiskFailure(poll, ladder);
        ladder.endPoll();
        return &veskDiskMetricDataSet;
    }
    const RecordList_t& records = *poll.response->getRecordList();
    const uint32_t count = static_cast<uint32_t>(records.size());
    keepOrReallocate(veskDiskMetricData, allocatedSets, count, [this] { freeDiskMetricData(); },
                     [this](uint32_t n) { return allocateDiskMetricData(n); });
    // Records are reused across polls: no byte of an earlier poll may reach a collector.
    std::memset(veskDiskMetricData, 0, static_cast<std::size_t>(count) * veskDiskMetricDataSet.setLength);
    startNewRecordSet();
    uint32_t index = 0;
    for (RecordListIterator_t it = records.begin(); it != records.end(); ++it, ++index) {
        // One bad record ends the poll. Those already filled are not sent, because the count is
        // still 0.
        if (!fillInKeys(index, it)) {
            ladder.fail(logger(), getRequest() +
                                      " data check returned with error, invalid key or data, records will be ignored!");
            ladder.endPoll();
            return &veskDiskMetricDataSet;
        }
        auto* values = reinterpret_cast<unsigned char*>(getDiskMetricPtr(index));
        notePerBucketFields(kavstatPerBucketFieldChecked, fillPerDiskValues(*it, values, logger()), getRequest(),
                            logger());
    }
    veskDiskMetricDataSet.numSets = count;
    veskDiskMetricDataSet.data = veskDiskMetricData;
    warnIfSlow(start, "SensorVeskDisk");
    ladder.succeed(logger());
    ladder.endPoll();
    return &veskDiskMetricDataSet;
}

// Clears the pointer and the count after freeing, so a later poll allocates afresh instead of
// writing to freed memory.
int32_t SensorVeskDiskBase::shutdown() {
    VeskCounterSensor::shutdown();
    freeDiskMetricData();
    veskDiskMetricData = nullptr;
    allocatedSets = 0;
    veskDiskMetricDataSet.numSets = 0;
    veskDiskMetricDataSet.data = nullptr;
    return 0;
}

// Words the messages for verdicts that should name the request or return code; the others go to
// the inherited reportFailure. The response is read only for ErrorReply, as there may be none
// after NoReply.
void SensorVeskDiskBase::reportDiskFailure(const CounterPoll& poll, SourceLadder& ladder) {
    const std::string& request = getRequest();
    switch (poll.verdict) {
    case CounterVerdict::NoReply:
    case CounterVerdict::NoResult:
        ladder.fail(logger(), "No results received from " + request + ", no metrics to report.");
        break;
    case CounterVerdict::ErrorReply:
        ladder.fail(logger(), request + " error: " + poll.response->getName() + ".");
        break;
    case CounterVerdict::BadReturnCode:
        ladder.fail(logger(), "Data conversion error from " + request + ": rc=" + std::to_string(poll.returnCode) +
                                  ", no metrics to report ");
        break;
    default:
        reportFailure(poll, ladder);
        break;
    }
}
