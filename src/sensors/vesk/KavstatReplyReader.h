#ifndef KELVO_SENSORS_VESK_KAVSTATREPLYREADER_H
#define KELVO_SENSORS_VESK_KAVSTATREPLYREADER_H

// Reads one counter-tool reply, line by line, from a source of lines (the
// relay's reply pipe, or a script in tests) within a size and time budget.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "sensors/vesk/KavstatResponse.h"

// Where reply lines come from. Bytes after a line stay with the source for
// the next call, so nothing that arrived in the same read is lost.
class ReplyLineSource {
public:
    enum class Read { Line, TimedOut, End, TooLong, Failed };
    virtual ~ReplyLineSource() = default;
    // One line without its newline, waiting until deadline at most; a line
    // longer than maxLine is TooLong.
    virtual Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline,
                          std::size_t maxLine) = 0;
};

// The tool pauses at most this long inside a reply; a longer silence ends it.
constexpr std::chrono::milliseconds kReplySilence{1000};
// Larger than any reply of a big cluster; a longer one means a broken peer.
constexpr std::size_t kMaxReplyBytes = 32u << 20;
// The parsed form of a well-formed reply holds about three times its text,
// and no reply under its text cap more than this many times: a backstop that
// bounds a reply's memory, not only its text.
constexpr std::size_t kMaxReplyMemoryPerByte = 8;
// One query with its reply, events skipped; a peer that trickles lines for
// longer holds every counter sensor back and counts as lost.
constexpr std::chrono::seconds kMaxExchangeTime{30};

enum class ReplyEnd {
    Complete,  // an end, event or fatal line
    Silence,   // no line for kReplySilence
    Closed,    // end of file or a read failure
    Overrun,   // the reply outgrew its size cap (text or memory) or the exchange its deadline
};

struct ReplyRead {
    std::unique_ptr<KavstatResponse> response;  // never null
    ReplyEnd end = ReplyEnd::Complete;
};

// Reads until the reply ends. exchangeDeadline bounds the whole read; maxBytes
// the reply's text, and kMaxReplyMemoryPerByte times it the memory it holds.
ReplyRead readReply(ReplyLineSource& source, std::chrono::steady_clock::time_point exchangeDeadline,
                    std::size_t maxBytes = kMaxReplyBytes,
                    std::chrono::milliseconds silence = kReplySilence);

#endif
