// Acquisitions of each mutex the counter tool lists, and the time spent acquiring.
#include <cstring>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/LockCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr KeyField kMutexKeys[] = {{"vesk_mutex_name", 14810, 32, "_nm_"}};
constexpr CounterRow kMutexRows[] = {
    // metric name              element type           semantic              source
    {"vesk_mutex_cnt_acquire",  14811, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, {M, "_cnt_"}},
    {"vesk_mutex_tm_acquire",   14812, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, {M, "_sec_"}},
};
constexpr KeyedLayout kMutex{kMutexKeys, CounterTable{kMutexRows}};
static_assert(validLayout(kMutex), "VeskMutex table");
// The head takes 112 bytes, the name 32 and the two values 8 each: 112 + 32 + 16 = 160.
static_assert(recordSize(kMutex) == 160, "VeskMutex record layout changed");

// Every acquire variant counts ("acquire", "acquire_shared", ...).
bool isAcquire(const char* operation) { return std::strncmp(operation, "acquire", 7) == 0; }
// The filter compares the first seven characters, the length of "acquire". "acquire_shared"
// therefore passes, while "release" fails, and so does a shorter "acq", because the comparison
// stops at its end. The test is case-sensitive, and the operation must not be null.
constexpr LockKind kMutexKind{"kavstat mutex", "mutex", isAcquire};

}  // namespace

class SensorVeskMutex : public LockCounterSensor {
public:
    SensorVeskMutex() : LockCounterSensor(SensorID::VeskMutex, kMutexKind, kMutex) {}
    static AbstractSensor* generate() { return new SensorVeskMutex(); }
};

static RegisterSensorGenerator<SensorVeskMutex> registerSensorVeskMutex(SensorID::VeskMutex,
                                                                        SensorVeskMutex::generate);
