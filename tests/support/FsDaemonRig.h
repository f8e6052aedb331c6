#ifndef KELVO_TESTS_SUPPORT_FSDAEMONRIG_H
#define KELVO_TESTS_SUPPORT_FSDAEMONRIG_H

// What the file-system end-to-end tests share: the fake directory the test
// builds of the relay and the command proxies read, a loopback collector, the
// daemon in a temporary directory of its own, and the checks made when the
// daemon stops. The fake counter service, fake commands and cluster files
// stay with the tests that use them.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "support/DaemonRecords.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"

namespace testsupport {

class FsDaemonRig {
public:
    using Millis = std::chrono::milliseconds;
    using BySensor = std::map<std::string, SensorRecords>;

    // program: the daemon build to run; fakeDir: the directory the proxies'
    // test builds were built to read; tempName: the name of the daemon's
    // temporary directory.
    FsDaemonRig(const std::string& program, std::string fakeDir, const std::string& tempName);
    ~FsDaemonRig();
    FsDaemonRig(const FsDaemonRig&) = delete;
    FsDaemonRig& operator=(const FsDaemonRig&) = delete;

    // Makes the fake directory, removes a counter socket left from an earlier
    // run and starts the collector; false with the reason in error.
    bool setUp(std::string& error);
    const std::string& fakeDir() const { return fake; }
    std::string counterSocket() const { return fake + "/kavstatSocket"; }

    // Writes the configuration and starts the daemon. sensors: the value of
    // the "sensors" key (empty: no key, the built-in list applies); extra:
    // further lines (proxy paths, host name).
    bool start(const std::string& sensors, const std::string& extra, std::string& error);

    // The records of the first connection by sensor name, once done holds
    // for them, the daemon has ended or timeout has passed.
    BySensor recordsUntil(const std::function<bool(BySensor&)>& done, Millis timeout, Millis step);

    struct Stopped {
        int exitCode = -1;
        std::string output;       // the daemon's standard output and error
        size_t children = 0;      // its children whose name starts with the prefix
        size_t childrenLeft = 0;  // of those, the ones that outlived it
    };
    // SIGTERM, then up to grace for the daemon and childWait for each of its
    // children whose name starts with childPrefix (all for an empty prefix).
    Stopped stop(const std::string& childPrefix = "", Millis grace = std::chrono::seconds(5),
                 Millis childWait = std::chrono::seconds(3));

    // The stream of the first connection, read by the stream checker and,
    // cut after its last whole message, by both outside decoders.
    void expectDecodersAccept();
    // No sanitizer report and no undefined-behaviour note in the output.
    static void expectCleanOutput(const std::string& output);

    TempDir dir;
    TestCollector collector;
    QuorindProcess daemon;

private:
    const std::string fake;
};

}  // namespace testsupport

#endif
