#ifndef KELVO_TESTS_SUPPORT_CASENAME_H
#define KELVO_TESTS_SUPPORT_CASENAME_H

// Names of table-test cases. Without a name generator gtest names a case by
// its raw bytes, addresses included, so the names change from run to run.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// A description as a test name: its words run together, each capitalised
// ("missing file, -C joined" is "MissingFileCJoined"). gtest takes letters,
// digits and underscores only.
inline std::string caseName(const std::string& description) {
    std::string name;
    bool wordStart = true;
    for (size_t i = 0; i < description.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(description[i]);
        if (!std::isalnum(c)) {
            // "-1" and "1" would otherwise give the same name.
            const bool minus = c == '-' && wordStart && i + 1 < description.size() &&
                               std::isdigit(static_cast<unsigned char>(description[i + 1]));
            if (minus) name += "Minus";
            wordStart = true;
            continue;
        }
        name += static_cast<char>(wordStart ? std::toupper(c) : c);
        wordStart = false;
    }
    return name.empty() ? "Unnamed" : name;
}

// Name generator for a table whose rows describe themselves in `what`.
struct NameFromWhat {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return caseName(info.param.what);
    }
};

// Name generator for tables of cases whose rows carry a `name` member that is
// already a valid test name.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

}  // namespace testsupport

#endif
