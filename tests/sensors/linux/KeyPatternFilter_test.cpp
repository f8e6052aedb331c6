/*
 * Checks a filter that reads "key=pattern" text and drops the names its regular expression matches
 * as a whole. A filter is built with the key it answers to, update() hands it the current text,
 * and excludes() then judges one name at a time against the pattern last taken. The tests cover
 * how the text is split, what is logged and how often, and that a later text replaces the earlier
 * pattern. Text that yields no usable pattern leaves the filter inactive, so names pass. A
 * capturing logger is used to count lines by severity, and a null logger is accepted too.
 */
#include "sensors/linux/KeyPatternFilter.h"

#include "sensors/linux/Linux2TestUtil.h"

#include <gtest/gtest.h>

using linux2test::countLines;

namespace {

// One filter text with the state expected after update(): pattern is what getPattern() returns,
// empty while the filter is inactive, and excluded lists names in the order of interfaces.
struct FilterCase {
    const char* text;
    bool active;
    const char* pattern;
    std::vector<std::string> excluded;  // of eth0 eth1 ib0 lo
};

const std::vector<std::string> interfaces = {"eth0", "eth1", "ib0", "lo"};

}  // namespace

TEST(KeyPatternFilter, CasesOfTheFilterText) {
    // The text is cut at '=' and empty pieces are dropped, so "=netdev_name==ib0=" leaves
    // netdev_name and ib0, the key and its pattern.
    const FilterCase cases[] = {
        {"", false, "", {}},
        {"netdev_name=eth.*", true, "eth.*", {"eth0", "eth1"}},
        {"netdev_name=eth", true, "eth", {}},             // whole-name match only
        {"eth0", false, "", {}},                          // a bare word
        {"mountPoint=/tmp", false, "", {}},               // another sensor's key
        {"Netdev_name=eth0", false, "", {}},              // the key is case-sensitive
        {"netdev_name=lo=eth0", true, "lo", {"lo"}},      // pieces after the pattern are ignored
        {"=netdev_name==ib0=", true, "ib0", {"ib0"}},     // empty pieces are dropped
        {"netdev_name=(", false, "", {}},                 // invalid pattern filters nothing
        {"netdev_name", false, "", {}},                   // key without pattern
        {"netdev_name=", false, "", {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new logger and filter for each text keep the line count below from including an
        // earlier case.
        CapturingLogger log;
        KeyPatternFilter filter("netdev_name");
        filter.update(c.text, &log);
        EXPECT_EQ(filter.isActive(), c.active);
        EXPECT_EQ(filter.getPattern(), c.pattern);
        std::vector<std::string> excluded;
        for (const std::string& name : interfaces) {
            if (filter.excludes(name, &log)) excluded.push_back(name);
        }
        EXPECT_EQ(excluded, c.excluded);
        // One debug line belongs to each excluded name and none to a name let through: eth.* gives
        // two lines for the four interfaces.
        EXPECT_EQ(countLines(log, LogNameSpace::esDebug), c.excluded.size());
    }
}

TEST(KeyPatternFilter, ExclusionIsLoggedWithNameAndPattern) {
    CapturingLogger log;
    KeyPatternFilter filter("mountPoint");
    filter.update("mountPoint=/boot.*", &log);
    EXPECT_TRUE(filter.excludes("/boot", &log));
    EXPECT_TRUE(filter.excludes("/boot/efi", &log));
    EXPECT_FALSE(filter.excludes("/", &log));
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "Data for key /boot/efi wasn't used because of filter /boot.*"), 1u);
    EXPECT_EQ(countLines(log, LogNameSpace::esDebug), 2u);
}

TEST(KeyPatternFilter, InvalidPatternIsLoggedOncePerText) {
    CapturingLogger log;
    KeyPatternFilter filter("netdev_name");
    // The same bad text arrives on five polls, but the error is logged on the first one alone. The
    // filter lets names through meanwhile, even the name equal to the pattern's own text.
    for (int poll = 0; poll < 5; ++poll) {
        filter.update("netdev_name=[eth", &log);
        EXPECT_FALSE(filter.excludes("eth0", &log));
        EXPECT_FALSE(filter.excludes("[eth", &log));
    }
    EXPECT_EQ(countLines(log, LogNameSpace::esError), 1u);

    // A corrected text takes effect at once; a new bad one is reported again.
    filter.update("netdev_name=eth.*", &log);
    EXPECT_TRUE(filter.excludes("eth0", &log));
    // A leading '*' has nothing to repeat, so the pattern is invalid. The eth.* taken before must
    // not stay in force.
    filter.update("netdev_name=*eth", &log);
    EXPECT_FALSE(filter.excludes("eth0", &log));
    // The logger is shared by the whole test, so the count is one for "[eth" and one for "*eth".
    EXPECT_EQ(countLines(log, LogNameSpace::esError), 2u);
}

TEST(KeyPatternFilter, KeyWithoutPatternIsReportedOnce) {
    CapturingLogger log;
    KeyPatternFilter filter("mountPoint");
    filter.update("mountPoint=", &log);
    filter.update("mountPoint=", &log);
    EXPECT_FALSE(filter.isActive());
    EXPECT_EQ(countLines(log, LogNameSpace::esError), 1u);
}

TEST(KeyPatternFilter, ChangedTextReplacesTheOldPattern) {
    KeyPatternFilter filter("netdev_name");
    filter.update("netdev_name=eth.*", nullptr);
    EXPECT_TRUE(filter.excludes("eth0", nullptr));
    filter.update("netdev_name=lo", nullptr);
    EXPECT_FALSE(filter.excludes("eth0", nullptr));
    EXPECT_TRUE(filter.excludes("lo", nullptr));
    filter.update("", nullptr);
    EXPECT_FALSE(filter.isActive());
    EXPECT_FALSE(filter.excludes("lo", nullptr));
}

TEST(KeyPatternFilter, NestedRepetitionOnLongNamesEndsAndAnswersRightly) {
    // A backtracking matcher needs about 2^60 steps for the first case and
    // overflows the stack on the second; both must answer at once.
    const std::string as(60, 'a');
    const std::string longName(200000, 'a');
    // The back-reference cases differ by one '?': with it, \1 may be skipped and eth0 matches;
    // without it, a second e is required, as in ethe0.
    const struct {
        const char* text;
        std::string name;
        bool excluded;
    } cases[] = {
        {"netdev_name=(a+)+b", as, false},
        {"netdev_name=(a|a)*", longName, true},
        {"netdev_name=(a*)*c", longName, false},
        {"netdev_name=(?!eth).*", "eth0", false},  // look-ahead still works
        {"netdev_name=(?!eth).*", "lo", true},
        {"netdev_name=(e)th\\1?[0-9]", "eth0", true},  // so do back-references
        {"netdev_name=(e)th\\1[0-9]", "eth0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CapturingLogger log;
        KeyPatternFilter filter("netdev_name");
        filter.update(c.text, &log);
        // An active filter shows that the pattern was accepted, so an expected false is the
        // matcher's answer and not the result of a refused pattern.
        ASSERT_TRUE(filter.isActive());
        EXPECT_EQ(filter.excludes(c.name, &log), c.excluded);
        EXPECT_EQ(countLines(log, LogNameSpace::esError), 0u);
    }
}
