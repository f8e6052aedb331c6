/*
 * Checks three independent functions: the choice of collectors for a node number, the splitting of
 * a candidate into host and port, and the test of a restriction against a node's attributes. Each
 * has a table whose rows feed a parameterized test, and the choice is also held against a
 * reference implementation. Two plain tests add fixed expectations for counts, duplicates and
 * repeated calls.
 */
#include "sensors/veskCfgCmds/CollectorChoice.h"

#include <gtest/gtest.h>

#include "tools/ReferenceRing.h"

namespace {

// The name becomes part of the test's name, so it must be unique in its table and keep to letters,
// digits and underscores.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> candidates;
    int redundancy;
};

// A redundancy of 0 counts as 1, while a negative one or one above the number of candidates takes
// them all.
const ChoiceCase CHOICE_CASES[] = {
    {"two_of_three", {"c1", "c2", "c3"}, 2},
    {"one_of_five", {"c1", "c2", "c3", "c4", "c5"}, 1},
    {"zero_means_one", {"c1", "c2", "c3", "c4"}, 0},
    {"three_of_seven_with_ports", {"h1:4739", "h2:5000", "h3", "10.0.0.4:4739", "h5:1", "h6", "h7:9"}, 3},
    {"negative_means_all", {"c1", "c2", "c3"}, -1},
    {"large_means_all", {"c1", "c2", "c3"}, 1000},
    {"all_but_one", {"a", "b", "c", "d", "e", "f"}, 5},
    {"duplicates", {"a", "a", "b", "c", "c"}, 3},
    {"one_distinct_many_copies", {"a", "a", "a", "a"}, 2},
};

class ChoiceAgainstReference : public ::testing::TestWithParam<ChoiceCase> {};

// Every node of a cluster must compute the same assignment as every other
// build of the tool: compare with the reference for many node numbers.
TEST_P(ChoiceAgainstReference, SameCollectorsForEveryNodeNumber) {
    const ChoiceCase& c = GetParam();
    for (int node = 0; node < 120; ++node) {
        const std::string nodeNumber = std::to_string(node);
        CollectorChoice got = chooseCollectors(c.candidates, c.redundancy, nodeNumber);
        EXPECT_EQ(got.chosen, reference::chooseCollectors(c.candidates, c.redundancy, nodeNumber))
            << "node " << nodeNumber;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChoiceAgainstReference, ::testing::ValuesIn(CHOICE_CASES),
                         [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

TEST(CollectorChoice, CountsAndKnownAssignments) {
    CollectorChoice both = chooseCollectors({"b", "a"}, 2, "7");
    // With as many wanted as there are candidates, the node number cannot change the result.
    EXPECT_EQ(both.chosen, (stringSet_t{"a", "b"}));
    // Three entries and three wanted, but the repeated "a" leaves only two collectors.
    EXPECT_EQ(chooseCollectors({"a", "a", "b"}, 3, "1").chosen, (stringSet_t{"a", "b"}));
    EXPECT_EQ(chooseCollectors({"c1", "c2", "c3"}, -5, "1").chosen.size(), 3u);

    for (int redundancy : {0, 1}) EXPECT_EQ(chooseCollectors({"c1", "c2", "c3"}, redundancy, "3").chosen.size(), 1u);
    CollectorChoice two = chooseCollectors({"c1", "c2", "c3"}, 2, "3");
    EXPECT_EQ(two.chosen.size(), 2u);
    // The same input must give the same set again, so the choice may not depend on chance or on
    // earlier calls.
    EXPECT_EQ(two.chosen, chooseCollectors({"c1", "c2", "c3"}, 2, "3").chosen);
}

// Three are wanted from four entries, but only "a" and "b" are distinct, so the goal cannot be
// reached and the call must still return. wanted stays at 3, and one or two collectors are
// accepted.
TEST(CollectorChoice, WalkEndsWhenTooFewDistinctCandidates) {
    CollectorChoice got = chooseCollectors({"a", "a", "a", "b"}, 3, "12");
    EXPECT_EQ(got.wanted, 3u);
    EXPECT_LE(got.chosen.size(), 2u);
    EXPECT_GE(got.chosen.size(), 1u);
}

struct SplitCase {
    const char* name;
    const char* candidate;
    bool ok;
    const char* host;
    const char* port;
};

// Empty pieces between colons are dropped before the first is taken as host and the second as
// port, with 4739 when there is no second. So ":5000" leaves the single piece "5000", which
// becomes the host, and ":::" leaves none and fails.
const SplitCase SPLIT_CASES[] = {
    {"host_and_port", "h:5000", true, "h", "5000"},
    {"host_only", "h", true, "h", "4739"},
    {"extra_piece_ignored", "h:5000:x", true, "h", "5000"},
    {"empty_host_piece_dropped", ":5000", true, "5000", "4739"},
    {"colons_only", ":::", false, "", ""},
    {"empty", "", false, "", ""},
};

class CandidateSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CandidateSplit, HostAndPort) {
    const SplitCase& c = GetParam();
    std::string host, port;
    ASSERT_EQ(splitCandidate(c.candidate, host, port), c.ok);
    // Rows that fail carry empty strings only as fillers; what host and port hold after a failure
    // is not checked.
    if (!c.ok) return;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Cases, CandidateSplit, ::testing::ValuesIn(SPLIT_CASES),
                         [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

struct RestrictCase {
    const char* name;
    const char* restrictValue;
    stringSet_t attributes;
    bool allowed;
};

// The value is cut at commas, and one piece equal to an attribute, ignoring case, is enough:
// "GroupX" matches "groupx". Blanks are kept, so " groupX" does not match, and an empty value
// allows nothing. The "@CLUSTER_PERF_SENSOR" row is allowed although "nodeb" does not occur in it.
const RestrictCase RESTRICT_CASES[] = {
    {"node_name_any_case", "nodeA,GroupX", {"nodea"}, true},
    {"class_matches", "nodeA,GroupX", {"nodeb", "groupx"}, true},
    {"other_node_and_class", "nodeA,GroupX", {"nodeb", "groupy"}, false},
    {"blank_after_comma_never_matches", "nodeA, groupX", {"groupx"}, false},
    {"empty_value", "", {"nodea"}, false},
    {"elected_node_left_to_daemon", "@CLUSTER_PERF_SENSOR", {"nodeb"}, true},
    {"empty_pieces_skipped", ",,groupx,", {"groupx"}, true},
};

class Restriction : public ::testing::TestWithParam<RestrictCase> {};

TEST_P(Restriction, Allows) {
    EXPECT_EQ(restrictionAllows(GetParam().restrictValue, GetParam().attributes), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Restriction, ::testing::ValuesIn(RESTRICT_CASES),
                         [](const ::testing::TestParamInfo<RestrictCase>& param) { return std::string(param.param.name); });

}  // namespace
