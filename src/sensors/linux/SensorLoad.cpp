/*
 * Sends the load averages and the job count as one record per poll. The inherited file reader
 * supplies the text, parseLoadAvg turns it into numbers, and storeRowValues places them by the
 * rows of kLoadRows.
 */
#include "sensors/linux/SensorLoad.h"

#include <iterator>

#include "sensors/SensorFactory.h"
#include "sensors/linux/LoadAvgParser.h"

namespace {

constexpr ValueRow<InRowOrder> kLoadRows[] = {
    // metric name element type           semantic
    {"load1",      10020, DT_FPCENTI_32, SEMTYPE_QUANTITY, {}},  // load averages times 100
    {"load5",      10021, DT_FPCENTI_32, SEMTYPE_QUANTITY, {}},
    {"load15",     10022, DT_FPCENTI_32, SEMTYPE_QUANTITY, {}},
    {"jobs",       10023, DT_UINT_32,    SEMTYPE_QUANTITY, {}},  // processes and threads on the node
};
constexpr ValueTable<InRowOrder> kLoad{kLoadRows};
static_assert(uniqueElements(kLoad) && knownTypes(kLoad), "Load table");
// Four values of 4 bytes take 16 bytes; the head takes the other 112.
static_assert(recordSize(kLoad) == 128, "Load record layout changed");

}  // namespace

const char* const SensorLoad::loadFile = "/proc/loadavg";

static RegisterSensorGenerator<SensorLoad> registerSensorLoad(SensorID::Load, SensorLoad::generate);

SensorLoad::SensorLoad(const std::string& path) : ProcFileSensor(SensorID::Load, kLoad, path) {}

AbstractSensor* SensorLoad::generate() { return new SensorLoad(); }

const dataSet_t* SensorLoad::getMetricData() {
    // Text that does not parse still gives a record; what cannot be read is 0.
    std::string_view text;
    inFile.readAll(text);
    const LoadAvgValues parsed = parseLoadAvg(text);
    // The order must follow kLoadRows. The assertion below checks only the count, so two swapped
    // entries would compile and be sent under each other's names.
    const uint64_t values[] = {parsed.load1Min, parsed.load5Min, parsed.load15Min, parsed.jobs};
    static_assert(std::size(values) == kLoad.count, "one value per row");
    storeRowValues(kLoad, values, nodeValues());
    return nodeRecordSet(true);
}

int32_t SensorLoad::getStatus() const { return 0; }
