// A command proxy fed one request line of many MB (an unknown request, so
// no command runs): the time until its reply has ended, and the proxy's
// resident set once it waits for the next request.
//
//   proxy_request_line_bench [--build DIR]
// Runs the disk-free proxy's test build of the build DIR (default this one).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/PipedProgram.h"
#include "support/ProcessProbe.h"
#include "support/WaitUntil.h"

namespace {

const std::string kEnd = "_response_ kavDFEnd\n";

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool row(const std::string& proxyPath, std::size_t megabytes) {
    testsupport::PipedProgram proxy;
    if (!proxy.start({proxyPath})) return false;
    const std::string line = "nope" + std::string(megabytes << 20, 'x') + "\n";
    const auto start = std::chrono::steady_clock::now();
    if (!proxy.write(line)) return false;
    // The reply echoes the request: count its bytes rather than search them.
    const std::size_t replySize = std::string("Unknown query ").size() + line.size() + kEnd.size();
    std::size_t got = 0;
    char buf[65536];
    while (got < replySize) {
        const ssize_t n = read(proxy.output(), buf, sizeof buf);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Until it has put the request's buffers away and waits for the next one.
    testsupport::waitUntil([&] { return testsupport::waitsOnStandardInput(proxy.pid()); }, std::chrono::seconds(10));
    std::printf("request line %4zu MiB  reply after %7.2f s  proxy resident after %8ld kB\n", megabytes, seconds,
                residentKb(proxy.pid()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const std::string build = argc > 2 && std::string(argv[1]) == "--build" ? argv[2] : KELVO_BINARY_DIR;
    for (std::size_t megabytes : {4, 16, 64, 128})
        if (!row(build + "/KavDFProxy_test", megabytes)) return 1;
    return 0;
}
