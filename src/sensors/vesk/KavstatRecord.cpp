// Typed getters of a counter-tool record: one part, one conversion, one label.
#include "sensors/vesk/KavstatRecord.h"

// Gives typed access to one record without copying its data. Each getter fetches one part through
// part(), hands it to the matching conversion together with a label for its messages, and returns
// the conversion's result unchanged. part() finds a part in the reply's store from the bits in
// present, since absent parts take up no slot there. The record holds only a bare pointer to that
// store, so neither it nor the lists it returns may be used after the reply is gone.
KeyValues KavstatRecord::part(PartIndex index) const {
    const uint8_t bit = static_cast<uint8_t>(1u << index);
    // Returns before store is touched, because a default-constructed record has a null store and
    // no bits set.
    if ((present & bit) == 0) return KeyValues();
    // Counts the present parts with a lower index. With main, write and stat present (binary
    // 1101), stat has the bit 1000; 1101 & 0111 leaves 0101, two bits, so stat lies at firstPart +
    // 2.
    const uint32_t before = static_cast<uint32_t>(__builtin_popcount(present & (bit - 1u)));
    return store->keptPart(firstPart + before);
}

bool KavstatRecord::hasKeys() const {
    // Tests the lists and not the bits in present: a header line without keys still sets the main
    // bit, but brings no value.
    for (uint8_t index = Main; index < PartCount; ++index)
        if (!part(static_cast<PartIndex>(index)).empty()) return true;
    return false;
}

const char* KavstatRecord::getStrMain(const std::string& key, Logger& log) const {
    return getValue(part(Main), key, log, "main");
}
const char* KavstatRecord::getStrRead(const std::string& key, Logger& log) const {
    return getValue(part(Read), key, log, "read");
}
const char* KavstatRecord::getStrWrite(const std::string& key, Logger& log) const {
    return getValue(part(Write), key, log, "write");
}

bool KavstatRecord::getInt16Main(const std::string& key, uint16_t& out, Logger& log) const {
    return getInt16(part(Main), key, out, log, "main");
}

bool KavstatRecord::getInt32Main(const std::string& key, uint32_t& out, Logger& log) const {
    return getInt32(part(Main), key, out, log, "main");
}
bool KavstatRecord::getInt32Read(const std::string& key, uint32_t& out, Logger& log) const {
    // A record without a read line passes an empty list on, so a missing part and a missing key
    // take the same path through the conversion.
    return getInt32(part(Read), key, out, log, "read");
}
bool KavstatRecord::getInt32Write(const std::string& key, uint32_t& out, Logger& log) const {
    return getInt32(part(Write), key, out, log, "write");
}

bool KavstatRecord::getInt64Main(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(part(Main), key, out, log, "main");
}
bool KavstatRecord::getInt64Read(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(part(Read), key, out, log, "read");
}
bool KavstatRecord::getInt64Write(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(part(Write), key, out, log, "write");
}
bool KavstatRecord::getInt64Stat(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(part(Stat), key, out, log, "stat");
}

bool KavstatRecord::getDoubleMain(const std::string& key, double& out, Logger& log) const {
    return getDouble(part(Main), key, out, log, "main");
}
bool KavstatRecord::getDoubleRead(const std::string& key, double& out, Logger& log) const {
    return getDouble(part(Read), key, out, log, "read");
}
bool KavstatRecord::getDoubleWrite(const std::string& key, double& out, Logger& log) const {
    return getDouble(part(Write), key, out, log, "write");
}
bool KavstatRecord::getDoubleStat(const std::string& key, double& out, Logger& log) const {
    return getDouble(part(Stat), key, out, log, "stat");
}

bool KavstatRecord::getIntIntPairMain(const std::string& key, uint32_t& first, uint32_t& second, Logger& log) const {
    // The getters for composite values pass the value's shape as the label, not the part's name,
    // although they too read the main part.
    return getIIPair(part(Main), key, first, second, log, "iipair");
}
bool KavstatRecord::getIntFP64PairMain(const std::string& key, uint32_t& first, uint64_t& second,
                                       Logger& log) const {
    return getIFPair(part(Main), key, first, second, log, "ifpair");
}
bool KavstatRecord::getIntFPFPFP64QuadMain(const std::string& key, uint32_t& first, uint64_t& second,
                                           uint64_t& third, uint64_t& fourth, Logger& log) const {
    return getIFFFQuad(part(Main), key, first, second, third, fourth, log, "ifffquad");
}
bool KavstatRecord::getInt64ArrayMain(const std::string& key, uint64_t* values, uint32_t count, Logger& log) const {
    // The pointer carries no size of its own: values must have room for count elements.
    return getInt64Array(part(Main), key, values, count, log, "mainArray");
}
