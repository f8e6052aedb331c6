#include "sensors/linux/KeyPatternFilter.h"

#include "sensors/linux/Linux2TestUtil.h"

#include <gtest/gtest.h>

using linux2test::RecordingLogger;

namespace {

struct FilterCase {
    const char* text;
    bool active;
    const char* pattern;
    std::vector<std::string> excluded;  // of eth0 eth1 ib0 lo
};

const std::vector<std::string> interfaces = {"eth0", "eth1", "ib0", "lo"};

}  // namespace

TEST(KeyPatternFilter, CasesOfTheFilterText) {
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
        RecordingLogger log;
        KeyPatternFilter filter("netdev_name", &log);
        filter.update(c.text);
        EXPECT_EQ(filter.isActive(), c.active);
        EXPECT_EQ(filter.getPattern(), c.pattern);
        std::vector<std::string> excluded;
        for (const std::string& name : interfaces) {
            if (filter.excludes(name)) excluded.push_back(name);
        }
        EXPECT_EQ(excluded, c.excluded);
        EXPECT_EQ(log.count(LogNameSpace::esDebug), static_cast<int>(c.excluded.size()));
    }
}

TEST(KeyPatternFilter, ExclusionIsLoggedWithNameAndPattern) {
    RecordingLogger log;
    KeyPatternFilter filter("mountPoint", &log);
    filter.update("mountPoint=/boot.*");
    EXPECT_TRUE(filter.excludes("/boot"));
    EXPECT_TRUE(filter.excludes("/boot/efi"));
    EXPECT_FALSE(filter.excludes("/"));
    EXPECT_TRUE(log.contains(LogNameSpace::esDebug, "Data for key /boot/efi wasn't used because of filter /boot.*"));
    EXPECT_EQ(log.count(LogNameSpace::esDebug), 2);
}

TEST(KeyPatternFilter, InvalidPatternIsLoggedOncePerText) {
    RecordingLogger log;
    KeyPatternFilter filter("netdev_name", &log);
    for (int poll = 0; poll < 5; ++poll) {
        filter.update("netdev_name=[eth");
        EXPECT_FALSE(filter.excludes("eth0"));
        EXPECT_FALSE(filter.excludes("[eth"));
    }
    EXPECT_EQ(log.count(LogNameSpace::esError), 1);

    // A corrected text takes effect at once; a new bad one is reported again.
    filter.update("netdev_name=eth.*");
    EXPECT_TRUE(filter.excludes("eth0"));
    filter.update("netdev_name=*eth");
    EXPECT_FALSE(filter.excludes("eth0"));
    EXPECT_EQ(log.count(LogNameSpace::esError), 2);
}

TEST(KeyPatternFilter, KeyWithoutPatternIsReportedOnce) {
    RecordingLogger log;
    KeyPatternFilter filter("mountPoint", &log);
    filter.update("mountPoint=");
    filter.update("mountPoint=");
    EXPECT_FALSE(filter.isActive());
    EXPECT_EQ(log.count(LogNameSpace::esError), 1);
}

TEST(KeyPatternFilter, ChangedTextReplacesTheOldPattern) {
    KeyPatternFilter filter("netdev_name", nullptr);
    filter.update("netdev_name=eth.*");
    EXPECT_TRUE(filter.excludes("eth0"));
    filter.update("netdev_name=lo");
    EXPECT_FALSE(filter.excludes("eth0"));
    EXPECT_TRUE(filter.excludes("lo"));
    filter.update("");
    EXPECT_FALSE(filter.isActive());
    EXPECT_FALSE(filter.excludes("lo"));
}
