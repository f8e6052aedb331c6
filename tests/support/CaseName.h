#ifndef KELVO_TESTS_SUPPORT_CASENAME_H
#define KELVO_TESTS_SUPPORT_CASENAME_H

#include <cctype>
#include <string>

namespace testsupport {

// A test-case name from a case's description: letters and digits kept, every
// other run of characters one underscore ("no sensorID" -> "no_sensorID").
inline std::string caseName(const std::string& what) {
    std::string name;
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "unnamed" : name;
}

// Name generator for INSTANTIATE_TEST_SUITE_P over cases with a `what` field.
struct CaseNameOfWhat {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.what);
    }
};

}  // namespace testsupport

#endif
