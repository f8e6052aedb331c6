#ifndef KELVO_TESTS_TOOLS_REFERENCERING_H
#define KELVO_TESTS_TOOLS_REFERENCERING_H

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// An independent, deliberately plain computation of the collector choice,
// written from the published algorithms, to check the product bit for bit.
namespace reference {

std::array<uint8_t, 16> md5(const std::string& bytes);
std::string hex(const std::array<uint8_t, 16>& digest);
// FNV-1a with every byte sign-extended, as the node and ring hashes do.
uint32_t fnvSignExtended(const uint8_t* bytes, size_t len);
uint32_t ringPosition(const std::string& key);
std::set<std::string> chooseCollectors(const std::vector<std::string>& candidates, int redundancy,
                                       const std::string& nodeNumber);

}  // namespace reference

#endif
