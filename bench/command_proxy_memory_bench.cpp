// The daemon's memory around command-proxy replies: a stand-in proxy answers
// a large healthy listing and a command that floods its output without end.
// Prints, for each, the peak resident set during the exchange and the
// resident set after the reply was freed (and the next exchange began).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ResidentMemory.h"
#include "sensors/vesk/KavDFStub.h"
#include "util/Logger.h"

namespace {

const char* const kProxy = R"(#!/bin/bash
while IFS= read -r line; do
  case "$line" in
    listing:*) seq 1 "${line#listing:}" | sed 's/.*/pool-& 1048576 524288 262144 131072 7/' ;;
    flood) yes 'pool-flood 1048576 524288 262144 131072 7' ;;
  esac
  echo "_response_ kavDFEnd"
done
)";

// The restart gate's clock, moved past the spacing before each measurement
// so that a proxy restarted after a flood is started again at once.
std::chrono::seconds gateOffset{0};
CommandProxyClient::Clock::time_point gateClock() { return CommandProxyClient::Clock::now() + gateOffset; }

void measure(CommandProxyClient& client, const std::string& request) {
    gateOffset += std::chrono::seconds(3);
    bench::resetPeakResident();
    const long before = bench::statusKb("VmRSS");
    std::size_t lines = 0;
    bool got = false;
    {
        auto reply = client.executeCmd(request);
        got = reply != nullptr;
        if (got) lines = reply->size();
    }
    gateOffset += std::chrono::seconds(3);
    client.executeCmd("listing:0");  // the next exchange: a large reply's memory goes back here
    std::printf("%-16s reply %-4s %8zu lines  resident before %7ld kB  peak %7ld kB  after %7ld kB\n",
                request.c_str(), got ? "ok" : "null", lines, before, bench::statusKb("VmHWM"), bench::statusKb("VmRSS"));
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/kelvo-proxy-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return 1;
    const std::string proxy = std::string(dir) + "/KavDFProxy";
    std::ofstream(proxy) << kProxy;
    chmod(proxy.c_str(), 0755);
    {
        CommandProxyClient client(kKavDFProxySpec, proxy, std::make_unique<StdErrLogger>(), gateClock);
        std::printf("reply cap %zu bytes counted with per-line overhead\n", CommandProxyClient::MAX_REPLY_BYTES);
        measure(client, "listing:100000");
        measure(client, "listing:200000");
        measure(client, "flood");
        measure(client, "listing:100000");
    }
    unlink(proxy.c_str());
    rmdir(dir);
    return 0;
}
