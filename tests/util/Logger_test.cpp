/*
 * Checks the severity tables and the console logger, whose captured output is compared from behind
 * the time stamp.
 */
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ConsoleLogger, LabelsAndClamping) {
    // The names are indexed by severity minus one, syslog_prio by the severity itself; values out
    // of range go to the nearest end.
    EXPECT_STREQ(LogNameSpace::ErrorSeverityName[LogNameSpace::esFatal - 1], "*Fatal*");
    EXPECT_EQ(LogNameSpace::clampSeverity(0), LogNameSpace::esDebug);
    EXPECT_EQ(LogNameSpace::clampSeverity(9), LogNameSpace::esFatal);
    EXPECT_EQ(LogNameSpace::syslog_prio[LogNameSpace::esWarning], 4);
}

TEST(ConsoleLogger, WritesTimeLabelAndMessage) {
    testing::internal::CaptureStdout();
    StdOutLogger logger;
    logger.logWarning("disk %s at %d%%", "sda", 93);
    std::string line = testing::internal::GetCapturedStdout();
    // "Mon-dd HH:MM:SS " is 16 characters, then " [Warning]: ..."
    ASSERT_GE(line.size(), 17u);
    EXPECT_EQ(line.substr(16), " [Warning]: disk sda at 93%\n");
}
