#ifndef KELVO_SENSORS_GENERICPARSER_H
#define KELVO_SENSORS_GENERICPARSER_H

#include <map>
#include <string>
#include <vector>

#include "util/LogLines.h"

class Logger;

// Reader of a generic proxy's reply: a begin line, then per record a key line
// ("_key_ name:value ...") and a value line ("_val_ name:value ..."), then an
// end line; an error line voids the reply. Keeps nothing between calls.
class GenericParser {
public:
    static const std::string RSPBEGIN;  // "_response_ begin"
    static const std::string RSPEND;    // "_response_ end"
    static const std::string RKEY;      // "_key_"
    static const std::string RVAL;      // "_val_"
    static const std::string RERROR;    // "_error_"
    static constexpr int KEY = 0;       // record entry: key-element name -> value
    static constexpr int VAL = 1;       // record entry: metric name -> value

    using NameValues = std::map<std::string, std::string>;
    using Record = std::map<int, NameValues>;  // always holds KEY and VAL
    using RecordList = std::vector<Record>;

    struct Result {
        RecordList records;          // in the order the reply completed them
        bool voided = false;         // rejected or an error line: no records
        std::vector<LogLine> lines;  // what to log, in order
    };

    // The whole reading, without I/O or logging. `subcmd` only names the
    // request in the message about an error line, which is left out when
    // prevState (the previous poll delivered data) is false.
    static Result parse(const std::string& subcmd, const std::string& resp, bool prevState);

    // parse, its lines written to `log`. Completed records are appended to
    // `res`; a voided reply empties it; an empty reply leaves it untouched.
    void parseResponse(const std::string& subcmd, const std::string& resp, RecordList& res, Logger& log,
                       bool prevState) const;

    // Whether a key value is printable text: ASCII 0x20-0x7E or UTF-8 of
    // two to four bytes, without C1 controls, surrogates or values above
    // U+10FFFF. The empty string passes.
    static bool validString(const std::string& keyVal);
};

#endif
