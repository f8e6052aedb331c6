/*
 * Runs the free-space tool on each poll and turns its listing into one record per mount point. The
 * output arrives in chunks; ListingReader joins them into lines and passes these to readLine,
 * which parses a line, asks the mount filter and adds a record to data. The records stay
 * provisional until the tool has ended, when getMetricData either keeps or discards them all. init
 * must run before the first poll, as it supplies the node name and id.
 */
#include "sensors/linux/SensorDiskFree.h"

#include <cstddef>

#include "sensors/SensorFactory.h"
#include "sensors/linux/DfOutputParser.h"
#include "sensors/KeyedRecord.h"
#include "sensors/RecordWriter.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

const char* const SensorDiskFree::dfTool = "/bin/df";

const MetricsMetadata SensorDiskFree::metaData[7] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"mountPoint", 12120, DT_STRING, 256, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"df_total", 12121, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"df_used", 12122, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"df_free", 12123, DT_UINT_64, 8, SEMTYPE_QUANTITY},
};

namespace {

const char* const filter_key = "mountPoint";
const uint32_t sensorSize[] = {7};

// The table lengths give 64 + 36 + 256 = 356 for the key and 356 + 12 = 368 for the first size.
// Padding between the fields would break this match.
static_assert(offsetof(diskFree_t, metricKey) == 356 && offsetof(diskFree_t, capacity) == 368,
              "record fields follow the metric table");

}  // namespace

static RegisterSensorGenerator<SensorDiskFree> registerSensorDiskFree(SensorID::DiskFree, SensorDiskFree::generate);

AbstractSensor* SensorDiskFree::generate() { return new SensorDiskFree(); }

SensorDiskFree::SensorDiskFree(const std::string& dfPath, std::chrono::milliseconds timeLimit)
    : AbstractSensor(SensorID::DiskFree, metaData, 7, sensorSize, 1, 10000000),
      dataSet{0, sizeof(diskFree_t), nullptr},
      nodeName{},
      nodeID(0),
      // KiB units, local file systems only, one line per file system.
      cmd{dfPath, "-k", "-l", "-P"},
      runner(timeLimit),
      mountFilter(filter_key) {}

SensorDiskFree::~SensorDiskFree() = default;

int32_t SensorDiskFree::init() {
    nodeID = getNodeID(nodeName, sizeof(nodeName));
    return 0;
}

// Splits the tool's output into lines as it arrives, so a listing of any
// length is read without holding it whole.
class SensorDiskFree::ListingReader {
public:
    explicit ListingReader(SensorDiskFree& sensor) : sensor(sensor) {}

    void add(std::string_view chunk) {
        while (!chunk.empty()) {
            size_t newline = chunk.find('\n');
            // Without a newline, substr takes the whole chunk, which then waits in partial for the
            // next one.
            std::string_view piece = chunk.substr(0, newline);
            if (partial.size() + piece.size() <= MAX_LINE_LENGTH) {
                partial.append(piece);
            } else {
                // The piece is not stored, which bounds the memory a line can take. A later short
                // piece may still be appended, but the flag keeps the line from being parsed.
                overlong = true;
            }
            if (newline == std::string_view::npos) return;
            endLine();
            chunk.remove_prefix(newline + 1);
        }
    }

    // A last line without its newline is still a line.
    void finish() {
        if (!partial.empty() || overlong) endLine();
    }

    size_t droppedLines() const { return dropped; }
    // Whether the output stopped inside a line (before finish).
    bool insideLine() const { return !partial.empty() || overlong; }

private:
    void endLine() {
        // The first line is dropped whatever it holds and does not count towards the limit.
        // Unreadable and overlong lines after it do count.
        if (header) {
            header = false;
        } else if (lines >= MAX_LISTING_LINES) {
            ++dropped;
        } else {
            ++lines;
            if (overlong) {
                sensor.log->logDebug("Line of %s longer than %zu bytes skipped", sensor.cmd[0].c_str(),
                                     MAX_LINE_LENGTH);
            } else {
                sensor.readLine(partial);
            }
        }
        partial.clear();
        overlong = false;
    }

    SensorDiskFree& sensor;
    std::string partial;
    bool overlong = false;
    bool header = true;
    size_t lines = 0;
    size_t dropped = 0;
};

const dataSet_t* SensorDiskFree::getMetricData() {
    // The filter is brought up to date before the tool starts, because readLine consults it while
    // the output is still arriving.
    mountFilter.update(filter, log.get());
    data.clear();
    ListingReader reader(*this);
    int waitStatus = -1;
    CommandRunner::Status status =
        runner.runForwarding(cmd, [&](std::string_view chunk) { reader.add(chunk); }, &waitStatus);
    // Killed by a signal, the tool may have stopped inside a line: a cut mount
    // point would go out as a file system that does not exist.
    const bool ended = status == CommandRunner::Status::Ok;
    const int killedBy = ended ? CommandRunner::endingSignal(waitStatus) : 0;
    // This has to be asked before finish, which empties the partial line. When the exit status is
    // unknown, output that ends with a newline is accepted and output that stops inside a line is
    // not.
    const bool cutUnseen = ended && CommandRunner::endUnknown(waitStatus) && reader.insideLine();
    if (ended && killedBy == 0 && !cutUnseen) {
        reader.finish();
        if (reader.droppedLines() > 0) {
            log->logWarning("%s listed more than %zu file systems: %zu lines dropped", cmd[0].c_str(),
                            MAX_LISTING_LINES, reader.droppedLines());
        }
    } else {
        // A listing that did not end may be cut anywhere: send nothing.
        data.clear();
        if (killedBy != 0) {
            log->logError("%s was ended by signal %d", cmd[0].c_str(), killedBy);
        } else if (cutUnseen) {
            log->logError("%s stopped inside a line, its exit status unknown", cmd[0].c_str());
        } else if (status == CommandRunner::Status::TimedOut) {
            log->logError("%s did not finish within %lld ms", cmd[0].c_str(),
                          static_cast<long long>(runner.getTimeLimit().count()));
        }
    }
    // settle comes before the address is taken, so that dataSet points at the storage as settle
    // leaves it. After a discarded listing the count is zero.
    data.settle();
    dataSet = {static_cast<uint32_t>(data.size()), sizeof(diskFree_t), data.data()};
    return &dataSet;
}

void SensorDiskFree::readLine(std::string_view line) {
    DfOutput::FileSystem fs;
    DfOutput::LineKind kind = DfOutput::parseLine(line, fs);
    if (kind == DfOutput::LineKind::Malformed) {
        log->logDebug("Unreadable line of %s skipped: %s", cmd[0].c_str(), logExcerpt(line).c_str());
    }
    // Blank lines end here without a message.
    if (kind != DfOutput::LineKind::Data) return;
    // Starting from zeros keeps leftover stack contents out of the record.
    diskFree_t rec{};
    fillKeyedRecordHead(rec, rec.mountPoint, fs.mountPoint, nodeName, nodeID, getName(), SensorID::DiskFree);
    // The filter sees the mount point as the record holds it (at most 255 characters).
    if (mountFilter.excludes(rec.mountPoint, log.get())) return;
    storeBigEndian(rec.capacity, fs.total);
    storeBigEndian(rec.used, fs.used);
    storeBigEndian(rec.available, fs.available);
    data.add(rec);
}
