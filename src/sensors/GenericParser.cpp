#include "sensors/GenericParser.h"

#include <cstdint>
#include <string_view>

#include "sensors/CommandText.h"
#include "util/LogExcerpt.h"

const std::string GenericParser::RSPBEGIN = "_response_ begin";
const std::string GenericParser::RSPEND = "_response_ end";
const std::string GenericParser::RKEY = "_key_";
const std::string GenericParser::RVAL = "_val_";
const std::string GenericParser::RERROR = "_error_";

namespace {

using CommandText::startsWith;
using LogNameSpace::esError;
using LogNameSpace::esWarning;

constexpr std::string_view kBlanks = " \n\r\t";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The pairs of a key or value line into the open group: the text from the
// second character after the tag, cut at blanks and tabs, each token split at
// its first colon. False (with the warning) at a token without a colon.
bool readPairs(std::string_view line, const std::string& tag, const char* what, bool testValues, PairGroups& groups,
               LogLineList& out) {
    std::string_view rest = line.size() > tag.size() + 1 ? line.substr(tag.size() + 1) : std::string_view();
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::string_view token = rest.substr(0, rest.find_first_of(" \t"));
        rest.remove_prefix(token.size());
        const size_t colon = token.find(':');
        if (colon == std::string_view::npos) {
            out.add(esWarning, "Unable to parse %s element %s, missing \":\", ignoring response.", what,
                    logExcerpt(token).c_str());
            return false;
        }
        const std::string_view name = token.substr(0, colon);
        const std::string_view value = token.substr(colon + 1);
        if (testValues && !GenericParser::validString(value)) {
            out.add(esWarning, "Key value for key element %s not a readable string (%s), ignoring response.",
                    logExcerpt(name).c_str(), logExcerpt(value).c_str());
            return false;
        }
        groups.add(name, value);
    }
    return true;
}

// One call's reading state. The records are a key group then a value group
// each; a key group waiting for its values is the last group.
class ReplyReader {
public:
    explicit ReplyReader(GenericParser::Result& r) : groups(r.records.groups), out(r.lines) {}

    // Reads the reply's lines; false when the reply is voided.
    bool read(const std::string& subcmd, std::string_view text, bool prevState);

    // The count of the warnings read() held back, one line a kind.
    void tellHeldBack() {
        for (size_t k = 0; k < kRecurringKinds; ++k)
            if (seen[k] > kShownPerKind)
                out.add(esWarning, "... and %zu more %s in this reply", seen[k] - kShownPerKind, kRecurringWhat[k]);
    }

    // False when the reply is voided.
    bool keyLine(std::string_view line) {
        if (!begun) return beforeBegin(GenericParser::RKEY);
        if (keysPending) {
            if (shows(Recurring::KeysWithoutValues))
                out.add(esWarning, "Key element set present but has no corresponding metric values, ignoring "
                                   "unmatched key elements.");
            dropPendingKeys();
        }
        if (line == GenericParser::RKEY) return out.fail("Tag _key_ is present, but no value for key, ignoring response");
        if (!readPairs(line, GenericParser::RKEY, "key", true, groups, out)) return false;
        groups.closeGroup(PairGroups::Repeated::LastStays);
        keysPending = true;
        return true;
    }

    bool valueLine(std::string_view line) {
        if (!begun) return beforeBegin(GenericParser::RVAL);
        if (!keysPending) return out.fail("Metric values defined without associated key elements, ignoring response.");
        if (line == GenericParser::RVAL) return out.fail("Tag _val_ present, but no values provided, ignoring response.");
        if (!readPairs(line, GenericParser::RVAL, "value", false, groups, out)) return false;
        groups.closeGroup(PairGroups::Repeated::LastStays);
        keysPending = false;
        return true;
    }

    bool beginLine() {
        if (begun) return out.fail("Repeat of %s, ignoring response.", GenericParser::RSPBEGIN.c_str());
        begun = true;
        return true;
    }

    bool endLine() {
        if (!begun) return beforeBegin(GenericParser::RSPEND);
        return true;
    }

