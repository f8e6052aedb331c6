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

bool opensRecord(R::lineType kind) {
    return kind == R::recordHdr || kind == R::rpcObject || kind == R::waiterItem || kind == R::bufrItem ||
           kind == R::mutexItem || kind == R::condvarItem;
}

}  // namespace

KavstatResponse::lineType KavstatResponse::parseLine(std::string_view line, std::string& name, KeyValuesMap_t& map) {
    LineScanner words(line);
    std::string_view tag;
    if (!words.readWord(tag)) return lineError;
    if (tag == EVENT) {
        readWordInto(words, name);
        parseKeyValue(words, map);
        return eventLine;
    }
    if (tag == RESPONSE) {
        std::string_view frame;
        if (!words.readWord(frame)) return lineError;
        if (frame == END) return responseEnd;
        if (frame != BEGIN) return lineError;
        std::string_view tool;
        words.readWord(tool);
        readWordInto(words, name);
        return responseBegin;
    }
    if (tag.substr(0, RECORDHDR.size()) == RECORDHDR) {
        parseKeyValue(words, map);
        return recordHdr;
    }
    for (const ListTag& listTag : kListTags) {
        if (tag != listTag.tag) continue;
        parseKeyValue(words, map);
        return listTag.kind;
    }
    if (tag == ERROR) {
        readWordInto(words, name);
        return lineError;
    }
    name.assign(line);
    return lineFatal;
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

KavstatReplyBuilder::KavstatReplyBuilder() : reply(new KavstatResponse) {}

void KavstatReplyBuilder::openRecord(KavstatRecord::Part main) {
    // Parts that came before the first header belong to the first record.
    if (current.main) {
        reply->response.push_back(current);
        current = KavstatRecord();
    }
    current.main = std::move(main);
}

bool KavstatReplyBuilder::addLine(std::string_view line) {
    if (done) return true;
    auto map = std::make_shared<KeyValuesMap_t>();
    const R::lineType kind = R::parseLine(line, reply->name, *map);
    if (opensRecord(kind)) {
        openRecord(std::move(map));
        return false;
    }
    switch (kind) {
    case R::responseBegin:
        reply->type = R::unknown;
        return false;
    case R::readRecord:
        current.read = std::move(map);
        return false;
    case R::writeRecord:
        current.write = std::move(map);
        return false;
    case R::rpcStats:
        current.stat = std::move(map);
        return false;
    case R::responseEnd:
        if (reply->type == R::unknown) reply->type = R::resp;
        reply->response.push_back(current);
        current = KavstatRecord();
        done = true;
        return true;
    case R::eventLine:
        reply->type = R::event;
        current = KavstatRecord();
        current.main = std::move(map);
        reply->response.push_back(current);
        current = KavstatRecord();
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

std::unique_ptr<KavstatResponse> KavstatReplyBuilder::finish() {
    current = KavstatRecord();
    done = true;
    return std::move(reply);
}
