/*
 * Translates sensor numbers to names and back through one table in which a name's position is its
 * sensor number. The literals are fixed at compile time; the std::string objects handed out by
 * reference are built from them on the first lookup in either direction, and both directions then
 * share them. Neither lookup reports failure: a bad number or name falls back to Unknown, so the
 * caller has to recognise that value.
 */
#include "ipfix/SensorID.h"

#include <array>

namespace SensorID {

namespace {

// Constant-initialised, so readable at any point of static initialisation.
constexpr const char* nameText[NUM_SENSOR_IDS] = {
    "Unknown",                    // 0
    "Blaster",                    // 1
    "CPU",                        // 2
    "Memory",                     // 3
    "Network",                    // 4
    "VeskDisk",                   // 5
    "VeskFilesystem",             // 6
    "VeskTARQDisk",               // 7
    "VeskPoolIO",                 // 8
    "VeskVFS",                    // 9
    "Pendrel",                    // 10
    "TopProc",                    // 11
    "Netstat",                    // 12
    "Diskstat",                   // 13
    "VeskIOC",                    // 14
    "VeskVIO",                    // 15
    "VeskPDDisk",                 // 16
    "VeskvFLUSH",                 // 17
    "VeskNode",                   // 18
    "VeskNodeAPI",                // 19
    "VeskFilesystemAPI",          // 20
    "VeskKESH",                   // 21
    "VeskThreads",                // 22
    "VeskWUBR",                   // 23
    "Controller",                 // 24
    "DomainStore",                // 25
    "VeskQVR",                    // 26
    "VeskQVRFS",                  // 27
    "VeskQVRFSET",                // 28
    "HDDTemp",                    // 29
    "DiskFree",                   // 30
    "VirDomCPU",                  // 31
    "VirDomNet",                  // 32
    "VirDomBlk",                  // 33
    "VirDomMem",                  // 34
    "VeskRPCS",                   // 35
    "External",                   // 36
    "NFSIO",                      // 37
    "VeskRPCSPeer",               // 38
    "IPFIX",                      // 39
    "CephCluster",                // 40
    "CephPool",                   // 41
    "Load",                       // 42
    "SMBStats",                   // 43
    "SMBGlobalStats",             // 44
    "CTDBStats",                  // 45
    "CTDBDBStats",                // 46
    "VeskFilesetQuota",           // 47
    "Infiniband",                 // 48
    "Platform1",                  // 49
    "Platform2",                  // 50
    "Platform3",                  // 51
    "Platform4",                  // 52
    "Platform5",                  // 53
    "SwiftAccount",               // 54
    "SwiftContainer",             // 55
    "SwiftObject",                // 56
    "SwiftProxy",                 // 57
    "TestSensor1",                // 58
    "TestSensor2",                // 59
    "VeskDiskCap",                // 60
    "VarnokVeskStats",            // 61
    "VarnokPelmakStats",          // 62
    "VarnokZIBStats",             // 63
    "VeskWaiters",                // 64
    "VeskFileset",                // 65
    "VeskPool",                   // 66
    "ISCSIGlobalStats",           // 67
    "ISCSIDetailStats",           // 68
    "QELTFsVeskConnectorStats",   // 69
    "QELTFsPelmakStats",          // 70
    "QELTFsetVeskConnectorStats", // 71
    "QELTFsetPelmakStats",        // 72
    "QELTDebugDbStats",           // 73
    "QELTDebugZibDestroyStats",   // 74
    "VeskVIO64",                  // 75
    "VeskEventProducer",          // 76
    "VeskBufMgr",                 // 77
    "VeskOpenFile",               // 78
    "VeskMutex",                  // 79
    "VeskCondvar",                // 80
    "VeskQoS",                    // 81
    "VeskVFSX",                   // 82
    "VeskPLOV",                   // 83
    "Quillet",                    // 84
    "VeskMeshward",               // 85
    "VeskHardware",               // 86
    "Veskkavhealth",              // 87
};

// A static inside a function is built when control first reaches it, not in the unspecified order
// of globals across source files, so a caller cannot meet an unbuilt table. The language lets one
// thread run the initialiser while others wait. The returned reference stays usable until static
// destruction.
const std::array<std::string, NUM_SENSOR_IDS>& names() {
    static const std::array<std::string, NUM_SENSOR_IDS> table = [] {
        std::array<std::string, NUM_SENSOR_IDS> t;
        // Each slot needs a literal: if NUM_SENSOR_IDS were raised without adding a name, the last
        // pointer would be null, and building a string from null is undefined behaviour.
        for (size_t i = 0; i < NUM_SENSOR_IDS; ++i) t[i] = nameText[i];
        return t;
    }();
    return table;
}

}  // namespace

const std::string& NameTable::operator[](size_t id) const {
    // The range check comes first because operator[] of std::array does none. 87 reads the last
    // name; 88 and above go to slot 0.
    return names()[id < NUM_SENSOR_IDS ? id : static_cast<size_t>(Unknown)];
}

// Matches the table text, not the enumerator spelling: "VeskNode" gives 18 (VeskNS), while
// "VeskNS" and "cpu" give Unknown.
SensorID fromName(const std::string& name) {
    const auto& table = names();
    for (size_t i = 0; i < NUM_SENSOR_IDS; ++i) {
        if (table[i] == name) return static_cast<SensorID>(i);
    }
    // The text "Unknown" itself matches at slot 0, so this result does not tell a missing name
    // from that one.
    return Unknown;
}

}  // namespace SensorID
