// Waits on each condition variable the counter tool lists, and the time spent waiting.
#include <cstring>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/LockCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr KeyField kCondvarKeys[] = {{"vesk_condvar_name", 14820, 32, "_nm_"}};
constexpr CounterRow kCondvarRows[] = {
    // metric name              element type           semantic              source
    {"vesk_condvar_cnt_wait",   14821, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, {M, "_cnt_"}},
    {"vesk_condvar_tm_wait",    14822, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, {M, "_sec_"}},
};
constexpr KeyedLayout kCondvar{kCondvarKeys, CounterTable{kCondvarRows}};
static_assert(validLayout(kCondvar), "VeskCondvar table");
static_assert(recordSize(kCondvar) == 160, "VeskCondvar record layout changed");

// Only the plain wait; other operations have their own statistics.
bool isWait(const char* operation) { return std::strcmp(operation, "wait") == 0; }
constexpr LockKind kCondvarKind{"kavstat condvar", "condvar", isWait};

}  // namespace

class SensorVeskCondvar : public LockCounterSensor {
public:
    SensorVeskCondvar() : LockCounterSensor(SensorID::VeskCondvar, kCondvarKind, kCondvar) {}
    static AbstractSensor* generate() { return new SensorVeskCondvar(); }
};

static RegisterSensorGenerator<SensorVeskCondvar> registerSensorVeskCondvar(SensorID::VeskCondvar,
                                                                            SensorVeskCondvar::generate);
