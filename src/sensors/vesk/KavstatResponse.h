#ifndef KELVO_SENSORS_VESK_KAVSTATRESPONSE_H
#define KELVO_SENSORS_VESK_KAVSTATRESPONSE_H

// One reply (or event) of the file system's counter tool: its kind, its name
// and its records. Replies are text lines: a begin line, record lines, an end
// line; see parseLine for the grammar. Nothing here does I/O or logs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/vesk/KavstatRecord.h"
#include "sensors/vesk/ReplyStore.h"

using RecordList_t = std::vector<KavstatRecord>;
using RecordListIterator_t = RecordList_t::const_iterator;

// The most records one reply may bring, whatever the sensor: a reply with
// more is refused whole and keeps none of its records, so that a reply of
// tiny records costs at most some tens of MB while it is read. Each counter
// sensor takes fewer still (kMaxPollRecordBytes).
constexpr std::size_t kMaxReplyRecords = 1u << 19;

class KavstatResponse {
public:
    enum respType : uint32_t { unknown = 0, resp = 1, event = 2, error = 3, eof = 4, fatal = 5 };
    enum lineType : uint32_t {
        unknownLine = 0,
        responseBegin = 1,
        responseEnd = 2,
        eventLine = 3,
        recordHdr = 4,
        writeRecord = 5,
        readRecord = 6,
        lineError = 7,
        lineEOF = 8,
        lineFatal = 9,
        commitRecord = 10,
        rpcObject = 11,
        rpcStats = 12,
        waiterItem = 13,
        bufrItem = 14,
        mutexItem = 15,
        condvarItem = 16,
    };

    static constexpr std::string_view EVENT = "_event_";
    static constexpr std::string_view RESPONSE = "_response_";
    static constexpr std::string_view BEGIN = "begin";
    static constexpr std::string_view END = "end";
    static constexpr std::string_view KAVSTAT = "kavstat";
    static constexpr std::string_view RECORDHDR = "_kavstat::";
    static constexpr std::string_view READREC = "_r_";
    static constexpr std::string_view WRITEREC = "_w_";
    static constexpr std::string_view ERROR = "_error_";
    static constexpr std::string_view RPCOBJECT = "_rpcObj_";
    static constexpr std::string_view RPCSTAT = "_stats_";
    static constexpr std::string_view WAITERITEM = "_wti_";
    static constexpr std::string_view BUFRITEM = "_bufr_";
    static constexpr std::string_view MUTEXITEM = "_mutex_";
    static constexpr std::string_view CONDVARITEM = "_condvar_";

    // Classifies one line (without its newline), adds its key/value list to
    // the store as `list` for the kinds that carry one, and sets name from
    // begin, event, error and fatal lines (a missing word leaves it unchanged).
    static lineType parseLine(std::string_view line, std::string& name, ReplyStore& store, KeyValues& list);

    // Whether a line (without its newline) belongs to a record: a record
    // header or one of its parts.
    static bool isRecordLine(std::string_view line);

    // One reply from text: its lines up to an end, event or fatal line, or to
    // the end of the text (an unfinished record is then dropped).
    static std::unique_ptr<KavstatResponse> parseText(std::string_view text);

    KavstatResponse() = default;
    // Records point into the response: it stays where it was made.
    KavstatResponse(const KavstatResponse&) = delete;
    KavstatResponse& operator=(const KavstatResponse&) = delete;

    respType getType() const { return type; }
    bool isEvent() const { return type == event; }
    bool isResponse() const { return type == resp; }
    bool isError() const { return type == error; }
    bool isEOF() const { return type == eof; }
    bool isFatal() const { return type == fatal; }

    // A complete reply can still be empty (a begin and an end line only):
    // that is no result, and pollers must not count it as a good poll.
    bool hasValues() const;

    // The reply brought more than kMaxReplyRecords records: it holds none.
    bool tooManyRecords() const { return recordsRefused; }

    const std::string& getName() const { return name; }
    uint32_t getNumRecords() const { return static_cast<uint32_t>(response.size()); }
    const RecordList_t* getRecordList() const { return &response; }
    // Memory the response holds, in bytes.
    std::size_t heldBytes() const;

private:
    friend class KavstatReplyBuilder;

    respType type = eof;
    bool recordsRefused = false;
    std::string name;
    RecordList_t response;
    ReplyStore store;
};

// Builds one response from its lines, in order.
class KavstatReplyBuilder {
public:
    KavstatReplyBuilder();

    // Handles one line (without its newline); true once the reply has ended
    // (an end, event or fatal line), after which lines are ignored.
    bool addLine(std::string_view line);
    bool ended() const { return done; }

    // The response so far; a record whose end line did not come is dropped.
    std::unique_ptr<KavstatResponse> finish();

    // Memory the response under construction holds, in bytes.
    std::size_t heldBytes() const { return reply->heldBytes(); }

private:
    // The record under construction: its parts until it is kept.
    struct OpenRecord {
        KeyValues parts[KavstatRecord::PartCount];
        uint8_t present = 0;
        void set(KavstatRecord::PartIndex index, KeyValues part) {
            parts[index] = part;
            present = static_cast<uint8_t>(present | 1u << index);
        }
        bool has(KavstatRecord::PartIndex index) const { return (present & 1u << index) != 0; }
    };

    // What one line does to the reply; true once the reply has ended.
    bool handleLine(KavstatResponse::lineType kind, KeyValues list);
    void openRecord(KeyValues main);
    // Appends the record under construction to the reply and starts an empty
    // one; past kMaxReplyRecords it refuses the reply's records instead.
    void keepRecord();

    std::unique_ptr<KavstatResponse> reply;
    // The words of a line read after the records were refused, dropped with it.
    ReplyStore spill;
    OpenRecord current;
    bool done = false;
};

#endif
