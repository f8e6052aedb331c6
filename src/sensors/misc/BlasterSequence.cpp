#include "sensors/misc/BlasterSequence.h"

namespace {

// Double to a 32-bit field, wrapping like the other fields instead of the
// undefined conversion of an out-of-range value.
uint32_t wrapTo32(double value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

}  // namespace

BlastValues initialBlastValues() { return BlastValues{1, 1, 2, 3, 4, 150, 10, 0.01f, 5, 0}; }

int64_t nextSequenceState(int64_t state) { return (state * 65537 + 97) % 65536; }

void stepEvenRecord(BlastValues& v) {
    v.a1 = static_cast<uint8_t>(v.a1 + 1);
    v.a2 = static_cast<uint16_t>(v.a2 + 1);
    v.a3 += 2;
    v.a4 += 3;
    v.a5 += 3;
    v.a6 += 2;
    v.a7 += 1.5f;
    v.a8 = wrapTo32(static_cast<double>(v.a8) + 1.5);
    v.a9 += 2;
}

void stepOddRecord(BlastValues& v, int64_t& state) {
    int64_t x[10];
    x[0] = state;
    for (int i = 1; i < 10; ++i) x[i] = nextSequenceState(x[i - 1]);
    v.a0 = static_cast<uint8_t>(v.a0 + 1 + x[0] % 10);
    v.a1 = static_cast<uint8_t>(v.a1 + 2 + x[1] % 10);
    v.a2 = static_cast<uint16_t>(v.a2 + (x[2] % 128) - 64);
    v.a3 = static_cast<uint32_t>(v.a3 + (x[3] % 1024) - 64);
    v.a4 += static_cast<uint64_t>(x[4] % 2048 - 128);  // a negative step wraps, as the field does
    v.a5 += static_cast<uint64_t>(x[5] % 100 + 2);
    v.a6 = static_cast<uint32_t>(v.a6 + x[6] % 100 + 2);
    v.a7 = static_cast<float>(static_cast<double>(x[7] % 100) + 1.5 + static_cast<double>(v.a7));
    v.a8 = wrapTo32(static_cast<double>(x[8] % 100) + 1.5 + static_cast<double>(v.a8));
    v.a9 += 1;
    state = x[9];
}
