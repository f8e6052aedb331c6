// Typed getters of a counter-tool record: one part, one conversion, one label.
#include "sensors/vesk/KavstatRecord.h"

bool KavstatRecord::hasKeys() const {
    for (const Part* part : {&main, &read, &write, &stat})
        if (*part && !(*part)->empty()) return true;
    return false;
}

const char* KavstatRecord::getStrMain(const std::string& key, Logger& log) const {
    return getValue(main.get(), key, log, "main");
}
const char* KavstatRecord::getStrRead(const std::string& key, Logger& log) const {
    return getValue(read.get(), key, log, "read");
}
const char* KavstatRecord::getStrWrite(const std::string& key, Logger& log) const {
    return getValue(write.get(), key, log, "write");
}

bool KavstatRecord::getInt16Main(const std::string& key, uint16_t& out, Logger& log) const {
    return getInt16(main.get(), key, out, log, "main");
}

bool KavstatRecord::getInt32Main(const std::string& key, uint32_t& out, Logger& log) const {
    return getInt32(main.get(), key, out, log, "main");
}
bool KavstatRecord::getInt32Read(const std::string& key, uint32_t& out, Logger& log) const {
    return getInt32(read.get(), key, out, log, "read");
}
bool KavstatRecord::getInt32Write(const std::string& key, uint32_t& out, Logger& log) const {
    return getInt32(write.get(), key, out, log, "write");
}

bool KavstatRecord::getInt64Main(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(main.get(), key, out, log, "main");
}
bool KavstatRecord::getInt64Read(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(read.get(), key, out, log, "read");
}
bool KavstatRecord::getInt64Write(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(write.get(), key, out, log, "write");
}
bool KavstatRecord::getInt64Stat(const std::string& key, uint64_t& out, Logger& log) const {
    return getInt64(stat.get(), key, out, log, "stat");
}

bool KavstatRecord::getDoubleMain(const std::string& key, double& out, Logger& log) const {
    return getDouble(main.get(), key, out, log, "main");
}
bool KavstatRecord::getDoubleRead(const std::string& key, double& out, Logger& log) const {
    return getDouble(read.get(), key, out, log, "read");
}
bool KavstatRecord::getDoubleWrite(const std::string& key, double& out, Logger& log) const {
    return getDouble(write.get(), key, out, log, "write");
}
bool KavstatRecord::getDoubleStat(const std::string& key, double& out, Logger& log) const {
    return getDouble(stat.get(), key, out, log, "stat");
}

bool KavstatRecord::getIntIntPairMain(const std::string& key, uint32_t& first, uint32_t& second, Logger& log) const {
    return getIIPair(main.get(), key, first, second, log, "iipair");
}
bool KavstatRecord::getIntFP64PairMain(const std::string& key, uint32_t& first, uint64_t& second,
                                       Logger& log) const {
    return getIFPair(main.get(), key, first, second, log, "ifpair");
}
bool KavstatRecord::getIntFPFPFP64QuadMain(const std::string& key, uint32_t& first, uint64_t& second,
                                           uint64_t& third, uint64_t& fourth, Logger& log) const {
    return getIFFFQuad(main.get(), key, first, second, third, fourth, log, "ifffquad");
}
bool KavstatRecord::getInt64ArrayMain(const std::string& key, uint64_t* values, uint32_t count, Logger& log) const {
    return getInt64Array(main.get(), key, values, count, log, "mainArray");
}
