#ifndef KELVO_IPFIX_IPFIXMESSAGE_H
#define KELVO_IPFIX_IPFIXMESSAGE_H

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

// Wire format of the exported IPFIX messages (RFC 7011, version 10). All
// numbers on the wire are big-endian.

constexpr uint16_t IPFIX_FLOW_VERSION = 10;
constexpr uint16_t IPFIX_SET_TEMPLATE = 2;
// Set in a field's element ID when a 4-byte enterprise number follows.
constexpr uint16_t ENTERPRISE_ID_BIT = 0x8000;
constexpr uint32_t IPFIX_OBSERVATION_DOMAIN = 1;
// Bytes of each of the controller's message buffers.
constexpr uint32_t IPFIX_PACKET_SIZE = 65536;
// The largest message the 16-bit length field can describe.
constexpr uint32_t IPFIX_MAX_MESSAGE_LEN = 65535;

// Message header.
struct IPFIX {
    uint16_t flow_version;
    uint16_t length;  // whole message, header included
    uint32_t export_time;
    uint32_t flow_sequence;
    uint32_t domainId;
};
static_assert(sizeof(IPFIX) == 16, "IPFIX message header is 16 bytes");

// Set header.
struct IPFIX_Set {
    uint16_t set_id;
    uint16_t set_len;  // whole set, header included
};
static_assert(sizeof(IPFIX_Set) == 4, "IPFIX set header is 4 bytes");

// Template record header.
struct IPFIX_Temp {
    uint16_t template_id;
    uint16_t field_count;
};
static_assert(sizeof(IPFIX_Temp) == 4, "IPFIX template record header is 4 bytes");

constexpr uint32_t IPFIX_HEADER_LEN = sizeof(IPFIX);
constexpr uint32_t IPFIX_SET_HEADER_LEN = sizeof(IPFIX_Set);

// Big-endian stores and loads at any alignment.
inline void putBE16(char* dest, uint16_t v) {
    uint16_t n = htons(v);
    std::memcpy(dest, &n, sizeof n);
}
inline void putBE32(char* dest, uint32_t v) {
    uint32_t n = htonl(v);
    std::memcpy(dest, &n, sizeof n);
}
inline uint16_t getBE16(const void* src) {
    uint16_t n;
    std::memcpy(&n, src, sizeof n);
    return ntohs(n);
}
inline uint32_t getBE32(const void* src) {
    uint32_t n;
    std::memcpy(&n, src, sizeof n);
    return ntohl(n);
}

#endif
