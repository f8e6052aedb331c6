#ifndef KELVO_UTIL_PARAMVALUE_H
#define KELVO_UTIL_PARAMVALUE_H

#include <map>
#include <string>
#include <vector>

#include "util/ParamDef.h"

namespace Cfg {

class ParamValStore;

typedef std::vector<int> IntVec;
typedef std::vector<std::string> StrVec;
typedef std::vector<ParamValStore*> ParamVec;

// A typed value; only the member named by `type` is meaningful, and a copy
// carries that member alone (nested stores deep-copied).
struct ParamValue {
    ParamType type = ParamType::flag;
    bool flag = false;
    IntVec intVec;
    StrVec strVec;
    ParamVec paramVec;  // owned

    ParamValue() = default;
    ParamValue(const ParamValue& other);
    ParamValue& operator=(const ParamValue& other);
    ~ParamValue();

    void clearStores();
};

typedef std::map<std::string, ParamValue*> ParamValMap;
typedef ParamValMap::const_iterator ParamValIter;

// The values of one configuration level; owns every value and nested store.
class ParamValStore {
public:
    struct cmpValStorePtr_t {
        bool operator()(const ParamValStore* a, const ParamValStore* b) const { return *a < *b; }
    };

    ParamValStore() = default;
    ParamValStore(const ParamValStore& other);
    ParamValStore& operator=(const ParamValStore& other);
    virtual ~ParamValStore();

    bool empty() const { return params.empty(); }
    size_t size() const { return params.size(); }
    const ParamValMap& getParams() const { return params; }
    // Removes the key; true when it was present.
    bool erase(const std::string& key);

    // Getters leave their output alone and return false when the key is absent,
    // of another type, or (lists) empty.
    bool getFlag(const std::string& key, bool& out) const;
    bool getInt(const std::string& key, int& out) const;
    bool getString(const std::string& key, std::string& out) const;
    bool getStrVec(const std::string& key, const StrVec*& out) const;
    bool getIntVec(const std::string& key, const IntVec*& out) const;
    // Sets out to null on failure.
    bool getParamStoreVec(const std::string& key, const ParamVec*& out) const;
    // Writable access to the nested stores of a block list.
    bool getStoreVecForUpdate(const std::string& key, ParamVec*& out) const;

    void putFlag(const std::string& key, bool v);
    void putInt(const std::string& key, int v);
    void putIntVec(const std::string& key, const IntVec& v);
    void putStr(const std::string& key, const std::string& v);
    void putStrVec(const std::string& key, const StrVec& v);
    // Replaces the key's blocks with one deep copy of s (s may be one of them).
    void putStore(const std::string& key, ParamValStore& s);
    // Appends a deep copy of s; starts a new block list when the key holds none.
    void appendStore(std::string key, ParamValStore& s);

    // Lists compare as multisets; fewer keys order first.
    bool operator<(const ParamValStore& other) const;
    bool operator==(const ParamValStore& other) const;
    bool operator!=(const ParamValStore& other) const { return !(*this == other); }

private:
    friend class CfgFileParser;

    ParamValue& valueFor(const std::string& key);
    const ParamValue* find(const std::string& key, ParamType type) const;
    // Stores v under key, deleting any value the key held.
    void replaceValue(const std::string& key, ParamValue* v);

    int compareValStores(const ParamValStore& other) const;
    template <class T, class Less, class Cmp>
    static int compareVecs(const std::vector<T>& a, const std::vector<T>& b, Less less, Cmp cmp);

    ParamValMap params;
};

}  // namespace Cfg

#endif
