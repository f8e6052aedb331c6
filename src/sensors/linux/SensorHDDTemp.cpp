/*
 * Reports disk temperatures by running an external tool once per disk on each poll. init collects
 * the disk names from the kernel's disk table and looks for the tool; both results are kept, so a
 * disk that appears later is not measured until init runs again. getMetricData then goes through
 * diskNames, asks getTemp for each name and adds a record when a temperature comes back. A
 * temperature of 0 means no reading.
 */
#include "sensors/linux/SensorHDDTemp.h"

#include <sys/stat.h>

#include <cstddef>

#include "sensors/SensorFactory.h"
#include "sensors/linux/HDDTempParser.h"
#include "sensors/KeyedRecord.h"
#include "sensors/linux/ProcFileReader.h"
#include "sensors/RecordWriter.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

const char* const SensorHDDTemp::diskFile = "/proc/diskstats";
// The tool's name is appended directly, so a directory needs its closing slash. The order matters,
// as the first match is used.
const std::vector<std::string> SensorHDDTemp::binDirs = {"/usr/sbin/", "/usr/bin/", "/usr/local/bin/"};

const MetricsMetadata SensorHDDTemp::hddTempMetas[5] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"diskdev_name", 11302, DT_STRING, 8, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"disk_temp", 11320, DT_UINT_32, 4, SEMTYPE_QUANTITY},
};

namespace {

const char* const hddTemp = "hddtemp";
const char* const hddExecFlags = "-n";
const uint32_t sensorSize[] = {5};

// Regular file, set-user-ID, owner may read and execute; other bits are free.
const mode_t toolModeMask = S_IFMT | S_ISUID | S_IRUSR | S_IXUSR;
// A regular file of mode 4755 leaves 4500 under the mask and matches; mode 755 leaves 500 and does
// not.
const mode_t toolModeWanted = S_IFREG | S_ISUID | S_IRUSR | S_IXUSR;

// 64 + 36 + 8 = 108 is where the key starts, and its 12 bytes put the temperature at 120.
static_assert(offsetof(HDDTempData_t, metricKey) == 108 && offsetof(HDDTempData_t, temp) == 120,
              "record fields follow the metric table");

}  // namespace

static RegisterSensorGenerator<SensorHDDTemp> registerSensorHDDTemp(SensorID::HDDTemp, SensorHDDTemp::generate);

AbstractSensor* SensorHDDTemp::generate() { return new SensorHDDTemp(); }

SensorHDDTemp::SensorHDDTemp(const std::string& statsPath, const std::vector<std::string>& dirs,
                             std::chrono::milliseconds timeLimit)
    : AbstractSensor(SensorID::HDDTemp, hddTempMetas, 5, sensorSize, 1, 1000000),
      hddTempDataSet{0, sizeof(HDDTempData_t), nullptr},
      diskstatsPath(statsPath),
      nodeName{},
      nodeID(0),
      searchDirs(dirs),
      runner(timeLimit) {}

SensorHDDTemp::~SensorHDDTemp() = default;

int32_t SensorHDDTemp::init() {
    nodeID = getNodeID(nodeName, sizeof(nodeName));
    // A readable table without a measured disk is no failure here; the polls then send no records.
    if (!parseInputFile()) return -1;
    return findHDDTempExec() ? 0 : -1;
}

bool SensorHDDTemp::parseInputFile() {
    diskNames.clear();
    ProcFileReader file(diskstatsPath);
    if (!file.open()) {
        log->logError("Could not read from %s", diskstatsPath.c_str());
        return false;
    }
    std::string name;
    file.forEachLine([&](std::string_view line) {
        if (!HDDTemp::isMeasuredDisk(line, name)) return;
        // The name becomes part of a device path handed to the tool.
        if (!HDDTemp::isPlainDeviceName(name)) {
            log->logWarning("Disk name %s in %s not used", logExcerpt(name).c_str(), diskstatsPath.c_str());
            return;
        }
        diskNames.push_back(name);
    });
    return true;
}

bool SensorHDDTemp::findHDDTempExec() {
    for (const std::string& dir : searchDirs) {
        std::string path = dir + hddTemp;
        struct stat st;
        // stat follows symbolic links, so the mode tested is that of the file a link leads to.
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & toolModeMask) == toolModeWanted) {
            hddExec = path;
            return true;
        }
    }
    log->logError("Could not find executable for hddtemp.");
    return false;
}

uint32_t SensorHDDTemp::getTemp(const std::string& diskName) {
    std::string output;
    int waitStatus = -1;
    // For sda the arguments are the tool's path, -n and /dev/sda. The name has passed
    // isPlainDeviceName in parseInputFile.
    CommandRunner::Status status = runner.run({hddExec, hddExecFlags, "/dev/" + diskName}, output, &waitStatus);
    if (status == CommandRunner::Status::TimedOut) {
        log->logError("%s did not finish within %lld ms for /dev/%s", hddExec.c_str(),
                      static_cast<long long>(runner.getTimeLimit().count()), diskName.c_str());
    }
    if (status != CommandRunner::Status::Ok) return 0;
    // Killed by a signal before its first line ended, the tool may have
    // written part of the number only.
    const bool firstLineCut = output.find('\n') == std::string::npos;
    const int killedBy = CommandRunner::endingSignal(waitStatus);
    // If 38 was being written and just the 3 arrived, the cut text could pass for a temperature of
    // 3. Once the first line is complete, a signal no longer spoils the reading.
    if (killedBy != 0 && firstLineCut) {
        log->logError("%s was ended by signal %d for /dev/%s", hddExec.c_str(), killedBy, diskName.c_str());
        return 0;
    }
    // Empty output is left to parseTemperature, since no line was begun.
    if (CommandRunner::endUnknown(waitStatus) && firstLineCut && !output.empty()) {
        log->logError("%s stopped inside its first line for /dev/%s, its exit status unknown", hddExec.c_str(),
                      diskName.c_str());
        return 0;
    }
    return HDDTemp::parseTemperature(output);
}

const dataSet_t* SensorHDDTemp::getMetricData() {
    hddTempData.clear();
    for (const std::string& name : diskNames) {
        // The disks are asked one after another, each run with its own time limit, so four disks
        // with a hanging tool can hold up a poll for four limits.
        uint32_t temp = getTemp(name);
        if (temp == 0) continue;
        // Room is taken after the reading is known, so a disk without one leaves no empty record
        // behind.
        HDDTempData_t& rec = *hddTempData.extend(1);
        fillKeyedRecordHead(rec, rec.deviceName, name, nodeName, nodeID, getName(), SensorID::HDDTemp);
        storeBigEndian(rec.temp, temp);
    }
    hddTempData.settle();
    // The address is taken after settle, when the array has its final place for this poll.
    hddTempDataSet = {static_cast<uint32_t>(hddTempData.size()), sizeof(HDDTempData_t), hddTempData.data()};
    return &hddTempDataSet;
}
