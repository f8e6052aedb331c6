// Replies read from a scripted pipe: split reads, stalls, events and replies
// in one read, closed pipes and the size and time budget.
#include <gtest/gtest.h>

#include <string>

#include "sensors/vesk/KavstatReplyReader.h"
#include "sensors/vesk/ReplyRender.h"
#include "sensors/vesk/ScriptedLineSource.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kReply =
    "_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_r_ _n_ 1\n_kavstat::ds _d_ b\n_response_ end\n";
// How renderResponse prints kReply: records are split by a bar, and each shows its parts with
// their keys.
const std::string kRendered = "resp 'ds' main{_d_=a} r{_n_=1} | main{_d_=b}";

// The deadline is an hour away, so reads made through this helper end by what the source does and
// not by the clock.
ReplyRead readFrom(ScriptedLineSource& source) { return readReply(source, Clock::now() + std::chrono::hours(1)); }

TEST(KavstatReplyReader, ChunksSplitMidLineParseAsOneRead) {
    // The first cut moves through the reply in steps of 7, and the second lies halfway between it
    // and the end. Stopping at size - 2 keeps all three chunks non-empty, since the second cut is
    // then at least one past the first.
    for (size_t cut1 = 1; cut1 + 1 < kReply.size(); cut1 += 7) {
        const size_t cut2 = (cut1 + kReply.size()) / 2;
        SCOPED_TRACE(cut1);
        ScriptedLineSource source;
        source.chunk(kReply.substr(0, cut1)).chunk(kReply.substr(cut1, cut2 - cut1)).chunk(kReply.substr(cut2));
        ReplyRead read = readFrom(source);
        EXPECT_EQ(read.end, ReplyEnd::Complete);
        EXPECT_EQ(renderResponse(*read.response), kRendered);
    }
}

// The relay's greeting and the first reply often arrive in one read; the
// reply must survive the event that came before it.
TEST(KavstatReplyReader, EventAndReplyInOneReadKeepTheReply) {
    ScriptedLineSource source;
    // Three messages in one chunk. Each read returns one of them, so text left over after an event
    // or an end line has to stay with the source for the next read.
    source.chunk("_event_ hello _v_ 1\n" + kReply + "_event_ later\n");
    ReplyRead first = readFrom(source);
    EXPECT_EQ(renderResponse(*first.response), "event 'hello' main{_v_=1}");
    ReplyRead second = readFrom(source);
    EXPECT_EQ(second.end, ReplyEnd::Complete);
    EXPECT_EQ(renderResponse(*second.response), kRendered);
    EXPECT_EQ(renderResponse(*readFrom(source).response), "event 'later' main{}");
}

TEST(KavstatReplyReader, StallMidReplyLeavesTheTailForTheNextRead) {
    ScriptedLineSource source;
    // The pause falls in the middle of the _r_ line, while record b is still open.
    source.chunk("_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_kavstat::ds _d_ b\n_r_ _n_")
        .stall()
        .chunk(" 1\n_response_ end\n");
    ReplyRead cut = readFrom(source);
    EXPECT_EQ(cut.end, ReplyEnd::Silence);
    // Only record a is reported: b was still open when the silence came and is left out. The type
    // is unknown because no end line was seen.
    EXPECT_EQ(renderResponse(*cut.response), "unknown 'ds' main{_d_=a}");
    ReplyRead tail = readFrom(source);
    // Complete says only that an end line arrived. The begin line went with the first read, so the
    // type stays eof, and a caller has to look at both.
    EXPECT_EQ(tail.end, ReplyEnd::Complete);
    EXPECT_EQ(tail.response->getType(), KavstatResponse::eof) << "a tail without its begin line is no reply";
}

TEST(KavstatReplyReader, SilenceBeforeAnyLineIsEof) {
    ScriptedLineSource source;
    // Silence with nothing read gives an empty result and costs nothing: the reply that comes
    // after it is read whole by the next call.
    source.stall().chunk(kReply);
    ReplyRead silent = readFrom(source);
    EXPECT_EQ(silent.end, ReplyEnd::Silence);
    EXPECT_TRUE(silent.response->isEOF());
    EXPECT_EQ(renderResponse(*readFrom(source).response), kRendered);
}

