/*
 * Reports the QoS statistics of each file system this node manages, one record per complete
 * statistics row. getMetricData looks up the cluster name and leaves the rest to pollRecords,
 * which checks the node data and the command stub, brings the file system list up to date,
 * collects the rows of every file system and only then writes records, so a poll stopped while
 * collecting sends none. The list and the node data are kept between polls, the rows are not.
 * sourceOK starts each poll true and a failing file system lowers it without holding back the
 * others' records.
 */
#include "sensors/vesk/SensorVeskQoS.h"

#include <cstdlib>
#include <ctime>
#include <iterator>

#include "sensors/ClusterKeySet.h"
#include "sensors/SensorFactory.h"
#include "sensors/VeskPaths.h"
#include "sensors/vesk/TarqInfo.h"
#include "util/LogExcerpt.h"
#include "util/PollStop.h"
#include "util/SmallFile.h"
#include "util/string_util.h"

namespace {

// The "filesystem" column is not expected in the reply: queryStats adds it to each row, and "fset"
// where it is lacking. Order counts, since {0} in the warnings stands for the first key, the file
// system.
constexpr KeyField kQoSKeys[] = {
    // metric name           element width column        warning when a row lacks it
    {"vesk_fs_name",         13005,  64,   "filesystem", "Missing filesystem name"},
    {"vesk_diskpool_name",   13006,  64,   "pool",       "Missing pool name for filesystem {0}"},
    {"vesk_qos_class_name",  13011,  64,   "class",      "Missing class name for filesystem {0}"},
    {"vesk_fset_name",       13007,  64,   "fset"},  // "reserved" where the reply has none
};
// The second text replaces {v} in the warning: a row without iops gives "Missing iops value for
// filesystem fs1".
constexpr ColumnRow kQoSRows[] = {
    // metric name         element type        semantic          column, as warnings name it
    {"vesk_qos_iops",      14850,  DT_UINT_64, SEMTYPE_QUANTITY, {"iops", "iops value"}},
    {"vesk_qos_ioql",      14851,  DT_UINT_64, SEMTYPE_QUANTITY, {"ioql", "ioql value"}},
    {"vesk_qos_qsdl",      14852,  DT_UINT_64, SEMTYPE_QUANTITY, {"qsdl"}},
    {"vesk_qos_et",        14853,  DT_UINT_64, SEMTYPE_QUANTITY, {"et", "et value"}},
    {"vesk_qos_mbs",       14854,  DT_UINT_64, SEMTYPE_QUANTITY, {"MBs", "MBs value"}},
    {"vesk_qos_maxiops",   14855,  DT_UINT_64, SEMTYPE_QUANTITY, {"maxIOPS", "maxIOPS value"}},
    {"vesk_qos_maxmbs",    14856,  DT_UINT_64, SEMTYPE_QUANTITY, {"maxMBS", "maxMBS value"}},
    {"vesk_qos_nnodes",    14857,  DT_UINT_64, SEMTYPE_QUANTITY, {"nNodes", "nNodes value"}},
};
constexpr ColumnRecordDef kQoS{{kQoSKeys, ColumnTable{kQoSRows}, NameHead::Cluster},
                               "Missing {v} for filesystem {0}",
                               "{0} {1}"};
static_assert(validLayout(kQoS.layout), "VeskQoS table");
// Four 64-byte keys after the 112-byte head end at 368, and eight 8-byte values bring the record
// to 432. The metric key starts 12 bytes before the values.
static_assert(recordSize(kQoS.layout) == 432 && metricKeyOffset(kQoS.layout) == 356, "VeskQoS record layout changed");

// The base class is given bare pointers into these tables, so they must outlive every sensor. A
// local static does, and being built on first use it depends on no order among global objects.
const MetricTables& qosTables() {
    static const MetricTables tables = metricTablesOf(kQoS.layout);
    return tables;
}

const std::string kStatsPrefix = "kavqos:stats:";
constexpr int64_t kListRefreshSeconds = 3600;

const char kNotManager[] = "this node is not a manager of an QoS filesystem, therefore nothing to send";

// Null means the column is absent, which differs from present but empty. The pointer leads into
// the row and is good only as long as the row is.
const std::string* fieldOf(const VeskCapParser::Record& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

}  // namespace

SensorVeskQoS::SensorVeskQoS()
    : AbstractSensor(SensorID::VeskQoS, qosTables().rows.data(), static_cast<uint32_t>(qosTables().rows.size()),
                     qosTables().setSizes.data(), 1, 1000000),
      random([] {
          std::srand(static_cast<unsigned>(std::time(nullptr)));
          return std::rand();
      }),
      clock(TarqInfo::monotonicSeconds) {
    metricDataSet = {0, recordSize(kQoS.layout), nullptr};
    lastUpdate = clock();
}

void SensorVeskQoS::setClock(SecondsFn fn) {
    clock = std::move(fn);
    // Times of two clocks cannot be compared, so the age of the list is counted afresh from the
    // new one.
    lastUpdate = clock();
}

int32_t SensorVeskQoS::init() {
    // Spreads the nodes' hourly list refreshes over ten seconds.
    randomOffset = random() % 10;
    return commands.acquire() ? 0 : -1;
}

int32_t SensorVeskQoS::shutdown() {
    commands.release();
    return 0;
}

bool SensorVeskQoS::readNodeData() {
    const std::string& path = veskPaths().nodeDataFile;
    std::string line;
    if (!readFirstLine(path, kMaxNodeDataLine, line)) {
        const std::string reason = "Can not read CFGR node data file " + path;
        // A poll in the sensor's first second tells it even after an earlier loss.
        if (!sourcePrevOK && lastUpdate == clock()) log->logError("%s", reason.c_str());
        ladder.fail(*log, reason);
        return false;
    }
    log->logDebug("%s: %s", path.c_str(), logExcerpt(line).c_str());
    // The fields are appended, which is right only because pollRecords calls this while
    // veskNodeData is still empty.
    split(line, ":", std::back_inserter(veskNodeData), 0);
    log->logInfo("Using CFGR node data: %s", logExcerpt(line).c_str());
    return true;
}

void SensorVeskQoS::refreshFsList(int64_t now) {
    log->logInfo("refreshing QoS filesystem list (random refresh offset %lld seconds) ...",
                 static_cast<long long>(randomOffset));
    // Emptied before the query, so file systems no longer managed here drop out. If the refresh
    // brings nothing, the empty list makes the next poll ask again without waiting an hour.
    qosFsNames.clear();
    std::unique_ptr<Lines> reply = commands.executeCmd("kavqosfslist");
    // Leaves before lastUpdate moves, since a cut command says nothing about which file systems
    // are managed.
    if (reply == nullptr && PollStop::wasCut()) return;
    std::vector<VeskCapParser::Record> rows;
    std::string error;
    veskCapParser.parseCmdInput(reply.get(), rows, error);
    if (!error.empty()) ladder.fail(*log, "Error parsing  kavqosfslist output: " + logExcerpt(error));
    for (const VeskCapParser::Record& row : rows) {
        const std::string* fs = fieldOf(row, "qosLocalFileSystem");
        if (!fs) continue;
        qosFsNames.push_back(*fs);
        log->logInfo("this node is manager of QoS filesystem %s, adding the filesystem to the QoS filesystems list",
                     logExcerpt(*fs).c_str());
    }
    // Set even after a parse error: a list that got some names then stands until the next hourly
    // refresh.
    lastUpdate = now;
}

void SensorVeskQoS::queryStats(const std::string& fs, uint32_t seconds,
                               std::vector<VeskCapParser::Record>& allResults) {
    std::unique_ptr<Lines> reply = commands.executeCmd("zexlsqos:" + fs + ":" + std::to_string(seconds));
    if (reply == nullptr && PollStop::wasCut()) return;
    if (reply) {
        // Only lines starting with the statistics prefix reach the parser. The prefix check also
        // guarantees that the line is not empty when its last character is looked at below.
        Lines kept;
        for (std::string& line : *reply) {
            if (line.compare(0, kStatsPrefix.size(), kStatsPrefix) != 0) continue;
            // The parser drops the line feed anyway; the log line must not carry it.
            if (line.back() == '\n') line.pop_back();
            log->logDebug("zexlsqos %s stats record: %s", logExcerpt(fs).c_str(), logExcerpt(line).c_str());
            kept.push_back(std::move(line));
        }
        reply->swap(kept);
    }
    std::vector<VeskCapParser::Record> rows;
    std::string error;
    veskCapParser.parseCmdInput(reply.get(), rows, error);
    if (!error.empty()) {
        // The poll is spoilt while any file system fails, but each one's
        // outage is told once, whatever the others do meanwhile.
        sourceOK = false;
        // insert reports true only for a name not yet in the set, so the first failing poll logs
        // and the following ones stay silent.
        if (failingStats.insert(fs).second)
            log->logError("Error parsing  zexlsqos output: %s", logExcerpt(error).c_str());
        return;
    }
    // A good reply ends the outage, so a later failure of this file system is logged again.
    failingStats.erase(fs);
    for (VeskCapParser::Record& row : rows) {
        // emplace never overwrites: if the reply already has this column, its own value stays and
        // is the one reported, with a warning naming both.
        auto inserted = row.emplace("filesystem", fs);
        if (!inserted.second)
            log->logWarning("adding filesystem name %s to zexlsqos output failed, field filesystem already exists "
                            "with value; %s",
                            logExcerpt(fs).c_str(), logExcerpt(inserted.first->second).c_str());
        // Rows of the reserved share name no fileset.
        row.emplace("fset", "reserved");
        allResults.push_back(std::move(row));
    }
}

const dataSet_t* SensorVeskQoS::getMetricData() {
    sourceOK = true;
    metricDataSet.numSets = 0;
    // A missing cluster name is logged by the lookup and leaves the ladder as it was.
    if (!getLocalClusterName(veskClusterName)) return &metricDataSet;
    log->logDebug("veskClusterName = %s", logExcerpt(veskClusterName).c_str());
    if (pollRecords()) ladder.succeed(*log);
    ladder.endPoll();
    return &metricDataSet;
}

bool SensorVeskQoS::pollRecords() {
    // Node data is read until it yields something and then kept, so later polls do not open the
    // file.
    if (veskNodeData.empty() && !readNodeData()) return false;
    if (!commands.available()) {
        ladder.fail(*log, "No kavdf command stub, no metrics to report.");
        return false;
    }
    const int64_t now = clock();
    // With an offset of 7 and a list from second 1000, the refresh comes at second 4608 at the
    // earliest, as 1000 + 7 + 3600 must be less than now.
    if (qosFsNames.empty() || lastUpdate + randomOffset + kListRefreshSeconds < now) refreshFsList(now);
    // A poll cut by the stop gives no sample and tells no loss.
    if (PollStop::wasCut()) return false;
    if (qosFsNames.empty()) {
        ladder.failQuietly(*log, kNotManager);
        return false;
    }

    // The poll period is in microseconds and the command takes whole seconds: 5000000 becomes 5,
    // and a fraction is cut off.
    const uint32_t seconds = static_cast<uint32_t>(getPollPeriod() / 1000000);
    std::vector<VeskCapParser::Record> allResults;
    for (const std::string& fs : qosFsNames) {
        if (PollStop::wasCut()) return false;
        queryStats(fs, seconds, allResults);
    }
    if (PollStop::wasCut()) return false;
    log->logDebug("allResults.size(): %lu", static_cast<unsigned long>(allResults.size()));
    if (allResults.empty()) {
        ladder.failQuietly(*log, kNotManager);
        return false;
    }

    const uint32_t recordBytes = metricDataSet.setLength;
    // Room is made for every row, though incomplete ones will leave the end unused; numSets tells
    // how far the records go.
    unsigned char* buffer = records.prepare(static_cast<uint32_t>(allResults.size() * recordBytes));
    metricDataSet.data = buffer;
    uint32_t complete = 0;
    {
        // The key set lives for this poll only, so keys are kept apart among its records and not
        // against earlier polls.
        ClusterKeySet keys;
        CollisionLog collisions(*log, getName());
        ColumnRecordContext context{veskClusterName, getName(), SensorID::VeskQoS, keys, collisions, *log};
        // An abandoned row leaves its slot to the next row.
        for (const VeskCapParser::Record& row : allResults)
            if (fillColumnRecord(kQoS, row, context, buffer + std::size_t{complete} * recordBytes)) ++complete;
    }
    // Of five rows with the second abandoned, the third is written at byte 432 and numSets is 4.
    metricDataSet.numSets = complete;
    log->logDebug("number of complete data set: %us", complete);
    if (complete == 0) {
        sourceOK = false;
        log->logError("No stats results received from zexlsqos, no metrics to report.");
    }
    // The records are already in the data set and are sent either way; a false result only keeps
    // getMetricData from telling the ladder of a success.
    return sourceOK;  // false too while one file system's statistics fail
}

static RegisterSensorGenerator<SensorVeskQoS> registerSensorVeskQoS(SensorID::VeskQoS, SensorVeskQoS::generate);
