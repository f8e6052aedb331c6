// One reply from a line source, bounded in size and time.
#include "sensors/vesk/KavstatReplyReader.h"

#include <algorithm>

// Feeds lines to a KavstatReplyBuilder until it reports the end, the source gives out or a budget
// is spent, then returns what was built with the reason for stopping.
ReplyRead readReply(ReplyLineSource& source, std::chrono::steady_clock::time_point exchangeDeadline,
                    std::size_t maxBytes, std::chrono::milliseconds silence) {
    using Clock = std::chrono::steady_clock;
    KavstatReplyBuilder builder;
    ReplyRead result;
    std::size_t bytes = 0;
    const std::size_t maxMemory = maxBytes * kMaxReplyMemoryPerByte;
    std::string line;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked before each read, so the rest passed to readLine as its limit is above zero.
        if (now >= exchangeDeadline || bytes >= maxBytes || builder.heldBytes() + line.capacity() >= maxMemory) {
            result.end = ReplyEnd::Overrun;
            break;
        }
        const Clock::time_point lineDeadline = std::min(now + silence, exchangeDeadline);
        const ReplyLineSource::Read read = source.readLine(line, lineDeadline, maxBytes - bytes);
        if (read == ReplyLineSource::Read::Line) {
            // The stripped newline counts too, so blank lines also use up the budget.
            bytes += line.size() + 1;
            if (builder.addLine(line)) {
                result.end = ReplyEnd::Complete;
                break;
            }
            continue;
        }
        if (read == ReplyLineSource::Read::TimedOut) {
            // With 400 ms left and a silence limit of 1000 ms, lineDeadline is the exchange's own,
            // so the timeout is an overrun.
            result.end = lineDeadline >= exchangeDeadline ? ReplyEnd::Overrun : ReplyEnd::Silence;
        } else if (read == ReplyLineSource::Read::TooLong) {
            result.end = ReplyEnd::Overrun;
        } else {
            result.end = ReplyEnd::Closed;
        }
        break;
    }
    result.response = builder.finish();
    return result;
}
