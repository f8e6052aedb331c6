#ifndef KELVO_SENSORS_VESK_COUNTERREPLYRULE_H
#define KELVO_SENSORS_VESK_COUNTERREPLYRULE_H

// What each line of the counter tool's output means for the exchange of one
// query: it builds the reply, skips the lines the tool writes unasked, and
// tells a block that is not this query's reply (the tool is out of step) from
// a malformed reply of this query (which fails this query only). Pure: the
// client reads the lines.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sensors/vesk/KavstatResponse.h"
#include "util/LineExchange.h"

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

// Lines the tool may write between replies at any time: its events, and
// lines of white space only.
bool isHarmlessBetweenReplies(std::string_view line);

class CounterReplyRule {
public:
    // maxBytes bounds the reply's text, and kMaxReplyMemoryPerByte times it
    // the memory its parsed form holds.
    explicit CounterReplyRule(std::string query, std::size_t maxBytes = kMaxReplyBytes);

    // One line of output, without its line feed:
    // - More: events and blank lines before the reply (skipped), or a line of the reply;
    // - Complete: the reply's end line;
    // - Broken: the end line of a reply that held a line it cannot be read
    //   with (a line of unknown kind, an event): this query fails, the tool
    //   stays in step;
    // - Another: the begin line of a reply to another query, which is then
    //   skipped up to its end line (More) before this query's own;
    // - Foreign: the tail of an earlier reply (record, end or error lines
    //   before the begin line), or a second begin line;
    // - TooLarge: past the text or memory cap;
    // - Failed: a line of unknown kind before any reply (the relay's own, when
    //   it cannot reach the tool).
    LineExchange::Verdict take(std::string_view line);

    // Whether this query's begin line came.
    bool begun() const { return replyBegun; }
    // The reply so far, whole after Complete; a record whose end did not come
    // is dropped. Never null.
    std::unique_ptr<KavstatResponse> finish() { return builder.finish(); }
    // What a Foreign verdict saw, and the line that made a reply Broken.
    const std::string& foreign() const { return foreignBlock; }
    const std::string& malformedLine() const { return malformed; }
    // The name on the begin line of another query's reply (Another).
    const std::string& anotherName() const { return otherName; }

private:
    LineExchange::Verdict foreignSeen(std::string what);

    const std::string query;
    const std::size_t maxBytes;
    KavstatReplyBuilder builder;
    std::size_t bytes = 0;
    bool replyBegun = false;
    bool skippingToEnd = false;  // the reply is malformed: read on to its end line
    bool skippingOther = false;  // another query's reply: read on past its end line
    std::string foreignBlock;
    std::string malformed;
    std::string otherName;
};

#endif
