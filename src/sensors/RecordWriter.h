#ifndef KELVO_SENSORS_RECORDWRITER_H
#define KELVO_SENSORS_RECORDWRITER_H

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "util/FNV1AHash.h"

// Writers for sensor records, which are built in their wire layout: numbers
// big-endian, names NUL-padded to their fixed width.

inline void storeBigEndian(uint16_t& field, uint16_t value) { field = htobe16(value); }
inline void storeBigEndian(uint32_t& field, uint32_t value) { field = htobe32(value); }
inline void storeBigEndian(uint64_t& field, uint64_t value) { field = htobe64(value); }

inline uint16_t loadBigEndian(uint16_t field) { return be16toh(field); }
inline uint32_t loadBigEndian(uint32_t field) { return be32toh(field); }
inline uint64_t loadBigEndian(uint64_t field) { return be64toh(field); }

// Copies text into a fixed-width name field: at most width-1 characters (text ends
// at its first NUL), the rest zero-filled, so the field always ends in a NUL.
inline void putName(char* field, size_t width, std::string_view text) {
    if (width == 0) return;
    size_t length = text.find('\0');
    if (length == std::string_view::npos) length = text.size();
    if (length > width - 1) length = width - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, width - length);
}

template <size_t Width>
void putName(char (&field)[Width], std::string_view text) {
    putName(field, Width, text);
}

// The node name a sensor keeps: a MAX_NODE_NAME_LEN field, NUL-padded (and
// unterminated when the name fills it).
inline std::string_view nodeNameText(const char* nodeName) {
    return std::string_view(nodeName, strnlen(nodeName, MAX_NODE_NAME_LEN));
}

// Hash of a whole fixed-width key field, the zero bytes after its text included.
template <size_t Width>
uint32_t hashNameField(const char (&field)[Width]) {
    return FNV1AHash32(field, static_cast<uint32_t>(Width));
}

// A record's key; unlike the values it stays in host byte order.
inline MetricKey makeMetricKey(uint32_t nodeID, uint32_t metricClusterID, uint32_t sensorID) {
    return MetricKey{nodeID, metricClusterID, static_cast<uint16_t>(sensorID), 0};
}

#endif
