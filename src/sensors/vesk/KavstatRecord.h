#ifndef KELVO_SENSORS_VESK_KAVSTATRECORD_H
#define KELVO_SENSORS_VESK_KAVSTATRECORD_H

// One record of a counter-tool reply: its main part (the header line's keys)
// and the optional read, write and statistics parts. Copies share the parts;
// the getters read one part and convert as StringParser does, naming the part
// in their Debug messages.

#include <cstdint>
#include <memory>
#include <string>

#include "sensors/vesk/StringParser.h"

class KavstatRecord {
public:
    using Part = std::shared_ptr<const KeyValuesMap_t>;

    KavstatRecord() = default;

    const KeyValuesMap_t* getMainMap() const { return main.get(); }
    const KeyValuesMap_t* getReadMap() const { return read.get(); }
    const KeyValuesMap_t* getWriteMap() const { return write.get(); }
    const KeyValuesMap_t* getStatMap() const { return stat.get(); }
    // Whether any part holds at least one key.
    bool hasKeys() const;

    const char* getStrMain(const std::string& key, Logger& log) const;
    const char* getStrRead(const std::string& key, Logger& log) const;
    const char* getStrWrite(const std::string& key, Logger& log) const;
    bool getInt16Main(const std::string& key, uint16_t& out, Logger& log) const;
    bool getInt32Main(const std::string& key, uint32_t& out, Logger& log) const;
    bool getInt32Read(const std::string& key, uint32_t& out, Logger& log) const;
    bool getInt32Write(const std::string& key, uint32_t& out, Logger& log) const;
    bool getInt64Main(const std::string& key, uint64_t& out, Logger& log) const;
    bool getInt64Read(const std::string& key, uint64_t& out, Logger& log) const;
    bool getInt64Write(const std::string& key, uint64_t& out, Logger& log) const;
    bool getInt64Stat(const std::string& key, uint64_t& out, Logger& log) const;
    bool getDoubleMain(const std::string& key, double& out, Logger& log) const;
    bool getDoubleRead(const std::string& key, double& out, Logger& log) const;
    bool getDoubleWrite(const std::string& key, double& out, Logger& log) const;
    bool getDoubleStat(const std::string& key, double& out, Logger& log) const;
    bool getIntIntPairMain(const std::string& key, uint32_t& first, uint32_t& second, Logger& log) const;
    bool getIntFP64PairMain(const std::string& key, uint32_t& first, uint64_t& second, Logger& log) const;
    bool getIntFPFPFP64QuadMain(const std::string& key, uint32_t& first, uint64_t& second, uint64_t& third,
                                uint64_t& fourth, Logger& log) const;
    bool getInt64ArrayMain(const std::string& key, uint64_t* values, uint32_t count, Logger& log) const;

private:
    friend class KavstatReplyBuilder;

    Part main, read, write, stat;
};

#endif
