#ifndef KELVO_SENSORS_MISC_WAVEFORMS_H
#define KELVO_SENSORS_MISC_WAVEFORMS_H

// Waveforms that drive the made-up CPU shares of the synthetic top-process
// sensor: each gives a value for the poll counter t.

#include <cstdint>

class wave_generator {
public:
    virtual ~wave_generator() = default;
    virtual double value(uint64_t t) = 0;
};

// offset + amp for the first half of each wave length (rounded down), else offset - amp.
class rect_wave_generator : public wave_generator {
public:
    rect_wave_generator(double amp, uint32_t wlen, double offset) : m_amp(amp), m_wlen(wlen), m_offset(offset) {}
    double value(uint64_t t) override;

private:
    double m_amp;
    uint32_t m_wlen;
    double m_offset;
};

// offset + amp * sin(t / wlen), in radians.
class sin_wave_generator : public wave_generator {
public:
    sin_wave_generator(double amp, double wlen, double offset) : m_amp(amp), m_wlen(wlen), m_offset(offset) {}
    double value(uint64_t t) override;

private:
    double m_amp;
    double m_wlen;
    double m_offset;
};

// A walk within [-amp, amp] by steps of at most dn, around offset; t is not
// used. Every noise generator of the process draws from one shared sequence.
class noise_generator : public wave_generator {
public:
    noise_generator(double amp, double dn, double offset) : m_amp(amp), m_dn(dn), m_offset(offset), m_last(0) {}
    double value(uint64_t t) override;

    // The shared sequence starts over (tests).
    static void restartSequence();
    static int64_t sequenceState();

private:
    double m_amp;
    double m_dn;
    double m_offset;
    double m_last;
};

#endif
