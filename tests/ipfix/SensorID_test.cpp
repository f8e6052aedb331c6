/*
 * Pins the sensor identifiers to their numbers and names, and the metadata structures to their
 * byte layout. The name table is indexed by identifier, and fromName goes the other way, so an
 * enumerator and its table entry have to move together. Lookups outside the table fall back to
 * Unknown in both directions.
 */
#include "ipfix/SensorID.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include "ipfix/MetricsMetadata.h"

TEST(SensorIDTest, NameTableHasOneUniqueNamePerIdentifier) {
    std::set<std::string> names;
    for (size_t id = 0; id < SensorID::sensorNames.size(); ++id) {
        EXPECT_FALSE(SensorID::sensorNames[id].empty()) << id;
        names.insert(SensorID::sensorNames[id]);
    }
    // Identifiers 1 to 87 plus Unknown at 0 make 88 entries; the set has the same size only if no
    // name occurs twice.
    EXPECT_EQ(88u, SensorID::sensorNames.size());
    EXPECT_EQ(88u, names.size());
    EXPECT_EQ(1u, SensorID::SensorFirst);
    EXPECT_EQ(87u, SensorID::SensorLast);
}

TEST(SensorIDTest, IdentifiersMapToTheirNames) {
    struct Case {
        SensorID::SensorID id;
        uint32_t number;
        const char* name;
    };
    const Case cases[] = {
        {SensorID::Unknown, 0, "Unknown"},
        {SensorID::Blaster, 1, "Blaster"},
        {SensorID::CPU, 2, "CPU"},
        {SensorID::TopProc, 11, "TopProc"},
        {SensorID::VeskvFLUSH, 17, "VeskvFLUSH"},
        // The three whose enumerator differs from the name.
        {SensorID::VeskNS, 18, "VeskNode"},
        {SensorID::VeskIS, 19, "VeskNodeAPI"},
        {SensorID::VeskFIS, 20, "VeskFilesystemAPI"},
        {SensorID::Controller, 24, "Controller"},
        {SensorID::HDDTemp, 29, "HDDTemp"},
        {SensorID::CephCluster, 40, "CephCluster"},
        {SensorID::CephPool, 41, "CephPool"},
        {SensorID::Load, 42, "Load"},
        {SensorID::Infiniband, 48, "Infiniband"},
        {SensorID::VeskDiskCap, 60, "VeskDiskCap"},
        {SensorID::QELTDebugZibDestroyStats, 74, "QELTDebugZibDestroyStats"},
        {SensorID::VeskQoS, 81, "VeskQoS"},
        {SensorID::Veskkavhealth, 87, "Veskkavhealth"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.number, static_cast<uint32_t>(c.id)) << c.name;
        EXPECT_EQ(c.name, SensorID::sensorNames[c.id]);
        // The way back from the name must reach the same enumerator, also where the two are
        // spelled differently.
        EXPECT_EQ(c.id, SensorID::fromName(c.name));
    }
}

TEST(SensorIDTest, OutsideTheTableReadsAsUnknown) {
    // 88 is the first index past the end, and the cast of -1 gives the largest size_t; both must
    // be caught by the table's own index check.
    EXPECT_EQ("Unknown", SensorID::sensorNames[88]);
    EXPECT_EQ("Unknown", SensorID::sensorNames[static_cast<size_t>(-1)]);
    EXPECT_FALSE(SensorID::isValid(88));
    EXPECT_EQ(SensorID::Unknown, SensorID::fromName("cpu"));  // case-sensitive
}

TEST(MetricsMetadataTest, WireLayoutOfMetadataRecordAndFieldSpecifier) {
    // 40 bytes before metricID and four 16-bit numbers give 40 + 4 * 2 = 48, with no padding.
    EXPECT_EQ(48u, sizeof(MetricsMetadata));
    EXPECT_EQ(40u, offsetof(MetricsMetadata, metricID));
    EXPECT_EQ(42u, offsetof(MetricsMetadata, metricType));
    EXPECT_EQ(44u, offsetof(MetricsMetadata, metricLen));
    EXPECT_EQ(46u, offsetof(MetricsMetadata, metricSemantic));
    EXPECT_EQ(8u, sizeof(FieldSpecifier));
}
