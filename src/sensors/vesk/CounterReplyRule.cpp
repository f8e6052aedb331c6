// The counter tool's reply lines, judged one by one for the exchange of one query.
#include "sensors/vesk/CounterReplyRule.h"

#include "sensors/vesk/CounterReplyName.h"
#include "util/LogExcerpt.h"

using Verdict = LineExchange::Verdict;

bool isHarmlessBetweenReplies(std::string_view line) {
    return isEventLine(line) || line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

CounterReplyRule::CounterReplyRule(std::string forQuery, std::size_t maxReplyBytes)
    : query(std::move(forQuery)), maxBytes(maxReplyBytes) {}

Verdict CounterReplyRule::foreignSeen(std::string what) {
    foreignBlock = std::move(what);
    return Verdict::Foreign;
}

Verdict CounterReplyRule::take(std::string_view line) {
    bytes += line.size() + 1;
    if (bytes > maxBytes || builder.heldBytes() + line.size() >= maxBytes * kMaxReplyMemoryPerByte)
        return Verdict::TooLarge;
    if (!replyBegun) {
        if (isHarmlessBetweenReplies(line)) return Verdict::More;
        if (isBeginLine(line)) {
            const std::string name = beginLineName(line);
            // Another query's reply names it: it is skipped to its end, and
            // this query's own is read after it.
            if (!answersQuery(name, query)) {
                foreignBlock = "a reply to kavstat " + logExcerpt(name);
                otherName = name;
                skippingOther = true;
                return Verdict::Another;
            }
            skippingOther = false;
            replyBegun = true;
            builder.addLine(line);
            return Verdict::More;
        }
        if (skippingOther) {
            skippingOther = frameLineOf(line) != FrameLine::End;
            return Verdict::More;
        }
        // A line of unknown kind outside a reply is the relay's own: it
        // could not reach the tool.
        std::string ignoredName;
        ReplyStore ignoredStore;
        KeyValues ignoredList;
        if (KavstatResponse::parseLine(line, ignoredName, ignoredStore, ignoredList) == KavstatResponse::lineFatal)
            return Verdict::Failed;
        // Record, end and error lines belong inside a reply: these are the
        // tail of an earlier one, which the parser would make this reply's.
        return foreignSeen("the tail of an earlier reply");
    }
    // The frame lines are told apart once; the builder reads the others. An
    // event must not reach it: its figures are no part of the reply.
    const FrameLine frame = frameLineOf(line);
    if (frame == FrameLine::Begin) return foreignSeen("a reply begun inside another");
    if (skippingToEnd) return frame == FrameLine::End ? Verdict::Broken : Verdict::More;
    // The tool's event inside a reply cuts it: the rest still comes, up to its end line.
    if (frame == FrameLine::Event || (builder.addLine(line) && frame != FrameLine::End)) {
        malformed.assign(line);
        skippingToEnd = true;
        return Verdict::More;
    }
    return frame == FrameLine::End ? Verdict::Complete : Verdict::More;
}
