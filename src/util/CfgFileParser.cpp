/*
 * Reads "key = value" text into a store by recursive descent with one character of lookahead,
 * writes a store back as text, and checks beforehand that the text would be readable. parse resets
 * the state and runs parseStatementList, which takes each key's definition, reads the value by its
 * first character and re-enters itself through getCfgVec for nested blocks. Failures travel up as
 * false or null; fail records the specific ones on the way, and parse calls the rest syntax
 * errors. The writer's checks mirror the reader's character classes, so the two must change
 * together.
 */
#include "util/CfgFileParser.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace Cfg {

// ---- characters ----

CfgFileParser::CharToken CfgFileParser::classify(char c) {
    switch (c) {
    case '#': return hash;
    case '\n': return newline;
    case '=': return equal;
    case ',': return comma;
    case ':': return column;
    case '{': return openBrace;
    case '}': return closeBrace;
    case '"': return dquote;
    case '-': return minus;
    case ' ': case '\t': case '\r': case '\v': case '\f': return space;
    default: break;
    }
    if (c >= '0' && c <= '9') return digit;
    // Fixed POSIX classes: bytes from 0x80 up (char is signed here) are "other".
    if (c > ' ' && c < 0x7f) return nonSpace;
    return other;
}

CfgFileParser::CharToken CfgFileParser::getChar(char& c) {
    // A pushed-back character returns with its stored token and skips the line count below, so a
    // newline that is read, put back and read again counts once.
    if (hasChar) {
        hasChar = false;
        c = lastChar;
        return lastToken;
    }
    if (inputStream == nullptr || !inputStream->get(c)) {
        // A NUL byte also gives c = 0, so callers must tell the end by the token, not by the
        // character.
        c = 0;
        return eof;
    }
    if (c == '\n') ++lineNo;
    return classify(c);
}

// Every character can be pushed back, the end of the stream and NUL bytes
// included, so a NUL is never silently skipped.
void CfgFileParser::putChar(char c, CharToken t) {
    // There is one slot only: a second putChar before the next getChar would overwrite the first
    // character.
    lastChar = c;
    lastToken = t;
    hasChar = true;
}

CfgFileParser::CharToken CfgFileParser::getNonSpaceNorNewline(char& c) {
    for (;;) {
        CharToken t = getChar(c);
        if (t == space || t == newline) continue;
        if (t != hash) return t;
        // A comment runs through its newline, then the outer loop goes on, so successive comment
        // lines are skipped too. getStr reads with getChar directly, which keeps a "#" inside
        // quotes as text.
        do {
            t = getChar(c);
        } while (t != newline && t != eof);
        if (t == eof) return t;
    }
}

// Returns false so that a caller can record the error and leave in one statement.
bool CfgFileParser::fail(ErrorToken error, const std::string& ident) {
    lastError = error;
    lastIdentifier = ident;
    return false;
}

// ---- grammar ----

bool CfgFileParser::getIdent(std::string& ident) {
    char c;
    CharToken t = getNonSpaceNorNewline(c);
    // A digit may follow but not lead: "rate2" is read whole, while "2rate" is refused.
    if (t != nonSpace) return false;
    ident.assign(1, c);
    while ((t = getChar(c)) == nonSpace || t == digit) ident += c;
    putChar(c, t);
    return true;
}

// The opening quote is already read. No escapes: the next quote ends the string.
bool CfgFileParser::getStr(std::string& str) {
    str.clear();
    char c;
    for (;;) {
        CharToken t = getChar(c);
        if (t == dquote) return true;
        // Newlines and tabs have tokens of their own and are kept, so a string may span lines;
        // other control characters and bytes from 0x80 up end the parse.
        if (t == eof || t == other) return false;
        str += c;
    }
}

// An optional "-", then digits. A value outside the signed 32-bit range is a
// syntax error: wrapping would silently turn, say, a period of 4294967297 into 1.
bool CfgFileParser::getInt(int& value) {
    char c;
    CharToken t = getNonSpaceNorNewline(c);
    bool negative = false;
    if (t == minus) {
        negative = true;
        // White space, newlines and comments may stand between the sign and the digits: "- 5" is
        // -5.
        t = getNonSpaceNorNewline(c);
    }
    if (t != digit) return false;
    // The negation is done in 64 bits because 2147483648, the magnitude of the lowest value, does
    // not fit in 32.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    do {
        // The check below stops before another digit is added to a value over the limit, so
        // magnitude peaks at 2147483648 * 10 + 9 and cannot overflow.
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return false;  // checked per digit: lineNo is the number's line
    } while ((t = getChar(c)) == digit);
    putChar(c, t);
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

