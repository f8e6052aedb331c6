#ifndef KELVO_UTIL_CFGFILEPARSER_H
#define KELVO_UTIL_CFGFILEPARSER_H

#include <istream>
#include <ostream>
#include <string>

#include "util/ParamDef.h"
#include "util/ParamValue.h"

namespace Cfg {

// Reader and writer of the typed configuration text format. Use one parser
// object per text.
class CfgFileParser {
public:
    enum ErrorToken { noError = 0, syntaxError = 1, unknownIdentifier = 2, wrongType = 3 };

    CfgFileParser() = default;

    // Parses the whole stream into store against defs; statements before a
    // failure stay applied.
    bool parse(std::istream& is, ParamValStore& store, const ParamDefStore& defs);
    int getLineNo() const { return lineNo; }
    ErrorToken getErrorNum() const { return lastError; }
    // The key of the last unknown-identifier or wrong-type error.
    const char* getLastIdent() const;

    // Writes store in the text format, each line starting with prefix.
    // Values outside the format's limits are written as they are: call
    // checkWritable first.
    static void dumpCfg(std::ostream& os, const std::string& prefix, const ParamValStore& store);

    // True when dumpCfg of store reads back into an equal store. Otherwise
    // false, and error names the key (nested keys as "sensors.name") and why:
    // an empty list or block, a key that is no identifier, or a string holding
    // a double quote, a control character other than white space, or a byte
    // of 0x80 or more. Every program calls it before writing a configuration file.
    static bool checkWritable(const ParamValStore& store, std::string& error);

private:
    enum CharToken {
        hash = 0, newline = 1, equal = 2, comma = 3, column = 4, openBrace = 5, closeBrace = 6,
        dquote = 7, digit = 8, minus = 9, space = 10, nonSpace = 11, eof = 12, other = 13
    };

    static CharToken classify(char c);
    CharToken getChar(char& c);
    void putChar(char c, CharToken t);
    CharToken getNonSpaceNorNewline(char& c);
    bool getIdent(std::string& ident);
    bool getStr(std::string& str);
    bool getInt(int& value);
    bool getIntVec(ParamValue& value);
    bool getStrVec(ParamValue& value);
    bool getCfgVec(ParamValue& value, const ParamDefStore& defs);
    bool getValue(ParamValue& value, const ParamDef& def);
    ParamValue* parseAssignment(const ParamDefStore& defs, std::string& key);
    bool parseStatementList(ParamValStore& store, const ParamDefStore& defs);
    bool fail(ErrorToken error, const std::string& ident);

    int lineNo = 1;
    ErrorToken lastError = noError;
    char lastChar = 0;
    CharToken lastToken = eof;
    bool hasChar = false;
    std::string lastIdentifier;
    std::istream* inputStream = nullptr;
};

}  // namespace Cfg

#endif
