#ifndef KELVO_TESTS_TOOLS_TELVARCTLPROCESS_H
#define KELVO_TESTS_TOOLS_TELVARCTLPROCESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "tools/ToolTestSupport.h"

namespace tooltest {

const std::string TELVARCTL = std::string(KELVO_BINARY_DIR) + "/telvarctl_testpaths";
constexpr std::chrono::seconds RUN_LIMIT{60};

// A node directory: the test build of telvarctl keeps its lock file, its
// configuration file and its service manager in its working directory.
class TelvarctlProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    testsupport::ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), TELVARCTL);
        return testsupport::runProgram(args, RUN_LIMIT, dir.path());
    }

    testsupport::TempDir dir{"telvarctl-proc"};
    FakeServiceManager serviceManager{dir.path()};
};

}  // namespace tooltest

#endif
