#ifndef KELVO_UTIL_CONSISTENTHASH_H
#define KELVO_UTIL_CONSISTENTHASH_H

#include <cstdint>
#include <map>
#include <string>

// A consistent-hash ring of servers. Every node of a cluster computes the same
// ring from the same server list, so positions and point keys must never
// change: a different byte moves nodes to other servers.
class ConsistentHash {
public:
    typedef uint32_t hashType_t;
    typedef std::map<hashType_t, std::string> hashMap_t;

    static const uint32_t DEFAULT_REPLICAS = 100;
    static const std::string EMPTY_STRING;

    explicit ConsistentHash(uint32_t replicas = DEFAULT_REPLICAS) : replicas(replicas) {}

    // Adds the server's points; a taken position goes to the server added last.
    void addServer(const std::string& server);
    // Removes the points at the server's positions, whoever owns them; false
    // (with the points before it removed) at the first position not on the ring.
    bool removeServer(const std::string& server);
    // The owner of the first point at or after the key's position, wrapping
    // around; EMPTY_STRING on an empty ring. Valid until the ring changes.
    const std::string& getServer(const std::string& key) const;

    // The ring position of a key: FNV-1a (bytes sign-extended) of its MD5 digest.
    static hashType_t getHash(const std::string& key);

    const hashMap_t& points() const { return hashMap; }

private:
    // Calls onPoint with the position of each of the server's points in order;
    // stops early when onPoint returns false.
    template <class OnPoint>
    bool forEachPoint(const std::string& server, OnPoint onPoint) const;

    const uint32_t replicas;
    hashMap_t hashMap;
};

#endif
