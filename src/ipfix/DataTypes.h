#ifndef KELVO_IPFIX_DATATYPES_H
#define KELVO_IPFIX_DATATYPES_H

#include <cstdint>

// Data type of a metric, as sent in the metadata records (16 bits on the wire).
enum DataTypeID : uint16_t {
    DT_ZERO = 0,
    DT_UINT_8 = 1,
    DT_UINT_16 = 2,
    DT_UINT_32 = 3,
    DT_UINT_64 = 4,
    DT_INT_8 = 10,
    DT_INT_16 = 11,
    DT_INT_32 = 12,
    DT_INT_64 = 13,
    DT_FPCENTI_32 = 15,  // value * 100, rounded
    DT_FPMICRO_64 = 16,  // value * 1000000, rounded
    DT_FLOAT_32 = 20,
    DT_FLOAT_64 = 21,
    DT_FLOAT_80 = 22,
    DT_FLOAT_128 = 23,
    DT_STRING = 30,  // fixed width, NUL-padded
    DT_METRIC_KEY_96 = 40,
    DT_REPORT = 41,
    DT_PER_MIL = 42,
};

// Meaning of a metric (16 bits on the wire).
enum SemanticType : uint16_t {
    SEMTYPE_UNKNOWN = 0,
    SEMTYPE_QUANTITY = 1,      // a level
    SEMTYPE_TOTALCOUNTER = 2,  // a running total
    SEMTYPE_IDENTIFIER = 3,    // a name or key string
    SEMTYPE_KEY = 4,           // the metric key
    SEMTYPE_REPORT = 5,
    SEMTYPE_REPORT_KEY = 6,
    SEMTYPE_REPORT_OBS_INTERVAL = 7,
    SEMTYPE_DELTACOUNTER = 8,  // change since the previous poll
};

#endif
