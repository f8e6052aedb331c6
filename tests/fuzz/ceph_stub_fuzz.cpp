// The Ceph proxy client over a stand-in proxy that answers its request with
// the input: what the client returns is the proxy's whole lines up to the
// terminator (or to the proxy's end), never the terminator, never a part of
// a line; the Ceph sensors then parse it and fill their records.
#include <chrono>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/ceph/CephSensor.h"
#include "sensors/ceph/CephStub.h"

KELVO_FUZZ_TARGET(ceph_stub) {
    static const fuzz::FakeTool proxy("cephproxy", 0755, "read -r request\n");
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    proxy.output().write(output);
    fuzz::QuietLogger log;
    std::string reply;
    {
        // A new proxy per input, so each input stands alone.
        CephStub stub(proxy.path(), &log);
        stub.setExchangeTimeLimit(std::chrono::seconds(5));
        reply = stub.executeQuery("cluster");
    }
    FUZZ_CHECK(reply.size() < CephStub::MAX_REPLY);
    FUZZ_CHECK(reply.empty() || reply.back() == '\n');
    // Whole lines of the output, in order, from its start.
    FUZZ_CHECK((std::string(output) + "\n").compare(0, reply.size(), reply) == 0);
    fuzz::forEachInputLine(std::string_view(reply).substr(0, reply.empty() ? 0 : reply.size() - 1),
                           [](std::string_view line) { FUZZ_CHECK(!isCephTerminator(line)); });

    const CephLines lines = parseCephReply(reply);
    RecordArray<uint8_t> records;
    fillCephRecords(cephClusterDef(), "CephFuzz", lines, records);
    fillCephRecords(cephPoolDef(), "CephFuzz", lines, records);
    return 0;
}
