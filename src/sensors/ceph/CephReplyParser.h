#ifndef KELVO_SENSORS_CEPH_CEPHREPLYPARSER_H
#define KELVO_SENSORS_CEPH_CEPHREPLYPARSER_H

// Readers of the Ceph proxy's replies. Pure: no I/O, no state, no logging.

#include <cstdint>
#include <string_view>

#include "sensors/PairGroups.h"

// The fields of one reply line, key to value, sorted by key.
using CephFields = PairGroups::Group;
// The lines of a reply, one group of fields each: views into the reply's
// text, which must outlive them.
using CephLines = PairGroups;

// Whether a reply line (without its line feed) ends the reply: a full stop
// alone. A carriage return or a blank beside it makes it an ordinary line.
bool isCephTerminator(std::string_view line);

// One group per line that has fields: lines are cut at line feeds and fields at
// commas, empty pieces dropped; a field "key:value" (pieces at ':' with empty
// ones dropped; pieces after the second ignored) adds the key unless the line
// had it already. A field without both a key and a value is ignored.
CephLines parseCephReply(std::string_view reply);

// A number as a stream reads one: leading white space skipped, decimal digits
// up to the first other character; no digits gives 0, too large gives the
// largest value, a leading minus sign negates modulo 2^64.
uint64_t parseCephNumber(std::string_view text);

#endif
