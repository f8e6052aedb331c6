/*
 * Turns the kernel's interface table into one record per interface that the name filter lets
 * through. A poll refreshes the filter, checks the column header, and appends a record for each
 * data line through addRecord. getMetricData then derives the number of records from the bytes
 * collected. The columns of the table, the counters in NetDev::Interface and the rows of kNetRows
 * must share one order, because values are matched by position.
 */
#include "sensors/linux/SensorNetwork.h"

#include "sensors/SensorFactory.h"
#include "sensors/KeyedRecord.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

const char* const SensorNetwork::netFile = "/proc/net/dev";

namespace {

const char* const filter_key = "netdev_name";

constexpr KeyField kNetKeys[] = {{"netdev_name", 10100, 32, nullptr}};
// The counters of a table line, in column order.
constexpr ValueRow<InRowOrder> kNetRows[] = {
    // metric name          element type        semantic
    {"netdev_bytes_r",      10101, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_packets_r",    10102, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_errors_r",     10103, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_drops_r",      10104, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_fifo_r",       10105, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_frames_r",     10106, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_compressed_r", 10107, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_multicast_r",  10108, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_bytes_s",      10111, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_packets_s",    10112, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_errors_s",     10113, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_drops_s",      10114, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_fifo_s",       10115, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_collisions",   10116, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_carrier",      10117, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"netdev_compressed_s", 10118, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
};
constexpr KeyedRecordLayout<InRowOrder> kNet{kNetKeys, kNetRows};
// Ties the table to the parser: a counter added on one side only stops the build.
static_assert(validLayout(kNet) && kNet.values.count == NetDev::NUM_COUNTERS, "Network layout");
static_assert(recordSize(kNet) == 272, "Network record layout changed");

}  // namespace

static RegisterSensorGenerator<SensorNetwork> registerSensorNetwork(SensorID::Network, SensorNetwork::generate);

AbstractSensor* SensorNetwork::generate() { return new SensorNetwork(); }

SensorNetwork::SensorNetwork(const std::string& netFilePath)
    : ProcFileSensor(SensorID::Network, kNet, netFilePath),
      netMetricDataSet{0, 0, nullptr},
      netFilter(filter_key) {}

const dataSet_t* SensorNetwork::getMetricData() {
    // Reset first, so that a poll whose parse fails returns an empty set and not the count of the
    // previous one.
    netMetricDataSet.numSets = 0;
    const bool parsed = parseInputFile();
    // Runs after failed parses too, and before data() and size() are taken for the data set.
    records.settle();
    if (parsed) {
        netMetricDataSet.setLength = recordSize(kNet);
        netMetricDataSet.data = records.data();
        // The buffer holds bytes, not records: 816 bytes at 272 each are 3 interfaces.
        netMetricDataSet.numSets = static_cast<uint32_t>(records.size() / recordSize(kNet));
    }
    return &netMetricDataSet;
}

bool SensorNetwork::parseInputFile() {
    // Updated once before the read, so that the whole table is judged by the same filter setting.
    netFilter.update(filter, log.get());
    records.clear();
    const char* path = inFile.path().c_str();
    // Line 0 is the first header, line 1 names the columns.
    size_t lineNo = 0;
    bool layoutOK = false;
    NetDev::Interface ifc;
    // lineNo counts the lines delivered, so 0 afterwards means that nothing was read. Once the
    // header fails to match, the remaining lines are passed over without being parsed.
    bool readOK = inFile.forEachLine([&](std::string_view line) {
        size_t current = lineNo++;
        if (current == 1) layoutOK = NetDev::headerMatches(line);
        if (current < 2 || !layoutOK) return;
        switch (NetDev::parseLine(line, ifc)) {
        case NetDev::LineKind::Blank:
            return;
        case NetDev::LineKind::Malformed:
            log->logDebug("Unexpected line in %s skipped: %s", path, logExcerpt(line).c_str());
            return;
        case NetDev::LineKind::Data:
            // A filtered interface is dropped before any space is reserved for it, so the records
            // stay contiguous.
            if (!netFilter.excludes(ifc.name, log.get())) addRecord(ifc);
            return;
        }
    });
    // Not open, or not readable from its start: the reader retries a failed
    // rewind on the next poll, so a passing fault does not stop the sensor.
    if (!readOK && lineNo == 0) {
        log->logError("Could not read from %s", path);
        return false;
    }
    // A read error after the header ends the table like its end: the
    // interfaces read so far are sent.
    if (!layoutOK) {
        // A file with fewer than two lines ends here as well, since the column header was never
        // seen and layoutOK is still false.
        log->logError("Unexpected content in %s", path);
        records.clear();
        return false;
    }
    return true;
}

// Appends one record at the end of the buffer. The pointer from extend is used only within this
// call; getMetricData asks for the start of the data after the last record is in.
void SensorNetwork::addRecord(const NetDev::Interface& ifc) {
    unsigned char* record = records.extend(recordSize(kNet));
    fillKeyedRecordHead(kNet, record, ifc.name, nodeName, nodeID, getName(), SensorID::Network);
    storeRowValues(kNet.values, ifc.counters, record + valuesOffset(kNet));
}

// Depends on the file reader alone; an unexpected column header is logged and sends nothing, but
// is not recorded here.
int32_t SensorNetwork::getStatus() const { return inFile.good() ? 0 : -1; }
