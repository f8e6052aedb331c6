/*
 * Runs one query through a connector, sorts the outcome into a verdict and turns that verdict into
 * a step on the caller's failure ladder. queryCounters comes first and fills a CounterPoll;
 * judgeCounterPoll reads that poll afterwards and counts on the response still being there for an
 * error reply. The checks run from the most basic failure to the good case, so each may build on
 * what the earlier ones ruled out.
 */
#include "sensors/vesk/CounterQuery.h"

#include <algorithm>

#include "sensors/vesk/StringParser.h"
#include "util/LogExcerpt.h"

std::size_t recordLimitFor(std::size_t recordBytes) {
    // Records of 1024 bytes give 67108864 / 1024 = 65536, unless kMaxReplyRecords is lower. A size
    // of 0 is taken as 1 to keep the division defined.
    return std::min(kMaxReplyRecords, kMaxPollRecordBytes / std::max<std::size_t>(recordBytes, 1));
}

CounterPoll queryCounters(KavstatConnector* connector, const std::string& request, Logger& log,
                          std::size_t recordLimit) {
    CounterPoll poll;
    poll.recordLimit = recordLimit;
    // The verdict still has its initial value, NoClient, so nothing needs setting here.
    if (connector == nullptr) return poll;
    poll.response = connector->executeQuery(request, poll.why);
    if (!poll.response) {
        poll.verdict = CounterVerdict::NoReply;
        return poll;
    }
    // Tested before the record checks: an error reply without records would otherwise end as
    // NoResult, and the word that judgeCounterPoll logs would be dropped with it.
    if (poll.response->isError()) {
        poll.verdict = CounterVerdict::ErrorReply;
        return poll;
    }
    if (poll.response->tooManyRecords() || poll.response->getNumRecords() > recordLimit) {
        poll.verdict = CounterVerdict::TooManyRecords;
        poll.response.reset();
        return poll;
    }
    // A reply of a begin and an end line only carries nothing to report:
    // sending it as a record of zeros would look like counters reset.
    if (!poll.response->isResponse() || poll.response->getNumRecords() == 0 || !poll.response->hasValues()) {
        poll.verdict = CounterVerdict::NoResult;
        poll.response.reset();
        return poll;
    }
    // A count of 0 was turned away above, so front() has a record to return.
    const char* code = poll.response->getRecordList()->front().getStrMain("_rc_", log);
    poll.returnCode = code != nullptr ? parseReturnCodeWord(code) : 0;
    poll.verdict = poll.returnCode == 0 ? CounterVerdict::Good : CounterVerdict::BadReturnCode;
    return poll;
}

std::string tooManyRecordsText(const std::string& source, const CounterPoll& poll) {
    return "Reply of " + source + " holds more than " + std::to_string(poll.recordLimit) +
           " records, more than a poll takes; no metrics to report.";
}

std::string noResultsText(const std::string& source, const CounterPoll& poll) {
    const std::string text = "No results received from " + source + ", no metrics to report";
    return poll.why.empty() ? text + "." : text + ": " + poll.why + ".";
}

bool judgeCounterPoll(const CounterPoll& poll, SourceLadder& ladder, Logger& log) {
    switch (poll.verdict) {
    case CounterVerdict::NoClient:
        ladder.fail(log, "Cannot connect to kavstat, no metrics to report.");
        return false;
    case CounterVerdict::NoReply:
    case CounterVerdict::NoResult:
        ladder.fail(log, noResultsText("kavstat", poll));
        return false;
    case CounterVerdict::ErrorReply:
        // queryCounters leaves the response in place for this verdict, so it can be read here
        // without a null check.
        ladder.fail(log, "Mkavstat error: " + logExcerpt(poll.response->getName()) + ".");
        return false;
    case CounterVerdict::TooManyRecords:
        ladder.fail(log, tooManyRecordsText("kavstat", poll));
        return false;
    case CounterVerdict::BadReturnCode:
        ladder.fail(log, "Error from kavstat: " + std::to_string(poll.returnCode) + ", no metrics to report ");
        return false;
    case CounterVerdict::Good:
        ladder.succeed(log);
        return true;
    }
    return false;
}
