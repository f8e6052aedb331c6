/*
 * Exercises two containers: a registry of option rows found by name or letter, and a store that
 * maps keys to typed lists of ints, strings, flags or nested stores. The registry hands back the
 * address of the caller's own row, so rows must outlive it. Values enter the store through put and
 * append calls, which copy nested stores. Getters return false when the key is absent, has another
 * type or has an empty list. List getters yield a pointer instead of a copy, and the update
 * variant lets a caller change nested blocks in place.
 */
#include "util/ParamDef.h"
#include "util/ParamValue.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cfg;

namespace {

const ParamDef kRows[] = {
    {strVec, 'E', "dir", "Directory.", nullptr},
    {flag, 'd', "daemon", "Detach.", nullptr},
    {flag, 'p', "poll", "Delay poll.", nullptr},
    {intVec, 0, "count", "Count without option.", nullptr},
};

// All letters are 0, so only the repeated name can cause a refusal. The duplicate sits in the
// middle, which lets a test check the row before it and the row after it.
const ParamDef kDuplicateName[] = {
    {intVec, 0, "a", "", nullptr},
    {intVec, 0, "a", "", nullptr},
    {intVec, 0, "b", "", nullptr},
};

ParamValStore block(const std::string& name, int period) {
    ParamValStore s;
    s.putStr("name", name);
    s.putInt("period", period);
    return s;
}

}  // namespace

TEST(ParamDefStore, RegistrationOptionsAndHelp) {
    ParamDefStore defs;
    // A count of 0 succeeds and registers nothing; had it taken any row, the next call would be
    // refused as a duplicate.
    EXPECT_TRUE(defs.putDefArray(0, kRows));
    ASSERT_TRUE(defs.putDefArray(4, kRows));
    EXPECT_EQ(defs.getDefByName("count"), &kRows[3]);
    EXPECT_EQ(defs.getDefByOption('d'), &kRows[1]);
    // Letter 0 means the row has no option, so the "count" row must not turn up under it.
    EXPECT_EQ(defs.getDefByOption('\0'), nullptr);
    EXPECT_EQ(defs.getDefByName("missing"), nullptr);

    // Filled beforehand to show that the call replaces the string instead of appending to it.
    std::string opts = "stale";
    defs.getOptString(opts);
    // The colon is getopt's mark for an option with an argument: the strVec row gets one, the flag
    // rows do not, and the row without a letter adds nothing.
    EXPECT_EQ(opts, "E:dp");

    std::ostringstream help;
    defs.printHelp(help);
    EXPECT_EQ(help.str(), "Options: \n\t-E: Directory.\n\t-d: Detach.\n\t-p: Delay poll.\n");

    // A repeated registration is refused at the first row and changes nothing.
    EXPECT_FALSE(defs.putDefArray(4, kRows));
    EXPECT_EQ(defs.getDefs().size(), 4u);
}

TEST(ParamDefStore, DuplicatesAreRefused) {
    ParamDefStore defs;
    EXPECT_FALSE(defs.putDefArray(3, kDuplicateName));
    EXPECT_NE(defs.getDefByName("a"), nullptr);
    EXPECT_EQ(defs.getDefByName("b"), nullptr);  // rows after the duplicate stay unregistered

    // A taken option letter: the row is still found by name, but not by the letter.
    ParamDef first{flag, 'x', "first", "", nullptr};
    ParamDef second{flag, 'x', "second", "", nullptr};
    EXPECT_TRUE(defs.putDef(first));
    // A false return does not mean nothing changed here: the row is entered under its name before
    // the letter turns out to be taken.
    EXPECT_FALSE(defs.putDef(second));
    EXPECT_EQ(defs.getDefByName("second"), &second);
    EXPECT_EQ(defs.getDefByOption('x'), &first);
}

