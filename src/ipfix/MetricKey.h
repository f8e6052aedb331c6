#ifndef KELVO_IPFIX_METRICKEY_H
#define KELVO_IPFIX_METRICKEY_H

#include <cstdint>

// The 12-byte key inside every sensor record. Sensors store it in the host's
// byte order; only Marshal writes it big-endian.
struct MetricKey {
    uint32_t nodeID;           // FNV-1a of the node (or cluster) name field
    uint32_t metricClusterID;  // FNV-1a chain over the record's key strings, 0 for single-record sensors
    uint16_t sensorID;
    uint16_t metricID;
};
typedef MetricKey metricKey_t;

static_assert(sizeof(MetricKey) == 12, "MetricKey is a 12-byte wire field");

#endif
