/*
 * Condenses the kernel's TCP socket table into a single record of state counts and queued bytes.
 * Each poll starts from fresh counts, passes the lines after the header to countTcpLine, and
 * stores the totals only when the whole file was read. The result of parseInputFile tells
 * nodeRecordSet whether this poll has a record to send.
 */
#include "sensors/linux/SensorNetstat.h"

#include <iterator>

#include "sensors/SensorFactory.h"
#include "sensors/linux/NetstatParser.h"
#include "util/Logger.h"

namespace {

constexpr ValueRow<InRowOrder> kNetstatRows[] = {
    // metric name        element type        semantic
    {"ns_established",    12110, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    {"ns_timewait",       12111, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    {"ns_closewait",      12112, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    {"ns_listen",         12113, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    // Local established connections, each counted once.
    {"ns_localconn",      12114, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    {"ns_remoteconn",     12115, DT_UINT_32, SEMTYPE_QUANTITY, {}},
    // Bytes queued on local established sockets, then on remote ones.
    {"ns_local_bytes_s",  12116, DT_UINT_64, SEMTYPE_QUANTITY, {}},
    {"ns_local_bytes_r",  12117, DT_UINT_64, SEMTYPE_QUANTITY, {}},
    {"ns_remote_bytes_s", 12118, DT_UINT_64, SEMTYPE_QUANTITY, {}},
    {"ns_remote_bytes_r", 12119, DT_UINT_64, SEMTYPE_QUANTITY, {}},
};
constexpr ValueTable<InRowOrder> kNetstat{kNetstatRows};
static_assert(uniqueElements(kNetstat) && knownTypes(kNetstat), "Netstat table");
// Six 4-byte counts and four 8-byte sums make 24 + 32 = 56 bytes; with a head of 112 that is 168.
static_assert(recordSize(kNetstat) == 168, "Netstat record layout changed");

}  // namespace

const char* const SensorNetstat::tcpFile = "/proc/net/tcp";

static RegisterSensorGenerator<SensorNetstat> registerSensorNetstat(SensorID::Netstat, SensorNetstat::generate);

SensorNetstat::SensorNetstat(const std::string& path) : ProcFileSensor(SensorID::Netstat, kNetstat, path) {}

AbstractSensor* SensorNetstat::generate() { return new SensorNetstat(); }

const dataSet_t* SensorNetstat::getMetricData() { return nodeRecordSet(parseInputFile()); }

bool SensorNetstat::parseInputFile() {
    NetstatCounts counts;
    // The first line holds column titles, not a socket, and must not reach countTcpLine.
    bool headerLine = true;
    bool readOK = inFile.forEachLine([&](std::string_view line) {
        if (headerLine)
            headerLine = false;
        else
            countTcpLine(line, counts);
    });
    if (!readOK) {
        // Send nothing rather than the counts of part of the table.
        log->logError("Could not read from %s", inFile.path().c_str());
        return false;
    }

    // Entries follow the row order of kNetstatRows, which the compiler cannot check beyond their
    // number. The halving turns table lines into connections: 6 local lines are sent as 3.
    const uint64_t values[] = {
        counts.connStates[TCP_ESTABLISHED], counts.connStates[TCP_TIME_WAIT], counts.connStates[TCP_CLOSE_WAIT],
        counts.connStates[TCP_LISTEN],
        // Both ends of a connection within the node are in the table.
        counts.lclconns / 2, counts.rmtconns,
        counts.lcltxbytes, counts.lclrvbytes, counts.rmttxbytes, counts.rmtrvbytes,
    };
    static_assert(std::size(values) == kNetstat.count, "one value per row");
    storeRowValues(kNetstat, values, nodeValues());
    return true;
}

// Follows the state of the file reader, unlike the load and memory sensors, which report 0
// whatever happens.
int32_t SensorNetstat::getStatus() const { return inFile.good() ? 0 : -1; }
