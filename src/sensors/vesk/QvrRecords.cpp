#include "sensors/vesk/QvrRecords.h"

#include <cstring>
#include <string>

void fillQvrOperations(const KavstatRecord& record, unsigned char* operations, Logger& log) {
    for (uint32_t op = 0; op < kQvrOperationCount; ++op) {
        uint64_t values[kQvrOperationValues] = {};
        // A short or missing array stays zero: the getter may leave partial values behind.
        if (!record.getInt64ArrayMain(std::string("_") + qvr::kOperations[op] + "_", values, kQvrOperationValues, log))
            continue;
        std::memcpy(operations + sizeof values * op, values, sizeof values);
    }
}