TEST(KavstatReplyReader, ClosedPipeEndsTheReply) {
    ScriptedLineSource source;
    // The pipe closes inside the end line, which therefore never counts as one, and the type stays
    // unknown.
    source.chunk("_response_ begin kavstat ds\n_kavstat::ds _d_ a\n_response_ e");
    ReplyRead read = readFrom(source);
    EXPECT_EQ(read.end, ReplyEnd::Closed);
    EXPECT_EQ(read.response->getType(), KavstatResponse::unknown);
}

TEST(KavstatReplyReader, OversizedReplyIsAnOverrun) {
    // One hundred short lines add up to about 2000 bytes, twice the cap of 1000, so the cap
    // applies to the reply as a whole and not to each line.
    ScriptedLineSource lines;
    std::string many = "_response_ begin kavstat ds\n";
    for (int i = 0; i < 100; ++i) many += "_kavstat::ds _d_ " + std::to_string(i) + "\n";
    lines.chunk(many + "_response_ end\n");
    EXPECT_EQ(readReply(lines, Clock::now() + std::chrono::hours(1), 1000).end, ReplyEnd::Overrun);

    ScriptedLineSource oneLongLine;
    oneLongLine.chunk("_kavstat::ds _d_ " + std::string(2000, 'x') + "\n");
    EXPECT_EQ(readReply(oneLongLine, Clock::now() + std::chrono::hours(1), 1000).end, ReplyEnd::Overrun);

    // No line break ever comes, so the cap must also cover text still waiting for the end of its
    // line; otherwise it could grow without limit.
    ScriptedLineSource unterminated;
    unterminated.chunk(std::string(2000, 'x'));
    EXPECT_EQ(readReply(unterminated, Clock::now() + std::chrono::hours(1), 1000).end, ReplyEnd::Overrun);
}

// The memory a reply may hold bounds it beside its text, but no well-formed
// reply under the text cap is cut for it, however small its records.
TEST(KavstatReplyReader, DensestRepliesUpToTheTextCapAreReadWhole) {
    // Passed to readReply as the text cap and used to fill the text, so each shape comes as close
    // to the limit as whole lines allow.
    constexpr size_t kCap = 256 * 1024;
    struct Shape {
        const char* name;
        std::string (*line)(size_t i);
    };
    // Shapes that hold much memory for little text. An empty header takes 6 bytes with its line
    // break, which makes 43683 records under this cap.
    const Shape shapes[] = {
        {"empty headers", [](size_t) { return std::string("_wti_"); }},
        {"one short key each", [](size_t i) { return "_wti_ _" + std::to_string(i % 10); }},
        {"distinct keys without values",
         [](size_t i) { return "_kavstat::x _" + std::to_string(i) + " _" + std::to_string(i + 1); }},
        {"many values", [](size_t) { return std::string("_kavstat::x _v 1 2 3 4 5 6 7 8 9"); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string text = "_response_ begin kavstat x\n";
        const std::string end = "_response_ end\n";
        size_t records = 0;  // one per line
        for (;; ++records) {
            const std::string line = shape.line(records) + "\n";
            // Room for the end line is kept back, so the finished text stays below the cap. On
            // leaving the loop, records equals the number of lines added.
            if (text.size() + line.size() + end.size() >= kCap) break;
            text += line;
        }
        ScriptedLineSource source;
        source.chunk(text + end);
        ReplyRead read = readReply(source, Clock::now() + std::chrono::hours(1), kCap);
        EXPECT_EQ(read.end, ReplyEnd::Complete);
        EXPECT_EQ(read.response->getNumRecords(), records);
        // Ties the memory limit to the text cap: if a record or key comes to hold more bytes, this
        // shows whether kMaxReplyMemoryPerByte still covers it.
        EXPECT_LE(read.response->heldBytes(), kCap * kMaxReplyMemoryPerByte);
    }
}

TEST(KavstatReplyReader, ExchangePastItsDeadlineIsAnOverrun) {
    ScriptedLineSource source;
    source.chunk(kReply);
    // The whole reply is ready to be read, yet a deadline that has already passed decides the
    // result.
    EXPECT_EQ(readReply(source, Clock::now() - std::chrono::milliseconds(1)).end, ReplyEnd::Overrun);

    ScriptedLineSource stalled;
    stalled.chunk("_response_ begin kavstat ds\n").stall();
    // The exchange ends before a whole silence could: the wait ran out on the
    // exchange's deadline, not on the tool's pause.
    EXPECT_EQ(readReply(stalled, Clock::now() + std::chrono::milliseconds(100)).end, ReplyEnd::Overrun);
}

}  // namespace
