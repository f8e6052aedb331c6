#include "sensors/veskCfgCmds/ConfigFileWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TempDir.h"
#include "tools/ToolTestSupport.h"

namespace {

TEST(ReplaceFile, NewContentWithPlainPermissionsAndNoLeftovers) {
    testsupport::TempDir dir("replacefile");
    ASSERT_TRUE(dir.write("cfg", "old"));
    mode_t mask = umask(022);
    ASSERT_TRUE(replaceFile(dir.file("cfg"), "new text\n"));
    umask(mask);
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "new text\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"cfg"});
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWhole) {
    testsupport::TempDir dir("replacefile");
    ASSERT_TRUE(dir.write("cfg", "old"));
    bool ok;
    {
        tooltest::FileSizeLimit limit(10);
        ok = replaceFile(dir.file("cfg"), std::string(4096, 'x'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "old");
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"cfg"});

    EXPECT_FALSE(replaceFile(dir.file("missing-dir/cfg"), "x"));
}

TEST(WriteConfigFile, RefusesValuesThatWouldNotReadBack) {
    testsupport::TempDir dir("replacefile");
    ASSERT_TRUE(dir.write("cfg", "old"));
    Cfg::ParamValStore store;
    store.putStr("hostname", "a\"b");
    EXPECT_FALSE(writeConfigFile(dir.file("cfg"), store));
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "old");

    store.putStr("hostname", "node1");
    EXPECT_TRUE(writeConfigFile(dir.file("cfg"), store));
    EXPECT_EQ(testsupport::readText(dir.file("cfg")), "hostname = \"node1\"\n");
}

}  // namespace