    // A key set without its values when the reply ends gives no record.
    void dropPendingKeys() {
        if (keysPending) groups.dropLastGroup();
        keysPending = false;
    }

private:
    // A warning a reply can cause once a line, without being voided: a reply
    // writes the first few of each kind and then one count of the rest, so
    // that junk costs a few lines however long the reply is.
    enum Recurring : size_t { Unrecognised, KeysWithoutValues, kRecurringKinds };
    static constexpr size_t kShownPerKind = 3;
    static constexpr const char* kRecurringWhat[kRecurringKinds] = {"unrecognised lines",
                                                                   "key element sets without metric values"};

    bool shows(Recurring kind) { return ++seen[kind] <= kShownPerKind; }

    bool beforeBegin(const std::string& tag) {
        return out.fail("%s received before %s, ignoring response.", tag.c_str(), GenericParser::RSPBEGIN.c_str());
    }

    PairGroups& groups;
    LogLineList out;
    bool begun = false;
    bool keysPending = false;
    size_t seen[kRecurringKinds] = {};
};

bool ReplyReader::read(const std::string& subcmd, std::string_view text, bool prevState) {
    using GP = GenericParser;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;  // past the line and its newline
        if (line.empty()) continue;

        if (startsWith(line, GP::RKEY)) {
            if (!keyLine(line)) return false;
        } else if (startsWith(line, GP::RVAL)) {
            if (!valueLine(line)) return false;
        } else if (startsWith(line, GP::RSPBEGIN)) {
            if (!beginLine()) return false;
        } else if (startsWith(line, GP::RSPEND)) {
            if (!endLine()) return false;
            dropPendingKeys();
            if (start < text.size())
                out.add(esWarning, "%u characters ignored beyond %s", static_cast<uint32_t>(text.size() - start),
                        GP::RSPEND.c_str());
            return true;
        } else if (startsWith(line, GP::RERROR)) {
            if (prevState)
                out.add(esError, "proxy \"%s\" command failed: %s", logExcerpt(subcmd).c_str(),
                        logExcerpt(trimmed(line.substr(GP::RERROR.size()))).c_str());
            return false;
        } else if (shows(Recurring::Unrecognised)) {
            out.add(esWarning, "Unrecognized input line: \"%s\", ignored.", logExcerpt(line).c_str());
        }
    }
    dropPendingKeys();
    out.add(esWarning, "Response not terminated with %s", GP::RSPEND.c_str());
    return true;
}

void voidReply(GenericParser::Result& result) {
    result.records.clear();
    result.voided = true;
}

}  // namespace

GenericParser::Result GenericParser::parse(const std::string& subcmd, const std::string& resp, bool prevState) {
    Result result;
    if (resp.empty()) return result;
    result.records = RecordList(resp);
    ReplyReader reader(result);
    if (!reader.read(subcmd, resp, prevState)) voidReply(result);
    reader.tellHeldBack();
    return result;
}

void GenericParser::parseResponse(const std::string& subcmd, const std::string& resp, RecordList& res, Logger& log,
                                  bool prevState) const {
    Result result = parse(subcmd, resp, prevState);
    writeLogLines(log, result.lines);
    if (result.voided) res.clear();
    if (!result.records.empty()) res = std::move(result.records);
}

bool GenericParser::validString(std::string_view keyVal) {
    const size_t size = keyVal.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(keyVal[i]);
        if (lead >= 0x20 && lead <= 0x7e) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        if (lead >= 0xc0 && lead <= 0xdf) {
            extra = 1;
            code = lead & 0x1fu;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
            code = lead & 0x0fu;
        } else if (lead >= 0xf0 && lead <= 0xf7) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            return false;  // control, DEL, continuation byte or 0xF8-0xFF where a unit begins
        }
        if (size - i <= extra) return false;  // unit cut short
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(keyVal[i + k]);
            if ((next & 0xc0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3fu);
        }
        // Overlong forms are let through; only these decoded values are refused.
        if (extra == 1 && lead == 0xc2 && code >= 0x80 && code <= 0x9f) return false;
        if (extra >= 2 && code >= 0xd800 && code <= 0xdfff) return false;
        if (extra == 3 && code > 0x10ffff) return false;
        i += extra + 1;
    }
    return true;
}
