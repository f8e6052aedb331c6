#ifndef KELVO_TESTS_SENSORS_CEPH_CEPHPROXYFIXTURE_H
#define KELVO_TESTS_SENSORS_CEPH_CEPHPROXYFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/Fixtures.h"
#include "support/TempDir.h"

// The fake Ceph proxy (tests/fakes/ceph_proxy.sh) in a directory of the
// test, with its replies and behaviour files beside it.
class CephProxyDir {
public:
    CephProxyDir() {
        std::string script;
        EXPECT_TRUE(testsupport::readFile(KELVO_SOURCE_DIR "/tests/fakes/ceph_proxy.sh", script));
        EXPECT_TRUE(testsupport::writeFile(proxy(), script));
        ::chmod(proxy().c_str(), 0755);
    }
    std::string proxy() const { return dir.file("Quarnel"); }
    // A reply file of the fixtures, or text of the test's own.
    void replyFromFixture(const std::string& request, const std::string& file) const {
        reply(request, testsupport::fixtureText("ceph/" + file));
    }
    void reply(const std::string& request, const std::string& text) const {
        ASSERT_TRUE(dir.write(request + ".reply", text));
    }
    void behave(const std::string& flag) const { ASSERT_TRUE(dir.write(flag, "")); }
    void stopBehaving(const std::string& flag) const { ::unlink(dir.file(flag).c_str()); }
    // Lines of "starts" (one per proxy start) or "requests".
    size_t lines(const std::string& name) const {
        const std::string text = testsupport::readText(dir.file(name));
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

    testsupport::TempDir dir{"kelvo-ceph"};
};

#endif
