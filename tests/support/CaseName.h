#ifndef KELVO_TESTS_SUPPORT_CASENAME_H
#define KELVO_TESTS_SUPPORT_CASENAME_H

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Name generator for tables of cases whose rows carry a `name` member.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

}  // namespace testsupport

#endif
