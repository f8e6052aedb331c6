#ifndef KELVO_UTIL_PARAMDEF_H
#define KELVO_UTIL_PARAMDEF_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace Cfg {

// The model has no scalars: integers and strings are always lists.
enum ParamType : uint32_t { flag = 1, intVec = 2, strVec = 3, paramVec = 4 };

class ParamDefStore;

// One row of a schema table; tables are static arrays that outlive every store.
struct ParamDef {
    ParamType type;
    int32_t cmdOption;          // option letter; 0 or any non-letter means none
    std::string name;
    std::string helpTxt;
    const ParamDefStore* paramDefMap;  // block schema of a paramVec key, else null
};

typedef std::map<const std::string, const ParamDef*> ParamDefMap;
typedef ParamDefMap::const_iterator ParamDefIter;
typedef std::map<char, const ParamDef*> ParamOptMap;
typedef ParamOptMap::const_iterator ParamOptIter;

// A schema: definitions by key and by option letter. Refers to the rows, never owns them.
class ParamDefStore {
public:
    ParamDefStore() = default;
    ~ParamDefStore() = default;

    // False when the name or the option letter is already taken; a row whose
    // letter is taken stays registered by name.
    bool putDef(const ParamDef& def);
    // Registers rows in order and stops at the first refused one.
    bool putDefArray(unsigned int n, const ParamDef* defs);

    const ParamDef* getDefByName(const std::string& name) const;
    const ParamDef* getDefByOption(char c) const;

    // getopt option string: letters in order, ":" after those taking an argument.
    void getOptString(std::string& out) const;
    // "Options: " then one "\t-X: help" line per option letter.
    void printHelp(std::ostream& os) const;

    const ParamDefMap& getDefs() const { return defs; }

private:
    ParamDefMap defs;
    ParamOptMap defsByOpts;
};

}  // namespace Cfg

#endif
