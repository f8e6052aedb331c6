// Line grammar of counter-tool replies and the assembly of their records.
#include "sensors/vesk/KavstatResponse.h"

#include "sensors/LineScanner.h"

namespace {

using R = KavstatResponse;

// Tags followed by a key/value list, in the order they are tested.
struct ListTag {
    std::string_view tag;
    R::lineType kind;
};
constexpr ListTag kListTags[] = {
    {R::READREC, R::readRecord},     {R::WRITEREC, R::writeRecord}, {R::RPCOBJECT, R::rpcObject},
    {R::RPCSTAT, R::rpcStats},       {R::WAITERITEM, R::waiterItem}, {R::BUFRITEM, R::bufrItem},
    {R::MUTEXITEM, R::mutexItem},    {R::CONDVARITEM, R::condvarItem},
};

void readWordInto(LineScanner& words, std::string& name) {
    std::string_view word;
    if (words.readWord(word)) name.assign(word);
}

// The list of these kinds becomes the main part of a new record; read, write and statistics lines
// add to the one already open.
bool opensRecord(R::lineType kind) {
    return kind == R::recordHdr || kind == R::rpcObject || kind == R::waiterItem || kind == R::bufrItem ||
           kind == R::mutexItem || kind == R::condvarItem;
}

}  // namespace

// Takes the first word as the tag, then reads name or list from where the scanner stopped. A blank
// line has no tag and is a lineError.
KavstatResponse::lineType KavstatResponse::parseLine(std::string_view line, std::string& name, ReplyStore& store,
                                                     KeyValues& list) {
    LineScanner words(line);
    std::string_view tag;
    if (!words.readWord(tag)) return lineError;
    if (tag == EVENT) {
        readWordInto(words, name);
        list = parseKeyValue(words, store);
        return eventLine;
    }
    if (tag == RESPONSE) {
        std::string_view frame;
        if (!words.readWord(frame)) return lineError;
        if (frame == END) return responseEnd;
        if (frame != BEGIN) return lineError;
        std::string_view tool;
        // The word after begin is read only to step over it; the name is the one that follows.
        words.readWord(tool);
        readWordInto(words, name);
        return responseBegin;
    }
    // A prefix match, since the header's tag runs on after the colons; the tags in kListTags must
    // match whole.
    if (tag.substr(0, RECORDHDR.size()) == RECORDHDR) {
        list = parseKeyValue(words, store);
        return recordHdr;
    }
    for (const ListTag& listTag : kListTags) {
        if (tag != listTag.tag) continue;
        list = parseKeyValue(words, store);
        return listTag.kind;
    }
    if (tag == ERROR) {
        readWordInto(words, name);
        return lineError;
    }
    // An unknown tag: the whole line becomes the name, and handleLine ends the reply.
    name.assign(line);
    return lineFatal;
}

// Uses the same prefix and tag table as parseLine, so the two agree on what a record line is, but
// stores nothing.
bool KavstatResponse::isRecordLine(std::string_view line) {
    LineScanner words(line);
    std::string_view tag;
    if (!words.readWord(tag)) return false;
    if (tag.substr(0, RECORDHDR.size()) == RECORDHDR) return true;
    for (const ListTag& listTag : kListTags)
        if (tag == listTag.tag) return true;
    return false;
}

std::unique_ptr<KavstatResponse> KavstatResponse::parseText(std::string_view text) {
    KavstatReplyBuilder builder;
    forEachLineOf(text, [&](std::string_view line) { builder.addLine(line); });
    return builder.finish();
}

bool KavstatResponse::hasValues() const {
    for (const KavstatRecord& record : response)
        if (record.hasKeys()) return true;
    return false;
}

// Counts capacities, not sizes, because readReply holds this figure against its memory cap.
std::size_t KavstatResponse::heldBytes() const {
    return sizeof *this + name.capacity() + response.capacity() * sizeof(KavstatRecord) + store.heldBytes();
}

KavstatReplyBuilder::KavstatReplyBuilder() : reply(new KavstatResponse) {}

void KavstatReplyBuilder::keepRecord() {
    // The list grows by one, so equality is enough: 524288 records are kept, and the attempt to
    // add one more drops them all.
    if (!reply->recordsRefused && reply->response.size() == kMaxReplyRecords) {
        reply->recordsRefused = true;
        reply->store.release();
        // Swapping with an empty list frees the buffer, which clear() would keep.
        RecordList_t().swap(reply->response);
    }
    if (reply->recordsRefused) {
        current = OpenRecord();
        return;
    }
    KeyValues parts[KavstatRecord::PartCount];
    std::size_t count = 0;
    // Packs the parts without gaps in index order, which KavstatRecord::part relies on when it
    // counts bits.
    for (uint8_t index = 0; index < KavstatRecord::PartCount; ++index)
        if (current.has(static_cast<KavstatRecord::PartIndex>(index))) parts[count++] = current.parts[index];
    const uint32_t first = reply->store.keepParts(parts, count);
    reserveMore(reply->response, 1);
    reply->response.push_back(KavstatRecord(&reply->store, first, current.present));
    current = OpenRecord();
}

// A record has no end line of its own: the next header or the reply's end closes it.
void KavstatReplyBuilder::openRecord(KeyValues main) {
    // Parts that came before the first header belong to the first record.
    if (current.has(KavstatRecord::Main)) keepRecord();
    current.set(KavstatRecord::Main, main);
}

bool KavstatReplyBuilder::addLine(std::string_view line) {
    if (done) return true;
    // Once the records are refused, lines are read only for the reply's end.
    const bool refused = reply->recordsRefused;
    KeyValues list;
    const R::lineType kind = R::parseLine(line, reply->name, refused ? spill : reply->store, list);
    const bool ended = handleLine(kind, list);
    if (reply->recordsRefused) {
        // If this very line caused the refusal, current may hold a list from the store just
        // released; later ones rest on spill. So current is emptied first.
        current = OpenRecord();
        spill.release();
    }
    return ended;
}

bool KavstatReplyBuilder::handleLine(R::lineType kind, KeyValues list) {
    if (opensRecord(kind)) {
        openRecord(list);
        return false;
    }
    switch (kind) {
    case R::responseBegin:
        reply->type = R::unknown;
        return false;
    case R::readRecord:
        current.set(KavstatRecord::Read, list);
        return false;
    case R::writeRecord:
        current.set(KavstatRecord::Write, list);
        return false;
    case R::rpcStats:
        current.set(KavstatRecord::Stat, list);
        return false;
    case R::responseEnd:
        // An error line after begin sets the type to error, and the end line leaves it so. Without
        // a begin line the type is still eof and stays that.
        if (reply->type == R::unknown) reply->type = R::resp;
        // Runs even when no header came, so a reply of only a begin and an end line holds one
        // record without keys; hasValues tells it apart.
        keepRecord();
        done = true;
        return true;
    case R::eventLine:
        reply->type = R::event;
        // Drops the record in progress, but not those already kept.
        current = OpenRecord();
        current.set(KavstatRecord::Main, list);
        keepRecord();
        done = true;
        return true;
    case R::lineFatal:
        reply->type = R::fatal;
        done = true;
        return true;
    default:
        reply->type = R::error;
        return false;
    }
}

// Hands the response over and leaves reply null, so heldBytes must not be called afterwards;
// addLine returns early because done is set.
std::unique_ptr<KavstatResponse> KavstatReplyBuilder::finish() {
    current = OpenRecord();
    done = true;
    return std::move(reply);
}
