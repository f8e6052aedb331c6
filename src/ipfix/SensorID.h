#ifndef KELVO_IPFIX_SENSORID_H
#define KELVO_IPFIX_SENSORID_H

#include <cstddef>
#include <cstdint>
#include <string>

// Identifiers of every sensor kind. The numbers travel to the collectors in
// each record's MetricKey, so they never change.
namespace SensorID {

enum SensorID : uint32_t {
    Unknown = 0,
    Blaster = 1,
    CPU = 2,
    Memory = 3,
    Network = 4,
    VeskDisk = 5,
    VeskFilesystem = 6,
    VeskTARQDisk = 7,
    VeskPoolIO = 8,
    VeskVFS = 9,
    Pendrel = 10,
    TopProc = 11,
    Netstat = 12,
    Diskstat = 13,
    VeskIOC = 14,
    VeskVIO = 15,
    VeskPDDisk = 16,
    VeskvFLUSH = 17,
    VeskNS = 18,   // named "VeskNode"
    VeskIS = 19,   // named "VeskNodeAPI"
    VeskFIS = 20,  // named "VeskFilesystemAPI"
    VeskKESH = 21,
    VeskThreads = 22,
    VeskWUBR = 23,
    Controller = 24,
    DomainStore = 25,
    VeskQVR = 26,
    VeskQVRFS = 27,
    VeskQVRFSET = 28,
    HDDTemp = 29,
    DiskFree = 30,
    VirDomCPU = 31,
    VirDomNet = 32,
    VirDomBlk = 33,
    VirDomMem = 34,
    VeskRPCS = 35,
    External = 36,
    NFSIO = 37,
    VeskRPCSPeer = 38,
    IPFIX = 39,
    CephCluster = 40,
    CephPool = 41,
    Load = 42,
    SMBStats = 43,
    SMBGlobalStats = 44,
    CTDBStats = 45,
    CTDBDBStats = 46,
    VeskFilesetQuota = 47,
    Infiniband = 48,
    Platform1 = 49,
    Platform2 = 50,
    Platform3 = 51,
    Platform4 = 52,
    Platform5 = 53,
    SwiftAccount = 54,
    SwiftContainer = 55,
    SwiftObject = 56,
    SwiftProxy = 57,
    TestSensor1 = 58,
    TestSensor2 = 59,
    VeskDiskCap = 60,
    VarnokVeskStats = 61,
    VarnokPelmakStats = 62,
    VarnokZIBStats = 63,
    VeskWaiters = 64,
    VeskFileset = 65,
    VeskPool = 66,
    ISCSIGlobalStats = 67,
    ISCSIDetailStats = 68,
    QELTFsVeskConnectorStats = 69,
    QELTFsPelmakStats = 70,
    QELTFsetVeskConnectorStats = 71,
    QELTFsetPelmakStats = 72,
    QELTDebugDbStats = 73,
    QELTDebugZibDestroyStats = 74,
    VeskVIO64 = 75,
    VeskEventProducer = 76,
    VeskBufMgr = 77,
    VeskOpenFile = 78,
    VeskMutex = 79,
    VeskCondvar = 80,
    VeskQoS = 81,
    VeskVFSX = 82,
    VeskPLOV = 83,
    Quillet = 84,
    VeskMeshward = 85,
    VeskHardware = 86,
    Veskkavhealth = 87,

    SensorFirst = 1,
    SensorLast = 87,
};

constexpr uint32_t NUM_SENSOR_IDS = 88;

inline bool isValid(uint32_t id) { return id < NUM_SENSOR_IDS; }

// The name table, indexed by identifier. It is an empty constant object whose
// strings are built on first use, so static registration objects in other
// files may read it during static initialisation. An identifier outside the
// table reads as "Unknown".
struct NameTable {
    const std::string& operator[](size_t id) const;
    static constexpr size_t size() { return NUM_SENSOR_IDS; }
};
inline constexpr NameTable sensorNames{};

// The identifier named `name` (exact comparison), or Unknown.
SensorID fromName(const std::string& name);

}  // namespace SensorID

#endif
