#ifndef KELVO_SENSORS_VESK_COUNTERQUERY_H
#define KELVO_SENSORS_VESK_COUNTERQUERY_H

// One counter-tool query and the verdict on its reply, shared by the counter
// sensor bases; each base turns a verdict into its own message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sensors/SourceLadder.h"
#include "sensors/vesk/KavstatConnector.h"
#include "sensors/vesk/KavstatResponse.h"
#include "util/Logger.h"

enum class CounterVerdict {
    NoClient,       // no counter-tool client
    NoReply,        // the client returned nothing
    ErrorReply,     // the tool reported an error; its word is the reply's name
    NoResult,       // cut short, empty, or without a single value
    TooManyRecords, // more records than the sensor takes in a poll
    BadReturnCode,  // "_rc_" of the first record is not 0
    Good,
};

struct CounterPoll {
    CounterVerdict verdict = CounterVerdict::NoClient;
    std::unique_ptr<KavstatResponse> response;  // kept for Good, ErrorReply and BadReturnCode
    int32_t returnCode = 0;
    std::size_t recordLimit = kMaxReplyRecords;  // the most records the poll took
    std::string why;  // for NoReply and NoResult, why when the client knows
};

// The records of one poll are held by the sensor from poll to poll: their
// bytes are bounded as the generic sensor's are, so that a reply of many
// small records cannot make a sensor with large records hold hundreds of MB.
constexpr std::size_t kMaxPollRecordBytes = 64u << 20;
// The most records a poll takes for records of recordBytes bytes.
std::size_t recordLimitFor(std::size_t recordBytes);

// connector null = no client. A reply of more than recordLimit records is
// refused (TooManyRecords). The return code is read from the first record
// only (parseReturnCodeWord: a negative code is an error); a first record
// without it counts as 0, as the tool omits it on success. A large reply gives
// its memory back to the system when the poll drops it.
CounterPoll queryCounters(KavstatConnector* connector, const std::string& request, Logger& log,
                          std::size_t recordLimit = kMaxReplyRecords);

// The failure text of a reply of source that was refused for its records.
std::string tooManyRecordsText(const std::string& source, const CounterPoll& poll);
// The failure text of a poll of source that got no result, with its cause
// when the client told it.
std::string noResultsText(const std::string& source, const CounterPoll& poll);

// The usual reading of a verdict: a failure goes up the ladder with the
// counter sensors' common text, a good reply down it. True for a good reply.
bool judgeCounterPoll(const CounterPoll& poll, SourceLadder& ladder, Logger& log);

#endif
