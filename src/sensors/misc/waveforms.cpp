#include "sensors/misc/waveforms.h"

#include <cmath>

#include "sensors/misc/BlasterSequence.h"

namespace {

// Apart from the metric blaster's sequence; blaster mode runs one sensor.
int64_t noiseSequence = 1;

}  // namespace

double rect_wave_generator::value(uint64_t t) {
    if (m_wlen == 0) return m_offset - m_amp;
    return t % m_wlen < m_wlen / 2 ? m_offset + m_amp : m_offset - m_amp;
}

double sin_wave_generator::value(uint64_t t) { return m_offset + m_amp * std::sin(static_cast<double>(t) / m_wlen); }

double noise_generator::value(uint64_t) {
    const int64_t r = noiseSequence;
    const double step = (static_cast<double>(r) * 3.0517578125e-5 - 1) * m_dn;
    noiseSequence = nextSequenceState(r);
    const double next = m_last + step;
    // A step that would leave the band is not taken; the sequence moves on all the same.
    if (!(std::fabs(next) > m_amp)) m_last = next;
    return m_last + m_offset;
}

void noise_generator::restartSequence() { noiseSequence = 1; }

int64_t noise_generator::sequenceState() { return noiseSequence; }