bool CfgFileParser::getIntVec(ParamValue& value) {
    value.type = ParamType::intVec;
    for (;;) {
        int n;
        // Reached again after each comma, so a trailing comma is an error: "1, 2," fails here.
        if (!getInt(n)) return false;
        value.intVec.push_back(n);
        char c;
        CharToken t = getNonSpaceNorNewline(c);
        if (t != comma) {
            putChar(c, t);
            return true;
        }
    }
}

bool CfgFileParser::getStrVec(ParamValue& value) {
    value.type = ParamType::strVec;
    for (;;) {
        char c;
        if (getNonSpaceNorNewline(c) != dquote) return false;
        std::string s;
        if (!getStr(s)) return false;
        value.strVec.push_back(s);
        CharToken t = getNonSpaceNorNewline(c);
        if (t != comma) {
            putChar(c, t);
            return true;
        }
    }
}

bool CfgFileParser::getCfgVec(ParamValue& value, const ParamDefStore& defs) {
    value.type = ParamType::paramVec;
    for (;;) {
        char c;
        if (getNonSpaceNorNewline(c) != openBrace) return false;
        std::unique_ptr<ParamValStore> block(new ParamValStore);
        // The list stops in front of "}" or at the end of the stream; the next line tells them
        // apart and so catches an unclosed block. "{}" already fails here, as a list needs at
        // least one statement.
        if (!parseStatementList(*block, defs)) return false;
        if (getNonSpaceNorNewline(c) != closeBrace) return false;
        // Release comes after push_back: should push_back throw, the unique_ptr still frees the
        // block.
        value.paramVec.push_back(block.get());
        block.release();
        CharToken t = getNonSpaceNorNewline(c);
        if (t != comma) {
            putChar(c, t);
            return true;
        }
    }
}

// The first character after "=" decides the kind; the value is read whole
// before its kind is checked against the definition.
bool CfgFileParser::getValue(ParamValue& value, const ParamDef& def) {
    char c;
    CharToken t = getNonSpaceNorNewline(c);
    // Only a look ahead: the reader chosen below gets this character again, and getStrVec and
    // getCfgVec both insist on seeing their opening one.
    putChar(c, t);
    switch (t) {
    case dquote: return getStrVec(value);
    case digit:
    case minus: return getIntVec(value);
    case openBrace:
        // Without block definitions the content cannot be read: a wrong type.
        if (def.type != ParamType::paramVec || def.paramDefMap == nullptr) return fail(wrongType, def.name);
        return getCfgVec(value, *def.paramDefMap);
    default: break;
    }
    // Takes the peeked character back out of the slot, since a flag has no reader of its own. One
    // letter is the whole value.
    getChar(c);
    if (t != nonSpace) return false;
    value.type = ParamType::flag;
    switch (c) {
    case 'Y': case 'y': case 'T': case 't': value.flag = true; return true;
    case 'N': case 'n': case 'F': case 'f': value.flag = false; return true;
    default: return false;
    }
}

ParamValue* CfgFileParser::parseAssignment(const ParamDefStore& defs, std::string& key) {
    if (!getIdent(key)) return nullptr;
    char c;
    if (getNonSpaceNorNewline(c) != equal) return nullptr;
    // Looked up before the value is read, because a nested block can only be parsed with the
    // definitions that its key supplies.
    const ParamDef* def = defs.getDefByName(key);
    if (def == nullptr) {
        fail(unknownIdentifier, key);
        return nullptr;
    }
    std::unique_ptr<ParamValue> value(new ParamValue);
    if (!getValue(*value, *def)) return nullptr;
    if (value->type != def->type) {
        fail(wrongType, key);
        return nullptr;
    }
    // Ownership passes to the caller; on the failure paths above the unique_ptr frees the value.
    return value.release();
}

// One or more statements, ended (not consumed) by "}" or the end of the stream.
bool CfgFileParser::parseStatementList(ParamValStore& store, const ParamDefStore& defs) {
    for (;;) {
        std::string key;
        ParamValue* value = parseAssignment(defs, key);
        if (value == nullptr) return false;
        // Stored at once, which is why earlier statements survive a later failure. Those inside an
        // unfinished nested block are lost with that block.
        store.replaceValue(key, value);
        char c;
        CharToken t = getNonSpaceNorNewline(c);
        // Statements need no separator: whatever follows a value, other than "}" or the end,
        // starts the next key. In "a = 12 b = 3" the "b" is put back here and read by getIdent.
        putChar(c, t);
        if (t == closeBrace || t == eof) return true;
    }
}

