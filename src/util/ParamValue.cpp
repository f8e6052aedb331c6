/*
 * Holds configuration values as a tree: a store maps keys to heap-allocated values, and a paramVec
 * value owns further stores, so copying, deleting and comparing all recurse. Getters go through
 * find, which treats a value of another type as absent. The put and append methods take the key's
 * value from valueFor, then set its type and the matching member, leaving the other members stale.
 * Ordering and equality rest on compareValStores, which hands lists to compareVecs and is called
 * again for the stores nested in them.
 */
#include "util/ParamValue.h"

#include <algorithm>
#include <memory>

namespace Cfg {

namespace {

template <class T>
int threeWay(const T& a, const T& b) {
    // Gives -1, 0 or 1 using only operator<: for 2 and 5 it is 0 - 1 = -1. Unlike a - b it cannot
    // overflow for ints far apart.
    return (b < a) - (a < b);
}

ParamVec deepCopy(const ParamVec& stores) {
    ParamVec copy;
    // With the room reserved, push_back does not reallocate, so a store just created cannot be
    // lost to a failed growth. Only creating a copy can throw, and the handler then frees the
    // earlier ones.
    copy.reserve(stores.size());
    try {
        for (const ParamValStore* s : stores) copy.push_back(new ParamValStore(*s));
    } catch (...) {
        for (ParamValStore* s : copy) delete s;
        throw;
    }
    return copy;
}

}  // namespace

// ---- ParamValue ----

ParamValue::ParamValue(const ParamValue& other) : type(other.type) {
    // Switches on the type already taken over, so stale members of other are not carried along.
    switch (type) {
    case ParamType::flag: flag = other.flag; break;
    case ParamType::intVec: intVec = other.intVec; break;
    case ParamType::strVec: strVec = other.strVec; break;
    case ParamType::paramVec: paramVec = deepCopy(other.paramVec); break;
    }
}

ParamValue& ParamValue::operator=(const ParamValue& other) {
    if (this != &other) {
        // Everything that can throw happens in this copy, so a failure leaves the target
        // unchanged. After the swaps the copy holds the old blocks and its destructor deletes
        // them.
        ParamValue copy(other);
        std::swap(type, copy.type);
        std::swap(flag, copy.flag);
        intVec.swap(copy.intVec);
        strVec.swap(copy.strVec);
        paramVec.swap(copy.paramVec);
    }
    return *this;
}

ParamValue::~ParamValue() { clearStores(); }

void ParamValue::clearStores() {
    for (ParamValStore* s : paramVec) delete s;
    paramVec.clear();
}

// ---- ParamValStore: life cycle ----

ParamValStore::ParamValStore(const ParamValStore& other) {
    try {
        for (const auto& entry : other.params) params.emplace(entry.first, new ParamValue(*entry.second));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the values copied so far must be
        // deleted here.
        for (auto& entry : params) delete entry.second;
        throw;
    }
}

ParamValStore& ParamValStore::operator=(const ParamValStore& other) {
    if (this != &other) {
        // Copying before the swap also lets other be a store nested in this one: the old tree is
        // deleted only when copy goes out of scope.
        ParamValStore copy(other);
        params.swap(copy.params);
    }
    return *this;
}

ParamValStore::~ParamValStore() {
    // Each value's destructor deletes its own nested stores, which frees the tree below this
    // level.
    for (auto& entry : params) delete entry.second;
}

bool ParamValStore::erase(const std::string& key) {
    auto it = params.find(key);
    if (it == params.end()) return false;
    delete it->second;
    params.erase(it);
    return true;
}

// ---- getters ----

const ParamValue* ParamValStore::find(const std::string& key, ParamType type) const {
    ParamValIter it = params.find(key);
    if (it == params.end() || it->second->type != type) return nullptr;
    return it->second;
}

bool ParamValStore::getFlag(const std::string& key, bool& out) const {
    const ParamValue* v = find(key, ParamType::flag);
    if (v == nullptr) return false;
    out = v->flag;
    return true;
}

bool ParamValStore::getInt(const std::string& key, int& out) const {
    const ParamValue* v = find(key, ParamType::intVec);
    if (v == nullptr || v->intVec.empty()) return false;
    // A list of several values yields its first: {7, 8} gives 7.
    out = v->intVec.front();
    return true;
}

bool ParamValStore::getString(const std::string& key, std::string& out) const {
    const ParamValue* v = find(key, ParamType::strVec);
    if (v == nullptr || v->strVec.empty()) return false;
    out = v->strVec.front();
    return true;
}

bool ParamValStore::getStrVec(const std::string& key, const StrVec*& out) const {
    const ParamValue* v = find(key, ParamType::strVec);
    if (v == nullptr || v->strVec.empty()) return false;
    // Points into this store, not to a copy: it dangles once the key is erased or the store is
    // destroyed, and a later put to the key changes what it shows.
    out = &v->strVec;
    return true;
}

bool ParamValStore::getIntVec(const std::string& key, const IntVec*& out) const {
    const ParamValue* v = find(key, ParamType::intVec);
    if (v == nullptr || v->intVec.empty()) return false;
    out = &v->intVec;
    return true;
}

bool ParamValStore::getParamStoreVec(const std::string& key, const ParamVec*& out) const {
    const ParamValue* v = find(key, ParamType::paramVec);
    if (v == nullptr || v->paramVec.empty()) {
        out = nullptr;
        return false;
    }
    out = &v->paramVec;
    return true;
}

bool ParamValStore::getStoreVecForUpdate(const std::string& key, ParamVec*& out) const {
    const ParamValue* v = find(key, ParamType::paramVec);
    if (v == nullptr || v->paramVec.empty()) return false;
    // The map holds pointers to non-const values and only find adds the const, so casting it away
    // is well defined. The caller edits the live list, whose stores this value still owns.
    out = &const_cast<ParamValue*>(v)->paramVec;
    return true;
}

// ---- putters ----

ParamValue& ParamValStore::valueFor(const std::string& key) {
    // An existing value comes back with its old type and contents, so the caller must set both. A
    // new one starts as a false flag.
    auto it = params.find(key);
    if (it != params.end()) return *it->second;
    std::unique_ptr<ParamValue> fresh(new ParamValue);
    ParamValue& v = *fresh;
    params.emplace(key, fresh.release());
    return v;
}

// Takes ownership of v, which must not be the value already held, as that one is deleted before v
// is stored.
void ParamValStore::replaceValue(const std::string& key, ParamValue* v) {
    auto it = params.find(key);
    if (it == params.end()) {
        params.emplace(key, v);
    } else {
        delete it->second;
        it->second = v;
    }
}

void ParamValStore::putFlag(const std::string& key, bool v) {
    ParamValue& value = valueFor(key);
    value.type = ParamType::flag;
    value.flag = v;
}

void ParamValStore::putInt(const std::string& key, int v) {
    ParamValue& value = valueFor(key);
    value.type = ParamType::intVec;
    // Shrinks a longer list to one element: {4, 5} becomes {v}.
    value.intVec.assign(1, v);
}

void ParamValStore::putIntVec(const std::string& key, const IntVec& v) {
    IntVec copy(v);  // v may be this key's own list
    ParamValue& value = valueFor(key);
    value.type = ParamType::intVec;
    value.intVec.swap(copy);
}

void ParamValStore::putStr(const std::string& key, const std::string& v) {
    StrVec copy(1, v);  // v may be an element of this key's own list
    ParamValue& value = valueFor(key);
    value.type = ParamType::strVec;
    value.strVec.swap(copy);
}

void ParamValStore::putStrVec(const std::string& key, const StrVec& v) {
    StrVec copy(v);
    ParamValue& value = valueFor(key);
    value.type = ParamType::strVec;
    value.strVec.swap(copy);
}

void ParamValStore::putStore(const std::string& key, ParamValStore& s) {
    // Copy before deleting the key's blocks: s may be one of them (or this store).
    std::unique_ptr<ParamValStore> copy(new ParamValStore(s));
    ParamValue& value = valueFor(key);
    // Also drops blocks left from before the key changed to another type, since clearStores does
    // not look at the type.
    value.clearStores();
    value.type = ParamType::paramVec;
    value.paramVec.push_back(copy.release());
}

void ParamValStore::appendStore(std::string key, ParamValStore& s) {
    std::unique_ptr<ParamValStore> copy(new ParamValStore(s));
    ParamValue& value = valueFor(key);
    // If a key held two blocks and then got putInt, the two are still in paramVec; without the
    // clearing, this append would give three blocks, not one.
    if (value.type != ParamType::paramVec) {
        // Blocks left over from an older value of the key are not revived.
        value.clearStores();
        value.type = ParamType::paramVec;
    }
    // The copy is released only after push_back succeeds, so it is still freed if growing the list
    // throws.
    value.paramVec.push_back(copy.get());
    copy.release();
}

// ---- comparison ----

template <class T, class Less, class Cmp>
int ParamValStore::compareVecs(const std::vector<T>& a, const std::vector<T>& b, Less less, Cmp cmp) {
    // Sorting cannot change single-element lists, so this common shape skips both copies.
    if (a.size() == 1 && b.size() == 1) return cmp(a[0], b[0]);
    // Length decides before content: {9} orders before {1, 2}.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Sorts copies to leave the stored order alone; for block lists only the pointers are copied.
    // {3, 1} equals {1, 3}, but duplicates count: {1, 1, 2} against {1, 2, 2} differs at the
    // second element and gives -1.
    std::vector<T> sa(a), sb(b);
    std::sort(sa.begin(), sa.end(), less);
    std::sort(sb.begin(), sb.end(), less);
    for (size_t i = 0; i < sa.size(); ++i) {
        int r = cmp(sa[i], sb[i]);
        if (r != 0) return r < 0 ? -1 : 1;
    }
    return 0;
}

int ParamValStore::compareValStores(const ParamValStore& other) const {
    // Equal sizes are also what lets the loop below test only ia for the end.
    if (params.size() != other.params.size()) return params.size() < other.params.size() ? -1 : 1;
    auto storeCmp = [](const ParamValStore* x, const ParamValStore* y) { return x->compareValStores(*y); };
    // string::compare may return any magnitude, so its sign is reduced to -1, 0 or 1.
    auto strCmp = [](const std::string& x, const std::string& y) { return threeWay(x.compare(y), 0); };
    auto intCmp = [](int x, int y) { return threeWay(x, y); };
    for (auto ia = params.begin(), ib = other.params.begin(); ia != params.end(); ++ia, ++ib) {
        int r = strCmp(ia->first, ib->first);
        if (r != 0) return r;
        const ParamValue& va = *ia->second;
        const ParamValue& vb = *ib->second;
        // The casts come first because the enum is unsigned: flag against paramVec must give 1 - 4
        // = -3, not a huge positive number. Callers may therefore rely only on the sign.
        if (va.type != vb.type) return static_cast<int>(va.type) - static_cast<int>(vb.type);
        switch (va.type) {
        case ParamType::flag: r = threeWay(va.flag, vb.flag); break;
        case ParamType::intVec: r = compareVecs(va.intVec, vb.intVec, std::less<int>(), intCmp); break;
        case ParamType::strVec:
            r = compareVecs(va.strVec, vb.strVec, std::less<std::string>(), strCmp);
            break;
        case ParamType::paramVec:
            // Sorting uses operator<, which comes back to this method, so blocks are sorted and
            // compared by the same order.
            r = compareVecs(va.paramVec, vb.paramVec, cmpValStorePtr_t(), storeCmp);
            break;
        }
        if (r != 0) return r;
    }
    return 0;
}

bool ParamValStore::operator<(const ParamValStore& other) const {
    if (params.size() != other.params.size()) return params.size() < other.params.size();
    return compareValStores(other) < 0;
}

bool ParamValStore::operator==(const ParamValStore& other) const {
    return params.size() == other.params.size() && compareValStores(other) == 0;
}

}  // namespace Cfg
