#include "sensors/kavdfProxy/CommandProxy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sensors/kavdfProxy/MarkerGuard.h"
#include "util/CommandRunner.h"
#include "util/MemoryRelease.h"
#include "util/WriteAll.h"

namespace {

constexpr std::size_t kReadChunk = 4096;

CommandRunner::Options commandOptions(int replies) {
    CommandRunner::Options options;
    options.output = CommandRunner::Output::StdoutAndStderr;
    // No time limit, and the command stays in our process group: whoever
    // ends the proxy's group ends the command with it.
    options.ownGroup = false;
    // A client that died without ending our group (a crashed daemon) would
    // otherwise leave us and a hung command running for good.
    options.passedOnTo = replies;
    return options;
}

}  // namespace

CommandProxy::CommandProxy(const RequestTable& t, std::string dir, int in, int out)
    : table(t), commandDir(std::move(dir)), requests(in), replies(out) {}

int CommandProxy::serve() {
    std::string line;
    while (readLine(line)) {
        serveLine(line);
        dropLargeBuffers(line);
    }
    return 0;
}

// The proxy lives as long as the daemon: one oversized request must not
// leave it holding twice that request's size for good.
void CommandProxy::dropLargeBuffers(std::string& line) {
    const std::size_t held = line.capacity() + pending.capacity();
    if (held < kReleaseAfterBytes) return;
    std::string().swap(line);
    std::string(pending).swap(pending);
    releaseFreeMemoryAfter(held);
}

bool CommandProxy::readLine(std::string& line) {
    for (;;) {
        // Only the bytes added since the last look: a line of many MB is read in many small pieces.
        const std::size_t newline = pending.find('\n', searched);
        if (newline != std::string::npos) {
            line.assign(pending, 0, newline);
            pending.erase(0, newline + 1);
            searched = 0;
            return true;
        }
        searched = pending.size();
        if (inputEnded) {
            if (pending.empty()) return false;
            line.swap(pending);
            pending.clear();
            searched = 0;
            return true;
        }
        char buf[kReadChunk];
        ssize_t n = read(requests, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            inputEnded = true;  // end of input or a read error: the client has gone
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

void CommandProxy::serveLine(std::string_view line) {
    std::optional<CommandLine> command = matchRequest(line, table, commandDir);
    if (command) {
        execCmd(command->program, command->argv);
        return;
    }
    reply("Unknown query ");
    reply(line);
    reply("\n");
    endReply();
}

int CommandProxy::execCmd(const std::string& cmd, const std::vector<std::string>& params) {
    const CommandRunner runner(commandOptions(replies));
    int startErrno = 0;
    bool pipeFailed = false;
    MarkerGuard output(table.endMarker, table.errorMarker, [this](std::string_view bytes) { reply(bytes); });
    CommandRunner::Status status = runner.runForwarding(
        cmd, params, [&output](std::string_view chunk) { output.feed(chunk); }, nullptr, &startErrno, &pipeFailed);
    if (status == CommandRunner::Status::Abandoned) return 1;  // killed: nobody reads the replies any more
    if (!output.finish()) return 1;  // ended with the error line; the rest was dropped
    if (status == CommandRunner::Status::StartFailed) {
        // Said in the reply, so that it cannot pass for a command that printed nothing.
        char message[1024];
        if (pipeFailed)
            snprintf(message, sizeof message, "Could not create pipes: %s (%d)\n", strerror(startErrno), startErrno);
        else
            snprintf(message, sizeof message, "Could not execute %s: %s (%d)\n", cmd.c_str(), strerror(startErrno),
                     startErrno);
        reply(message);
    }
    endReply();
    return status == CommandRunner::Status::StartFailed ? 0 : 1;
}

// A client that has gone does not end the proxy: it goes on until its input ends.
void CommandProxy::reply(std::string_view bytes) {
    if (bytes.empty()) return;
    writeAll(replies, bytes);
    atLineStart = bytes.back() == '\n';
}

void CommandProxy::endReply() {
    if (!atLineStart) reply("\n");
    reply(table.endMarker);
}
