// The counter-tool client without a relay: the configuration check and
// replies read from a file. The client over the relay program is tested in
// KavstatStubRelay_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "sensors/vesk/KavstatStub.h"
#include "sensors/vesk/ReplyLines.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace {

TEST(KavstatStubConfig, RelayPathThatIsNotExecutableMakesNoClient) {
    EXPECT_EQ(KavstatStub::createFromConfig(), nullptr);
}

TEST(KavstatStubFile, ReplyFromAFile) {
    testsupport::TempDir dir;
    CapturingLogger log;
    KavstatStub stub(std::make_unique<CapturingLogger>(), dir.file("no-relay"));
    EXPECT_FALSE(stub.isConnected());
    auto reply = stub.createKavstatResponseFromFile(vesktest::fixturePath("VeskVFS_one_record.reply"));
    EXPECT_TRUE(reply->isResponse());
    uint32_t count = 0;
    uint64_t micros = 0;
    EXPECT_TRUE(reply->getRecordList()->front().getIntFP64PairMain("_opens_", count, micros, log));
    EXPECT_EQ(be32toh(count), 12u);
    EXPECT_EQ(be64toh(micros), 2u);
    EXPECT_TRUE(stub.createKavstatResponseFromFile(dir.file("missing"))->isEOF());
}

}  // namespace
