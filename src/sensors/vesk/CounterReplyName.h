#ifndef KELVO_SENSORS_VESK_COUNTERREPLYNAME_H
#define KELVO_SENSORS_VESK_COUNTERREPLYNAME_H

// Which query a counter-tool reply answers, by the name on its begin line.
// Pure: no I/O, no state.

#include <string>
#include <string_view>

// The name a begin line carries ("_response_ begin <tool> <name words>"):
// its words after the tool's name, joined by one blank; empty for any other
// line or a begin line without a name.
std::string beginLineName(std::string_view line);

// Whether a reply named replyName answers query ("kavstat <words>"): the
// name is the query's words, joined by a blank or run together ("qvr fs" or
// "qvrfs" for "kavstat qvr fs"). A reply without a name cannot be placed and
// is taken. Queries that share a first word ("qvr", "qvr fs", "qvr fset";
// "rpcs ns", "rpcs 1s") never take each other's replies.
bool answersQuery(std::string_view replyName, std::string_view query);

// What a line is to a reply's frame, from its first words: one that opens
// ("_response_ begin") or closes ("_response_ end") a reply, one of the
// tool's events (which it writes unasked), or any other.
enum class FrameLine { Other, Begin, End, Event };
FrameLine frameLineOf(std::string_view line);

inline bool isEventLine(std::string_view line) { return frameLineOf(line) == FrameLine::Event; }
inline bool isBeginLine(std::string_view line) { return frameLineOf(line) == FrameLine::Begin; }
inline bool isEndLine(std::string_view line) { return frameLineOf(line) == FrameLine::End; }

#endif
