#ifndef KELVO_SENSORS_GENERICPARSER_H
#define KELVO_SENSORS_GENERICPARSER_H

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/PairGroups.h"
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

    // One record: key-element names and metric names with their values,
    // each part sorted by name with a name once.
    struct Record {
        PairGroups::Group keys;
        PairGroups::Group values;
    };

    // The records of one reply as views into its text, which must outlive
    // them: a key group and a value group per record.
    class RecordList {
    public:
        RecordList() = default;
        explicit RecordList(std::string_view text) : groups(text) {}

        std::size_t size() const { return groups.size() / 2; }
        bool empty() const { return groups.empty(); }
        Record operator[](std::size_t i) const { return {groups[2 * i], groups[2 * i + 1]}; }

        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Record;
            using difference_type = std::ptrdiff_t;
            using pointer = const Record*;
            using reference = Record;

            iterator(const RecordList& list, std::size_t index) : list(&list), index(index) {}
            Record operator*() const { return (*list)[index]; }
            iterator& operator++() {
                ++index;
                return *this;
            }
            bool operator==(const iterator& other) const { return index == other.index; }
            bool operator!=(const iterator& other) const { return index != other.index; }

        private:
            const RecordList* list;
            std::size_t index;
        };
        iterator begin() const { return {*this, 0}; }
        iterator end() const { return {*this, size()}; }

        void clear() { groups.clear(); }

        PairGroups groups;
    };

    struct Result {
        RecordList records;          // in the order the reply completed them
        bool voided = false;         // rejected or an error line: no records
        std::vector<LogLine> lines;  // what to log, in order
    };

    // The whole reading, without I/O or logging. `subcmd` only names the
    // request in the message about an error line, which is left out when
    // prevState (the previous poll delivered data) is false. The records
    // view `resp`. The lines are bounded whatever the reply: of a warning
    // that recurs line by line (an unrecognised line, a key set without
    // values) the first three are given, then one count of the rest.
    static Result parse(const std::string& subcmd, const std::string& resp, bool prevState);

    // parse, its lines written to `log`. A reply with records puts them in
    // `res` (the callers pass an empty list; a list views one reply's text);
    // a voided reply empties it; a reply without records leaves it untouched.
    void parseResponse(const std::string& subcmd, const std::string& resp, RecordList& res, Logger& log,
                       bool prevState) const;

    // Whether a key value is printable text: ASCII 0x20-0x7E or UTF-8 of
    // two to four bytes, without C1 controls, surrogates or values above
    // U+10FFFF. The empty string passes.
    static bool validString(std::string_view keyVal);
};

#endif
