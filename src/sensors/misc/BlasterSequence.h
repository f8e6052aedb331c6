#ifndef KELVO_SENSORS_MISC_BLASTERSEQUENCE_H
#define KELVO_SENSORS_MISC_BLASTERSEQUENCE_H

// The value rules of the metric blaster, apart from its records: collectors
// under test compare what they receive with these deterministic vectors.

#include <cstdint>

// The working values of one blaster record, host byte order.
struct BlastValues {
    uint8_t a0;
    uint8_t a1;
    uint16_t a2;
    uint32_t a3;
    uint64_t a4;
    uint64_t a5;
    uint32_t a6;
    float a7;
    uint32_t a8;
    uint32_t a9;
};

// The values every record starts from.
BlastValues initialBlastValues();

// Next state of the small number sequence the blaster sensors draw from.
int64_t nextSequenceState(int64_t state);

// One poll's change of an even-numbered record: constant steps.
void stepEvenRecord(BlastValues& v);
// One poll's change of an odd-numbered record: steps drawn from the sequence,
// which advances by nine states.
void stepOddRecord(BlastValues& v, int64_t& state);

#endif
