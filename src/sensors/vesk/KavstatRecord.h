#ifndef KELVO_SENSORS_VESK_KAVSTATRECORD_H
#define KELVO_SENSORS_VESK_KAVSTATRECORD_H

// One record of a counter-tool reply: its main part (the header line's keys)
// and the optional read, write and statistics parts. A record is a small view
// into its reply's store: copies are cheap and valid while the reply lives.
// The getters read one part and convert as StringParser does, naming the part
// in their Debug messages.

#include <cstdint>
#include <string>

#include "sensors/vesk/ReplyStore.h"
#include "sensors/vesk/StringParser.h"

class KavstatRecord {
public:
    enum PartIndex : uint8_t { Main = 0, Read = 1, Write = 2, Stat = 3, PartCount = 4 };

    KavstatRecord() = default;

    // The part, or an absent one (false).
    KeyValues getMainMap() const { return part(Main); }
    KeyValues getReadMap() const { return part(Read); }
    KeyValues getWriteMap() const { return part(Write); }
    KeyValues getStatMap() const { return part(Stat); }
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
    KavstatRecord(const ReplyStore* store, uint32_t firstPart, uint8_t present)
        : store(store), firstPart(firstPart), present(present) {}
    KeyValues part(PartIndex index) const;

    // The parts present (bit per PartIndex) lie side by side in the store
    // from firstPart on, in PartIndex order.
    const ReplyStore* store = nullptr;
    uint32_t firstPart = 0;
    uint8_t present = 0;
};

#endif