TEST(ParamValStore, GettersRespectTypeAndEmptiness) {
    ParamValStore s;
    s.putIntVec("empty", {});
    s.putStr("blank", "");
    s.putInt("num", 7);
    s.putFlag("on", true);

    int i = -1;
    // The key exists with the right type but has no element to return, so the call fails and
    // leaves the caller's -1 alone.
    EXPECT_FALSE(s.getInt("empty", i));
    EXPECT_EQ(i, -1);
    std::string str = "x";
    // A blank string is still one element, unlike the empty list above, so this succeeds and
    // overwrites "x".
    EXPECT_TRUE(s.getString("blank", str));
    EXPECT_EQ(str, "");
    bool b = false;
    EXPECT_FALSE(s.getFlag("num", b));
    EXPECT_TRUE(s.getFlag("on", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(s.getString("num", str));
    EXPECT_FALSE(s.getInt("absent", i));
    ParamVec unused;
    // Starts non-null because a failed list getter must reset the pointer to null, whereas a
    // failed getInt leaves its output as it was.
    const ParamVec* blocks = &unused;
    EXPECT_FALSE(s.getParamStoreVec("num", blocks));
    EXPECT_EQ(blocks, nullptr);
    const IntVec* ints = nullptr;
    EXPECT_FALSE(s.getIntVec("empty", ints));
    const StrVec* strs = nullptr;
    EXPECT_FALSE(s.getStrVec("absent", strs));
}

TEST(ParamValStore, PuttersReplaceTheWholeValue) {
    ParamValStore s;
    s.putIntVec("k", {1, 2, 3});
    // A single int is stored as a list of one, so {1, 2, 3} becomes {5} and can be read back
    // through getIntVec.
    s.putInt("k", 5);
    const IntVec* ints = nullptr;
    ASSERT_TRUE(s.getIntVec("k", ints));
    EXPECT_EQ(*ints, IntVec({5}));

    ParamValStore a = block("A", 1), b = block("B", 2), c = block("C", 3);
    s.putStore("blocks", a);
    s.appendStore("blocks", b);
    s.appendStore("blocks", c);
    ParamValStore arg = block("D", 4);
    s.putStore("blocks", arg);
    // The store took its own copy, so renaming the argument afterwards must leave the stored name
    // at "D".
    arg.putStr("name", "changed");
    const ParamVec* blocks = nullptr;
    ASSERT_TRUE(s.getParamStoreVec("blocks", blocks));
    ASSERT_EQ(blocks->size(), 1u);
    std::string name;
    EXPECT_TRUE((*blocks)[0]->getString("name", name));
    EXPECT_EQ(name, "D");

    // Own values as arguments.
    s.putStr("s", "x");
    const StrVec* strs = nullptr;
    ASSERT_TRUE(s.getStrVec("s", strs));
    // The argument lives inside the list being replaced, so the value must be taken before the old
    // contents go. The next call uses the same pointer again, which relies on the key's list
    // object staying in place across a put.
    s.putStr("s", (*strs)[0]);
    s.putStrVec("s", *strs);
    ASSERT_TRUE(s.getStrVec("s", strs));
    EXPECT_EQ(*strs, StrVec({"x"}));
}

TEST(ParamValStore, PutStoreWithOwnBlockAsSource) {
    ParamValStore s;
    ParamValStore a = block("A", 1), b = block("B", 2);
    s.putStore("sensors", a);
    s.appendStore("sensors", b);
    ParamVec* blocks = nullptr;
    ASSERT_TRUE(s.getStoreVecForUpdate("sensors", blocks));
    // The source is one of the blocks the call replaces: it must be copied before they go.
    s.putStore("sensors", *(*blocks)[1]);
    const ParamVec* now = nullptr;
    ASSERT_TRUE(s.getParamStoreVec("sensors", now));
    ASSERT_EQ(now->size(), 1u);
    EXPECT_TRUE(*(*now)[0] == b);

    // Fetched again because the put above replaced the blocks. The list now holds only B, and
    // appending its own first element makes it B, B.
    ASSERT_TRUE(s.getStoreVecForUpdate("sensors", blocks));
    s.appendStore("sensors", *(*blocks)[0]);
    ASSERT_TRUE(s.getParamStoreVec("sensors", now));
    EXPECT_EQ(now->size(), 2u);

    // The store itself as a block of its own key.
    ParamValStore self;
    self.putInt("x", 1);
    // The block must be a separate copy; a store that contained itself would have no end when
    // copied or compared.
    self.putStore("inner", self);
    ASSERT_TRUE(self.getParamStoreVec("inner", now));
    int x = 0;
    EXPECT_TRUE((*now)[0]->getInt("x", x));
    EXPECT_EQ(x, 1);
}

TEST(ParamValStore, AppendStoreStartsAListWhenNeeded) {
    ParamValStore s;
    ParamValStore a = block("A", 1);
    s.appendStore("new", a);
    s.putStr("str", "v");
    // The key holds a string at this point. The append turns it into a block list of one instead
    // of failing.
    s.appendStore("str", a);
    const ParamVec* blocks = nullptr;
    ASSERT_TRUE(s.getParamStoreVec("new", blocks));
    EXPECT_EQ(blocks->size(), 1u);
    ASSERT_TRUE(s.getParamStoreVec("str", blocks));
    EXPECT_EQ(blocks->size(), 1u);
}

TEST(ParamValStore, DeepCopyIsIndependent) {
    ParamValStore src;
    ParamValStore a = block("A", 1);
    src.putStore("sensors", a);
    src.putFlag("f", true);
    ParamValStore copy(src);
    EXPECT_TRUE(copy == src);

    ParamVec* blocks = nullptr;
    ASSERT_TRUE(copy.getStoreVecForUpdate("sensors", blocks));
    (*blocks)[0]->putInt("period", 9);
    // One changed period inside a nested block is enough to make the stores differ, while the
    // source must still read 1.
    EXPECT_FALSE(copy == src);
    int period = 0;
    const ParamVec* srcBlocks = nullptr;
    ASSERT_TRUE(src.getParamStoreVec("sensors", srcBlocks));
    EXPECT_TRUE((*srcBlocks)[0]->getInt("period", period));
    EXPECT_EQ(period, 1);

    ParamValStore assigned;
    // A key the source lacks: if assignment merged instead of replacing, "old" would survive and
    // the stores would differ.
    assigned.putInt("old", 1);
    assigned = src;
    EXPECT_TRUE(assigned == src);
}

TEST(ParamValStore, CopyDropsStaleMembers) {
    ParamValStore s;
    ParamValStore a = block("A", 1);
    s.putStore("k", a);
    // The key changes type from blocks to string. Block A must no longer count, neither in the
    // copy nor in a comparison of the store itself.
    s.putStr("k", "now a string");
    ParamValStore copy(s);
    ParamValStore expected;
    expected.putStr("k", "now a string");
    EXPECT_TRUE(copy == expected);
    EXPECT_TRUE(s == expected);
}

struct OrderCase {
    const char* what;
    IntVec a;
    IntVec b;
    int expected;  // -1: a < b, 0: equal, 1: b < a
};

TEST(ParamValStore, ListsCompareAsMultisets) {
    // Length decides first, so {1, 2} precedes {0, 0, 0}. Equal lengths compare as if sorted: {1,
    // 1, 2} against {1, 2, 2} differs at the second element, where 1 < 2. INT32_MIN minus
    // INT32_MAX does not fit an int, so the order cannot come from a subtraction.
    const OrderCase cases[] = {
        {"permutation", {1, 2, 3}, {3, 1, 2}, 0},
        {"same length, other counts", {1, 1, 2}, {1, 2, 2}, -1},
        {"shorter first", {1, 2}, {0, 0, 0}, -1},
        {"single elements by value", {-5}, {3}, -1},
        {"extremes do not overflow", {INT32_MIN}, {INT32_MAX}, -1},
        {"empty lists", {}, {}, 0},
    };
    for (const OrderCase& c : cases) {
        ParamValStore a, b;
        a.putIntVec("k", c.a);
        b.putIntVec("k", c.b);
        // Equality and both directions of less-than must agree: exactly one of the three holds for
        // each pair.
        EXPECT_EQ(a == b, c.expected == 0) << c.what;
        EXPECT_EQ(a < b, c.expected < 0) << c.what;
        EXPECT_EQ(b < a, c.expected > 0) << c.what;
    }
}

TEST(ParamValStore, StoresCompareByKeysTypesAndBlocks) {
    ParamValStore small, big;
    small.putInt("a", 100);
    big.putInt("a", 1);
    big.putInt("b", 1);
    // The number of keys outweighs the values: one key with 100 sorts before two keys with 1.
    EXPECT_TRUE(small < big);
    EXPECT_FALSE(big < small);

    ParamValStore typeA, typeB;
    typeA.putFlag("k", true);
    typeB.putInt("k", 0);
    EXPECT_TRUE(typeA < typeB);  // flag before intVec

    ParamValStore strA, strB;
    strA.putStrVec("k", {"b", "a"});
    strB.putStrVec("k", {"a", "b"});
    EXPECT_TRUE(strA == strB);

    // Sensor blocks listed in another order compare equal.
    ParamValStore x, y;
    ParamValStore cpu = block("CPU", 1), load = block("Load", 1), mem = block("Memory", 10);
    x.putStore("sensors", cpu);
    x.appendStore("sensors", load);
    x.appendStore("sensors", mem);
    y.putStore("sensors", mem);
    y.appendStore("sensors", cpu);
    y.appendStore("sensors", load);
    EXPECT_TRUE(x == y);
    // Changing mem does not touch the copies already stored, so y is rebuilt. It then has a period
    // of 11 where x still has 10.
    mem.putInt("period", 11);
    y.putStore("sensors", mem);
    y.appendStore("sensors", cpu);
    y.appendStore("sensors", load);
    EXPECT_FALSE(x == y);
}
