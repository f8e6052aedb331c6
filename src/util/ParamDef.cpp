/*
 * Keeps pointers to schema rows in two maps, both filled through putDef. Name lookups read the
 * first; option lookups, the getopt string and the help text read the second, so options come out
 * in letter order, not table order.
 */
#include "util/ParamDef.h"

namespace Cfg {

namespace {

// Only ASCII letters make options; any other value (0 included) means none.
bool isOptionLetter(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ParamDefStore::putDef(const ParamDef& def) {
    if (!defs.emplace(def.name, &def).second) return false;
    // Tested before the narrowing cast below: 321 would otherwise become 'A' (321 - 256 = 65).
    if (!isOptionLetter(def.cmdOption)) return true;
    return defsByOpts.emplace(static_cast<char>(def.cmdOption), &def).second;
}

bool ParamDefStore::putDefArray(unsigned int n, const ParamDef* rows) {
    for (unsigned int i = 0; i < n; ++i) {
        if (!putDef(rows[i])) return false;
    }
    return true;
}

const ParamDef* ParamDefStore::getDefByName(const std::string& name) const {
    ParamDefIter it = defs.find(name);
    return it == defs.end() ? nullptr : it->second;
}

const ParamDef* ParamDefStore::getDefByOption(char c) const {
    ParamOptIter it = defsByOpts.find(c);
    return it == defsByOpts.end() ? nullptr : it->second;
}

void ParamDefStore::getOptString(std::string& out) const {
    out.clear();
    for (const auto& entry : defsByOpts) {
        out += entry.first;
        // Flag and paramVec rows get no colon: a flag "a" and an intVec "b" give "ab:".
        if (entry.second->type == ParamType::intVec || entry.second->type == ParamType::strVec) out += ':';
    }
}

void ParamDefStore::printHelp(std::ostream& os) const {
    os << "Options: " << std::endl;
    for (const auto& entry : defsByOpts) {
        os << "\t-" << entry.first << ": " << entry.second->helpTxt << std::endl;
    }
}

}  // namespace Cfg