bool CfgFileParser::parse(std::istream& is, ParamValStore& store, const ParamDefStore& defs) {
    inputStream = &is;
    lineNo = 1;
    lastError = noError;
    lastIdentifier.clear();
    hasChar = false;
    if (is.good()) is.unsetf(std::ios::skipws);
    bool ok = parseStatementList(store, defs);
    if (ok) {
        char c;
        // At the top level a list may also have stopped at a stray "}", which must not pass as the
        // end of the text.
        ok = getNonSpaceNorNewline(c) == eof;
    }
    // An error recorded by fail is more specific and is kept.
    if (!ok && lastError == noError) lastError = syntaxError;
    return ok;
}

const char* CfgFileParser::getLastIdent() const {
    // The pointer leads into lastIdentifier, so it holds only until the next parse or the parser's
    // destruction.
    return lastIdentifier.empty() ? "unknown identifier" : lastIdentifier.c_str();
}

// ---- writer ----

void CfgFileParser::dumpCfg(std::ostream& os, const std::string& prefix, const ParamValStore& store) {
    for (const auto& entry : store.getParams()) {
        const ParamValue& v = *entry.second;
        os << prefix << entry.first << " = ";
        switch (v.type) {
        // Single letters, as getValue reads no more than one.
        case ParamType::flag: os << (v.flag ? "T" : "F"); break;
        case ParamType::intVec:
            for (size_t i = 0; i < v.intVec.size(); ++i) os << (i ? ", " : "") << v.intVec[i];
            break;
        case ParamType::strVec:
            for (size_t i = 0; i < v.strVec.size(); ++i) os << (i ? ", " : "") << '"' << v.strVec[i] << '"';
            break;
        case ParamType::paramVec:
            for (size_t i = 0; i < v.paramVec.size(); ++i) {
                if (i > 0) os << ", " << std::endl;
                os << "{" << std::endl;
                // Each level adds a tab for the eye only; the reader skips it.
                dumpCfg(os, prefix + "\t", *v.paramVec[i]);
                os << prefix << "}";
            }
            break;
        }
        os << std::endl;
    }
}

namespace {

const char* stringProblem(const std::string& s) {
    for (char ch : s) {
        // Made unsigned first: as a signed char, a byte from 0x80 up would be negative and be
        // taken for a control character below.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"') return "holds a double quote";
        if (c >= 0x80) return "holds a byte of 0x80 or more";
        // Tab to carriage return, 9 to 13, are what classify calls space or newline, so getStr
        // accepts them; the rest of this range it would refuse.
        if ((c < 0x20 && !(c >= '\t' && c <= '\r')) || c == 0x7f) return "holds a control character";
    }
    return nullptr;
}

// What the reader takes as a whole identifier (CharToken nonSpace, then digits too).
bool isIdentifier(const std::string& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        // The listed characters are those to which classify gives tokens of their own. A new one
        // there must be added here, or keys holding it would be written but not read back.
        bool printable = c > ' ' && c < 0x7f && std::string("#=,:{}\"-").find(c) == std::string::npos;
        if (!printable || (i == 0 && c >= '0' && c <= '9')) return false;
    }
    return !key.empty();
}

// Stops at the first problem, depth first, and carries the dotted path down so that the message
// can name a nested key.
bool checkStore(const ParamValStore& store, const std::string& path, std::string& error) {
    // The reader demands at least one statement, in a block and at the top level alike.
    if (store.empty()) {
        error = path.empty() ? std::string("empty configuration") : "\"" + path + "\" holds an empty block";
        return false;
    }
    for (const auto& entry : store.getParams()) {
        const std::string key = path.empty() ? entry.first : path + "." + entry.first;
        const ParamValue& v = *entry.second;
        const char* problem = nullptr;
        if (!isIdentifier(entry.first)) problem = "is not an identifier";
        else if (v.type == ParamType::intVec && v.intVec.empty()) problem = "is an empty list";
        else if (v.type == ParamType::strVec && v.strVec.empty()) problem = "is an empty list";
        else if (v.type == ParamType::paramVec && v.paramVec.empty()) problem = "is an empty list";
        if (v.type == ParamType::strVec) {
            // The loop condition keeps a problem found above and stops at the first bad string.
            for (size_t i = 0; problem == nullptr && i < v.strVec.size(); ++i) problem = stringProblem(v.strVec[i]);
        }
        if (problem != nullptr) {
            error = "\"" + key + "\" " + problem;
            return false;
        }
        if (v.type == ParamType::paramVec) {
            for (const ParamValStore* block : v.paramVec) {
                if (!checkStore(*block, key, error)) return false;
            }
        }
    }
    return true;
}

}  // namespace

bool CfgFileParser::checkWritable(const ParamValStore& store, std::string& error) {
    // checkStore writes error only when it fails, so clearing it here leaves it empty on success.
    error.clear();
    return checkStore(store, "", error);
}

}  // namespace Cfg
