#include "sensors/GenericParser.h"

#include <cstdint>

#include "sensors/CommandText.h"
#include "util/string_util.h"

const std::string GenericParser::RSPBEGIN = "_response_ begin";
const std::string GenericParser::RSPEND = "_response_ end";
const std::string GenericParser::RKEY = "_key_";
const std::string GenericParser::RVAL = "_val_";
const std::string GenericParser::RERROR = "_error_";

namespace {

using CommandText::startsWith;
using LogNameSpace::esError;
using LogNameSpace::esWarning;

// The pairs of a key or value line: the text from the second character after
// the tag, cut at blanks and tabs, each token split at its first colon. False
// (with the warning) at a token without a colon.
bool readPairs(const std::string& line, const std::string& tag, const char* what, bool testValues,
               GenericParser::NameValues& pairs, LogLineList& out) {
    std::vector<std::string> tokens;
    if (line.size() > tag.size() + 1) split(line.substr(tag.size() + 1), " \t", std::back_inserter(tokens));
    for (const std::string& token : tokens) {
        const std::string::size_type colon = token.find(':');
        if (colon == std::string::npos) {
            out.add(esWarning, "Unable to parse %s element %s, missing \":\", ignoring response.", what, token.c_str());
            return false;
        }
        std::string name = token.substr(0, colon);
        std::string value = token.substr(colon + 1);
        if (testValues && !GenericParser::validString(value)) {
            out.add(esWarning, "Key value for key element %s not a readable string (%s), ignoring response.",
                    name.c_str(), value.c_str());
            return false;
        }
        pairs[name] = value;
    }
    return true;
}

// One call's reading state.
class ReplyReader {
public:
    explicit ReplyReader(GenericParser::Result& r) : result(r), out(r.lines) {}

    // False when the reply is voided.
    bool keyLine(const std::string& line) {
        if (!begun) return beforeBegin(GenericParser::RKEY);
        if (pending.count(GenericParser::KEY) != 0) {
            out.add(esWarning,
                    "Key element set present but has no corresponding metric values, ignoring unmatched key elements.");
            pending.clear();
        }
        if (line == GenericParser::RKEY) return out.fail("Tag _key_ is present, but no value for key, ignoring response");
        GenericParser::NameValues keys;
        if (!readPairs(line, GenericParser::RKEY, "key", true, keys, out)) return false;
        pending[GenericParser::KEY] = std::move(keys);
        return true;
    }

    bool valueLine(const std::string& line) {
        if (!begun) return beforeBegin(GenericParser::RVAL);
        if (pending.count(GenericParser::KEY) == 0)
            return out.fail("Metric values defined without associated key elements, ignoring response.");
        if (line == GenericParser::RVAL) return out.fail("Tag _val_ present, but no values provided, ignoring response.");
        GenericParser::NameValues values;
        if (!readPairs(line, GenericParser::RVAL, "value", false, values, out)) return false;
        pending[GenericParser::VAL] = std::move(values);
        result.records.push_back(std::move(pending));
        pending.clear();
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

private:
    bool beforeBegin(const std::string& tag) {
        return out.fail("%s received before %s, ignoring response.", tag.c_str(), GenericParser::RSPBEGIN.c_str());
    }

    GenericParser::Result& result;
    LogLineList out;
    bool begun = false;
    GenericParser::Record pending;
};

GenericParser::Result& voidReply(GenericParser::Result& result) {
    result.records.clear();
    result.voided = true;
    return result;
}

}  // namespace

GenericParser::Result GenericParser::parse(const std::string& subcmd, const std::string& resp, bool prevState) {
    Result result;
    if (resp.empty()) return result;
    LogLineList out(result.lines);
    ReplyReader reader(result);
    size_t start = 0;
    while (start < resp.size()) {
        size_t end = resp.find('\n', start);
        if (end == std::string::npos) end = resp.size();
        const std::string line = trim(resp.substr(start, end - start));
        start = end + 1;  // past the line and its newline
        if (line.empty()) continue;

        if (startsWith(line, RKEY)) {
            if (!reader.keyLine(line)) return voidReply(result);
        } else if (startsWith(line, RVAL)) {
            if (!reader.valueLine(line)) return voidReply(result);
        } else if (startsWith(line, RSPBEGIN)) {
            if (!reader.beginLine()) return voidReply(result);
        } else if (startsWith(line, RSPEND)) {
            if (!reader.endLine()) return voidReply(result);
            if (start < resp.size())
                out.add(esWarning, "%u characters ignored beyond %s", static_cast<uint32_t>(resp.size() - start),
                        RSPEND.c_str());
            return result;
        } else if (startsWith(line, RERROR)) {
            if (prevState)
                out.add(esError, "proxy \"%s\" command failed: %s", subcmd.c_str(),
                        trim(line.substr(RERROR.size())).c_str());
            return voidReply(result);
        } else {
            out.add(esWarning, "Unrecognized input line: \"%s\", ignored.", line.c_str());
        }
    }
    out.add(esWarning, "Response not terminated with %s", RSPEND.c_str());
    return result;
}

void GenericParser::parseResponse(const std::string& subcmd, const std::string& resp, RecordList& res, Logger& log,
                                  bool prevState) const {
    Result result = parse(subcmd, resp, prevState);
    writeLogLines(log, result.lines);
    if (result.voided) res.clear();
    for (Record& record : result.records) res.push_back(std::move(record));
}

bool GenericParser::validString(const std::string& keyVal) {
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
