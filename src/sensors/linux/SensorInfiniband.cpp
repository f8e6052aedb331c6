/*
 * Turns the active InfiniBand ports into one fixed-size record each, filled from small counter
 * files in sysfs. Both init and getMetricData run the status tool through populateIBDevMap, which
 * refreshes ibMap; a poll then walks that map and calls getIBCounter for the rows of kPortRows.
 * That one table supplies the metric metadata, the file names and the byte offsets, so the three
 * stay in step. The returned data set points into a buffer that the sensor reuses, so its contents
 * hold only until the next poll.
 */
#include "sensors/linux/SensorInfiniband.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sensors/SensorFactory.h"
#include "sensors/KeyedRecord.h"
#include "sensors/LineScanner.h"
#include "util/FdHandle.h"
#include "util/Logger.h"

const char* const SensorInfiniband::ibstatusTool = "/usr/sbin/ibstatus";
const char* const SensorInfiniband::sysfsRoot = "/sys/class/infiniband";

namespace {

// Per-port counter directories below the sysfs root and the device's port.
const char* const COUNTERS_DIR = "counters";
const char* const COUNTERS_EXT_DIR = "counters_ext";

// Where a counter is read: from counters/<metric name>, or first from
// counters_ext/<metric name>_64 for those that also exist as 64-bit files.
enum class CounterFile : uint8_t { Narrow, AlsoWide };

// Same name, element number and width as the key in SensorNetwork.cpp; here it carries the port
// name from ibMap.
constexpr KeyField kPortKeys[] = {{"netdev_name", 10100, 32, nullptr}};
// A name here cannot be reworded for display alone, because getMetricData builds the file path
// from it.
constexpr ValueRow<CounterFile> kPortRows[] = {
    // metric name (the counter file)   element type        semantic              source
    {"excessive_buffer_overrun_errors", 10120, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"link_downed",                     10121, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"link_error_recovery",             10122, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"local_link_integrity_errors",     10123, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_rcv_constraint_errors",      10124, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_rcv_data",                   10125, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::AlsoWide},
    {"port_rcv_errors",                 10126, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_rcv_packets",                10127, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::AlsoWide},
    {"port_rcv_remote_physical_errors", 10128, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_rcv_switch_relay_errors",    10129, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_xmit_constraint_errors",     10130, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_xmit_data",                  10131, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::AlsoWide},
    {"port_xmit_discards",              10132, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"port_xmit_packets",               10133, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::AlsoWide},
    {"symbol_error",                    10134, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
    {"VL15_dropped",                    10135, DT_UINT_64, SEMTYPE_TOTALCOUNTER, CounterFile::Narrow},
};
constexpr KeyedRecordLayout<CounterFile> kPort{kPortKeys, kPortRows};
static_assert(validLayout(kPort), "Infiniband layout");
// The 16 counters of 8 bytes take 128 bytes, which leaves 144 for the head in front of them.
static_assert(recordSize(kPort) == 272, "Infiniband record layout changed");
// Built on first use: a sensor may be made while other files are still initialised.
const MetricTables& portTables() {
    // The constructor passes addresses inside these tables to the base class, so they live in
    // static storage and not in a temporary.
    static const MetricTables tables = metricTablesOf(kPort);
    return tables;
}

// One unsigned decimal number at the start of a small file.
bool readNumberFile(const std::string& path, uint64_t& value) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program that is started while the
    // file is open.
    FdHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // A 64-bit number has at most 20 decimal digits, so 64 bytes hold the whole value and its
    // newline.
    char buf[64];
    ssize_t n;
    // A signal can interrupt read before it delivers a byte; only that failure is retried.
    do {
        n = read(fd.get(), buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    // Zero means an empty file and a negative count an error; either way value stays as the caller
    // set it.
    if (n <= 0) return false;
    LineScanner scan(std::string_view(buf, static_cast<size_t>(n)));
    return scan.readU64(value);
}

}  // namespace

static RegisterSensorGenerator<SensorInfiniband> registerSensorInfiniband(SensorID::Infiniband,
                                                                          SensorInfiniband::generate);

AbstractSensor* SensorInfiniband::generate() { return new SensorInfiniband(); }

// Leaves nodeName empty and nodeID 0. Only init fills them, so it has to run before the first poll
// for the records to name their node.
SensorInfiniband::SensorInfiniband(const std::string& toolPath, const std::string& rootPath,
                                   std::chrono::milliseconds timeLimit)
    : AbstractSensor(SensorID::Infiniband, portTables().rows.data(), static_cast<uint32_t>(portTables().rows.size()),
                     portTables().setSizes.data(), 1, 1000000),
      ibMetricDataSet{0, 0, nullptr},
      nodeName{},
      nodeID(0),
      ibstatusPath(toolPath),
      sysfsRootPath(rootPath),
      runner(timeLimit) {}

SensorInfiniband::~SensorInfiniband() = default;

// Returns -1 when the tool gives no usable listing. That does not rule out later polls, since each
// of them runs the tool again.
int32_t SensorInfiniband::init() {
    nodeID = getNodeID(nodeName, sizeof(nodeName));
    return populateIBDevMap() ? 0 : -1;
}

// The listing is parsed only after the tool was found executable, finished in time and was not cut
// short. Each earlier return leaves ibMap as it was, and getStatus, which looks only at that map,
// keeps its answer.
bool SensorInfiniband::populateIBDevMap() {
    // Read permission is tested along with execute, since an interpreter has to read a script to
    // run it.
    if (access(ibstatusPath.c_str(), R_OK | X_OK) != 0) {
        log->logError("populateIBDevMap: unable to execute %s", ibstatusPath.c_str());
        return false;
    }
    std::string listing;
    int waitStatus = -1;
    CommandRunner::Status status = runner.run({ibstatusPath}, listing, &waitStatus);
    if (status == CommandRunner::Status::TimedOut) {
        log->logError("%s did not finish within %lld ms", ibstatusPath.c_str(),
                      static_cast<long long>(runner.getTimeLimit().count()));
    }
    if (status != CommandRunner::Status::Ok) return false;
    // Killed by a signal, the tool may have stopped inside a line ("port 1"
    // of "port 12"), or before the ports that are up: keep the ports known.
    if (const int killedBy = CommandRunner::endingSignal(waitStatus)) {
        log->logError("%s was ended by signal %d", ibstatusPath.c_str(), killedBy);
        return false;
    }
    // With no exit status to go by, the last character decides: a listing without a final newline
    // may lack part of its last line. An empty listing goes on to the parser.
    if (CommandRunner::endUnknown(waitStatus) && !listing.empty() && listing.back() != '\n') {
        log->logError("%s stopped inside a line, its exit status unknown", ibstatusPath.c_str());
        return false;
    }
    return IBStatus::parse(listing, ibMap, log.get());
}

// For device dev0, port 1, directory counters and file link_downed, the path under the default
// root is /sys/class/infiniband/dev0/ports/1/counters/link_downed.
bool SensorInfiniband::getIBCounter(const std::string& ibDev, uint32_t port, const char* dir,
                                    const std::string& file, unsigned char* field) const {
    std::string path = sysfsRootPath + "/" + ibDev + "/ports/" + std::to_string(port) + "/" + dir + "/" + file;
    uint64_t value = 0;
    // The field is written only after a successful read, so on failure it keeps its zero and the
    // caller can still try another file.
    if (!readNumberFile(path, value)) return false;
    storeUnsigned(field, 8, value);
    return true;
}

// When the tool run fails, no records are sent, even if ibMap still holds ports from an earlier
// run.
const dataSet_t* SensorInfiniband::getMetricData() {
    ibMetricDataSet.numSets = 0;
    if (!populateIBDevMap()) return &ibMetricDataSet;
    // Zero-filled: a counter whose files cannot be read is sent as 0.
    unsigned char* record = records.prepare(ibMap.size() * recordSize(kPort));
    for (const auto& [port, portName] : ibMap) {
        fillKeyedRecordHead(kPort, record, portName, nodeName, nodeID, getName(), SensorID::Infiniband);
        for (size_t i = 0; i < kPort.values.count; ++i) {
            const std::string name = kPortRows[i].metric;
            unsigned char* field = record + rowOffset(kPort, i);
            // The wide file wins if it can be read: port_rcv_data tries
            // counters_ext/port_rcv_data_64 and falls back to counters/port_rcv_data.
            if (kPortRows[i].source == CounterFile::AlsoWide &&
                getIBCounter(port.first, port.second, COUNTERS_EXT_DIR, name + "_64", field))
                continue;
            getIBCounter(port.first, port.second, COUNTERS_DIR, name, field);
        }
        record += recordSize(kPort);
    }
    // The count comes from the same map that sized the buffer, so it matches the records written;
    // an empty map gives numSets 0.
    ibMetricDataSet = {static_cast<uint32_t>(ibMap.size()), recordSize(kPort), records.data()};
    return &ibMetricDataSet;
}
