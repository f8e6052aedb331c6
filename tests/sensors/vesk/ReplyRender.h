#ifndef KELVO_TESTS_SENSORS_VESK_REPLYRENDER_H
#define KELVO_TESTS_SENSORS_VESK_REPLYRENDER_H

#include <string>

#include "sensors/vesk/KavstatResponse.h"

// A response as one line of text, for comparing with what a case expects:
//   resp 'name' main{_a_=1,2;_b_=} r{..} | main{..}
// Parts appear in the order main, r, w, s and only when present.
inline std::string renderPart(const char* label, const KeyValues& part) {
    if (!part) return "";
    std::string out = std::string(" ") + label + "{";
    bool firstKey = true;
    for (const KeyValues::Key& key : part) {
        if (!firstKey) out += ";";
        firstKey = false;
        out += std::string(key.name) + "=";
        bool firstValue = true;
        for (const char* value : key.values) {
            out += (firstValue ? "" : ",") + std::string(value);
            firstValue = false;
        }
    }
    return out + "}";
}

inline std::string renderResponse(const KavstatResponse& response) {
    static const char* const kTypes[] = {"unknown", "resp", "event", "error", "eof", "fatal"};
    std::string out = std::string(kTypes[response.getType()]) + " '" + response.getName() + "'";
    bool firstRecord = true;
    for (const KavstatRecord& record : *response.getRecordList()) {
        if (!firstRecord) out += " |";
        firstRecord = false;
        out += renderPart("main", record.getMainMap()) + renderPart("r", record.getReadMap()) +
               renderPart("w", record.getWriteMap()) + renderPart("s", record.getStatMap());
        if (!record.getMainMap() && !record.getReadMap() && !record.getWriteMap() && !record.getStatMap())
            out += " {}";
    }
    return out;
}

#endif
