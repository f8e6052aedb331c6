#ifndef KELVO_TESTS_SUPPORT_CASENAME_H
#define KELVO_TESTS_SUPPORT_CASENAME_H

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Name generator for table tests whose cases carry a `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace testsupport

#endif
