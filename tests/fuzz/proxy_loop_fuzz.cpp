// The command proxies' request loop over fuzzed request bytes: every request
// line, the last one without its newline too, gets exactly one reply ending
// with the table's end marker, in order. The command directory does not
// exist, so a matched request answers that its program could not start.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/kavdfProxy/CommandProxy.h"

namespace {

const std::string kDir = "/nonexistent/kelvo-fuzz-bin";

int memoryFile(std::string_view bytes) {
    const int fd = memfd_create("proxy-loop", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string contents(int fd) {
    std::string text;
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

// The reply the proxy owes one request line.
std::string expectedReply(std::string_view line, const RequestTable& table) {
    std::string reply;
    if (std::optional<CommandLine> command = matchRequest(line, table, kDir))
        reply = "Could not execute " + command->program + ": " + std::strerror(ENOENT) + " (" +
                std::to_string(ENOENT) + ")\n";
    else
        reply = "Unknown query " + std::string(line) + "\n";
    return reply + table.endMarker;
}

void serveAll(std::string_view input, const RequestTable& table) {
    const int requests = memoryFile(input);
    const int replies = memoryFile("");
    CommandProxy(table, kDir, requests, replies).serve();
    std::string expected;
    fuzz::forEachInputLine(input, [&](std::string_view line) { expected += expectedReply(line, table); });
    FUZZ_CHECK(contents(replies) == expected);
    close(requests);
    close(replies);
}

}  // namespace

KELVO_FUZZ_TARGET(proxy_loop) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    serveAll(input, kavDFRequests());
    serveAll(input, kavCmdRequests());
    return 0;
}
