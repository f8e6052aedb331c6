/*
 * Walks the raw bytes of a connection message by message, decodes them into an IpfixConnection and
 * records each departure from the export's format as a line of text. check() drives the walk:
 * parseMessage() frames one message and hands its sets to parseTemplateSet() or parseDataSet().
 * Templates are kept per connection, and a data set can be decoded only after its template.
 * Metadata records wait in the Walk until the next metric template of the same message claims them
 * in checkMetricTemplate(). Most errors leave the walk running; it stops early at a cut-off
 * message or when the framing is lost. Errors and the connection number live in the checker and
 * build up over calls.
 */
#include "support/IpfixStreamChecker.h"

#include "support/IpfixWire.h"

#include <algorithm>
#include <cctype>

namespace testsupport {

namespace {

// raw() returns a reference, so its out-of-range answer needs an object that outlives the call.
const std::string kEmpty;

// substr() throws when the offset lies past the end, hence the test; a length that runs over the
// end is simply clipped.
std::string field(const std::string& bytes, size_t offset, size_t len) {
    return offset < bytes.size() ? bytes.substr(offset, len) : std::string();
}

}  // namespace

// The offset is compared first because the unsigned subtraction would wrap if it were past the
// end. A result of 0 can mean missing bytes or a real zero, so callers check the length where that
// matters. Bytes 12 34 (hex) give 0x1234.
uint16_t beU16(const std::string& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
    // Without the unsigned char casts, a byte of 0x80 or more could be sign-extended and overwrite
    // the high half.
    return static_cast<uint16_t>((static_cast<unsigned char>(bytes[offset]) << 8) |
                                 static_cast<unsigned char>(bytes[offset + 1]));
}

uint32_t beU32(const std::string& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    // The cast comes before the shift because a uint16_t would be promoted to int, where a value
    // such as 0x8000 shifted by 16 does not fit.
    return (static_cast<uint32_t>(beU16(bytes, offset)) << 16) | beU16(bytes, offset + 2);
}

uint64_t beU64(const std::string& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8) return 0;
    return (static_cast<uint64_t>(beU32(bytes, offset)) << 32) | beU32(bytes, offset + 4);
}

std::string nulPaddedString(const std::string& text) {
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// A sum of 0 is possible when the fields have length 0; parseDataSet() tests for it before
// dividing.
size_t IpfixTemplate::recordLength() const {
    size_t len = 0;
    for (const IpfixField& f : fields) len += f.length;
    return len;
}

int IpfixTemplate::fieldIndex(uint16_t elementId) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].id == elementId) return static_cast<int>(i);
    return -1;
}

// The reference points into this record, or to kEmpty when i is out of range, so it must not be
// kept longer than the record.
const std::string& IpfixRecord::raw(size_t i) const { return i < values.size() ? values[i] : kEmpty; }
// The width has to match exactly: a 4-byte field read through u16() gives 0, not its first two
// bytes. u32() and u64() follow the same rule.
uint16_t IpfixRecord::u16(size_t i) const { return raw(i).size() == 2 ? beU16(raw(i)) : 0; }
uint32_t IpfixRecord::u32(size_t i) const { return raw(i).size() == 4 ? beU32(raw(i)) : 0; }
uint64_t IpfixRecord::u64(size_t i) const { return raw(i).size() == 8 ? beU64(raw(i)) : 0; }
std::string IpfixRecord::str(size_t i) const { return nulPaddedString(raw(i)); }

// Metadata records travel in data sets too, so a template message has a count above zero as well.
size_t IpfixMessage::dataRecordCount() const {
    size_t n = 0;
    for (const IpfixSet& s : sets)
        if (s.isDataSet()) n += s.records.size();
    return n;
}

bool IpfixMessage::hasTemplateSet() const {
    return std::any_of(sets.begin(), sets.end(), [](const IpfixSet& s) { return s.isTemplateSet(); });
}

// Returns copies. A set that arrived before its template has no decoded records and adds nothing.
std::vector<IpfixRecord> IpfixConnection::recordsOf(uint16_t templateId) const {
    std::vector<IpfixRecord> out;
    for (const IpfixMessage& m : messages)
        for (const IpfixSet& s : m.sets)
            if (s.id == templateId) out.insert(out.end(), s.records.begin(), s.records.end());
    return out;
}

std::map<uint32_t, size_t> IpfixConnection::recordsByExportTime() const {
    std::map<uint32_t, size_t> samples;
    // Template messages are left out because their metadata records would inflate the samples. A
    // header-only message still creates an entry, with 0 records, for its export time.
    for (const IpfixMessage& m : messages)
        if (!m.hasTemplateSet()) samples[m.exportTime] += m.dataRecordCount();
    return samples;
}

// Counts messages, not sets: two sets of the template in one message count once, and a set that
// could not be decoded counts too.
size_t IpfixConnection::dataMessageCount(uint16_t templateId) const {
    size_t n = 0;
    for (const IpfixMessage& m : messages)
        n += std::any_of(m.sets.begin(), m.sets.end(), [&](const IpfixSet& s) { return s.id == templateId; })
                 ? 1
                 : 0;
    return n;
}

// Position of the walk, for error texts, and the metadata records seen in the
// current message that still wait for their metric template.
struct IpfixStreamChecker::Walk {
    // Borrowed from the caller of check(), so a Walk must not outlive that call.
    const std::string* bytes = nullptr;
    size_t messageIndex = 0;
    size_t messageOffset = 0;
    // Kept apart from the vector because a metadata set without records also counts as seen.
    bool haveMetadata = false;
    std::vector<MetadataRecord> metadata;
};

IpfixStreamChecker::IpfixStreamChecker() : IpfixStreamChecker(Options()) {}

IpfixStreamChecker::IpfixStreamChecker(Options opts) : options(opts) {}

// Connections and messages are numbered from 0. The offset is where the message starts, so a
// problem deep inside it is still reported at its header.
void IpfixStreamChecker::error(const Walk& w, const std::string& text) {
    errorList.push_back("connection " + std::to_string(connectionNumber) + ", message " +
                        std::to_string(w.messageIndex) + " at offset " + std::to_string(w.messageOffset) +
                        ": " + text);
}

std::string IpfixStreamChecker::errorText() const {
    std::string out;
    for (const std::string& e : errorList) out += e + "\n";
    return out;
}

// The widths add up to 40 + 4 * 2 = 48 bytes, one metadata record. decodeMetadata() reads these
// fields by position, so a change of order here has to be made there as well.
std::vector<IpfixField> IpfixStreamChecker::metadataTemplateFields() {
    return {{102, 40, kOurEnterprise},
            {2, 2, kOurEnterprise},
            {103, 2, kOurEnterprise},
            {104, 2, kOurEnterprise},
            {105, 2, kOurEnterprise}};
}

// Recognised by its fields alone, so the export may give it any template ID. A difference in
// order, width or enterprise number makes it a metric template.
bool IpfixStreamChecker::isMetadataTemplate(const IpfixTemplate& t) {
    return t.fields == metadataTemplateFields();
}

// Expects a record cut by the metadata template; a missing field, or a number that is not two
// bytes wide, becomes an empty name or 0.
MetadataRecord IpfixStreamChecker::decodeMetadata(const IpfixRecord& record) {
    MetadataRecord row;
    row.name = record.str(0);
    row.id = record.u16(1);
    row.type = record.u16(2);
    row.length = record.u16(3);
    row.semantic = record.u16(4);
    return row;
}

// Unknown types also give 0, so a 0 alone does not tell whether a type is valid; isKnownDataType()
// decides that.
size_t IpfixStreamChecker::fixedWidthOf(uint16_t dataType) {
    switch (dataType) {
    case kDtUint8: case kDtInt8: return 1;
    case kDtUint16: case kDtInt16: return 2;
    case kDtUint32: case kDtInt32: case kDtFpCenti32: case kDtFloat32: return 4;
    case kDtUint64: case kDtInt64: case kDtFpMicro64: case kDtFloat64: return 8;
    case kDtFloat80: return 10;
    case kDtFloat128: return 16;
    case kDtMetricKey96: return 12;
    default: return 0;
    }
}

bool IpfixStreamChecker::isKnownDataType(uint16_t dataType) {
    // Types without a fixed width have to be listed here, since the fallback accepts only those
    // with a width in fixedWidthOf().
    switch (dataType) {
    case kDtZero: case kDtString: case kDtReport: case kDtPerMil: return true;
    default: return fixedWidthOf(dataType) != 0;
    }
}

// Accepts the whole range from 0 to kSemDeltaCounter, so a semantic with a higher number is
// reported until this bound moves.
bool IpfixStreamChecker::isKnownSemantic(uint16_t semantic) { return semantic <= kSemDeltaCounter; }

// Results keep the order of the input, while the errors of all connections end up in one list,
// told apart by the connection number.
std::vector<IpfixConnection> IpfixStreamChecker::checkAll(const std::vector<std::string>& connections) {
    std::vector<IpfixConnection> out;
    out.reserve(connections.size());
    for (const std::string& c : connections) out.push_back(check(c));
    return out;
}

IpfixConnection IpfixStreamChecker::check(const std::string& bytes) {
    IpfixConnection conn;
    conn.bytes = bytes.size();
    Walk w;
    w.bytes = &bytes;
    size_t pos = 0;
    // Every round consumes at least one header, so the loop is bounded by the size.
    while (pos < bytes.size()) {
        w.messageOffset = pos;
        w.messageIndex = conn.messages.size();
        size_t left = bytes.size() - pos;
        // A tail is partial when it cannot hold a header, or when a plausible header announces
        // more bytes than are left: 100 bytes of a message with length 268, for instance. A wrong
        // version or a length below 16 goes on to parseMessage(), provided a full header is there,
        // so it gets its own error. This test also guarantees that a message passed on with the
        // right version ends within the stream.
        if (left < kIpfixHeaderLen || (beU16(bytes, pos) == kIpfixVersion && beU16(bytes, pos + 2) > left &&
                                        beU16(bytes, pos + 2) >= kIpfixHeaderLen)) {
            conn.partialTail = true;
            conn.partialTailBytes = left;
            // The option silences only the error; the flag and the byte count are set either way.
            if (!options.allowPartialTail)
                error(w, "stream ends inside a message: " + std::to_string(left) + " bytes of " +
                             (left < kIpfixHeaderLen ? std::string("a header")
                                                     : std::to_string(beU16(bytes, pos + 2)) + " announced"));
            break;
        }
        size_t next = parseMessage(w, conn, pos);
        if (next == 0) break;
        pos = next;
    }
    // Advances after a broken stream too, so the number in an error matches the position of the
    // connection among all those checked.
    ++connectionNumber;
    return conn;
}

namespace {

// True when the set headers from 'from' on end exactly at 'end'.
bool setsAddUp(const std::string& bytes, size_t from, size_t end) {
    // An empty range counts as a fit, which is what a header-only message needs. Set lengths
    // include their 4-byte header, so a smaller one is rejected; a 0 would also keep the loop from
    // advancing.
    size_t p = from;
    while (p < end) {
        if (end - p < kIpfixSetHeaderLen) return false;
        uint16_t len = beU16(bytes, p + 2);
        if (len < kIpfixSetHeaderLen || len > end - p) return false;
        p += len;
    }
    return true;
}

// The offset must not exceed the size, or the subtraction wraps; both callers ensure it. Four
// bytes suffice, so a following message that is itself cut off is still recognised.
bool looksLikeHeader(const std::string& bytes, size_t at) {
    return bytes.size() - at >= 4 && beU16(bytes, at) == kIpfixVersion && beU16(bytes, at + 2) >= kIpfixHeaderLen;
}

}  // namespace

// Parses the message at pos; returns the offset of the next message (always
// past pos), or 0 when the framing is lost and the rest cannot be read.
size_t IpfixStreamChecker::parseMessage(Walk& w, IpfixConnection& conn, size_t pos) {
    const std::string& bytes = *w.bytes;
    IpfixMessage msg;
    msg.offset = pos;
    msg.version = beU16(bytes, pos);
    msg.length = beU16(bytes, pos + 2);
    msg.exportTime = beU32(bytes, pos + 4);
    msg.sequence = beU32(bytes, pos + 8);
    msg.domain = beU32(bytes, pos + 12);
    // Tested before the length is used, because without the right version the other header fields
    // mean nothing and no next message can be located.
    if (msg.version != kIpfixVersion) {
        error(w, "version " + std::to_string(msg.version) + " instead of 10; the rest of the stream is not read");
        return 0;
    }
    // Metadata has to stand in the same message as its metric template, so nothing carries over
    // from the previous one.
    w.haveMetadata = false;
    w.metadata.clear();

    // A message longer than 65535 bytes has a wrapped length: its sets do not
    // fit, or what follows is no header. Find its real end to report it and
    // read on from there.
    size_t end = pos + msg.length;
    bool framed = msg.length >= kIpfixHeaderLen && setsAddUp(bytes, pos + kIpfixHeaderLen, end);
    bool followed = end == bytes.size() || looksLikeHeader(bytes, end);
    // If no later end turns up, the announced length stands and the checks below report what does
    // not fit.
    if (!framed || !followed) {
        size_t realEnd = oversizedMessageEnd(bytes, pos, msg.length);
        if (realEnd != 0) {
            error(w, "message of " + std::to_string(realEnd - pos) + " bytes exceeds 65535 (length field " +
                         std::to_string(msg.length) + ")");
            // Kept without its sets so that message numbers stay right. Templates inside it are
            // not learned, so later data sets may be reported as lacking one.
            conn.messages.push_back(std::move(msg));
            return realEnd;
        }
    }
    // Has to follow the search above, because a wrapped length can be small: 65544 bytes leave a
    // length field of 8.
    if (msg.length < kIpfixHeaderLen) {
        error(w, "message length " + std::to_string(msg.length) +
                     " is below the header size; the rest of the stream is not read");
        return 0;
    }

    size_t p = pos + kIpfixHeaderLen;
    while (p < end) {
        IpfixSet set;
        set.offset = p;
        set.id = beU16(bytes, p);
        set.length = beU16(bytes, p + 2);
        // The two reads above may have reached into the next message or past the stream's end, so
        // the values are tested before use. After a misfit the sets read so far are kept, and the
        // walk goes on at the next message.
        if (end - p < kIpfixSetHeaderLen || set.length < kIpfixSetHeaderLen || set.length > end - p) {
            error(w, "set at offset " + std::to_string(p) + " (" + std::to_string(end - p) +
                         " bytes left, set length " + std::to_string(set.length) +
                         ") does not fit the message length " + std::to_string(msg.length));
            break;
        }
        std::string body = bytes.substr(p + kIpfixSetHeaderLen, set.length - kIpfixSetHeaderLen);
        // Sets are handled in stream order, because a data set may rely on a template defined just
        // before it in the same message. IDs 0, 1 and 4 to 255 fall through to the last branch.
        if (set.isTemplateSet())
            parseTemplateSet(w, conn, set, body);
        else if (set.isDataSet())
            parseDataSet(w, conn, set, body);
        else if (set.id == kOptionsTemplateSetId)
            error(w, "options template set, which the export does not use");
        else
            error(w, "set ID " + std::to_string(set.id) + " is reserved");
        p += set.length;
        msg.sets.push_back(std::move(set));
    }
    // checkMetricTemplate() clears the flag when it takes the records, so a flag still set here
    // means nobody claimed them.
    if (w.haveMetadata && options.requireMetadata)
        error(w, "metadata records without a metric template after them");
    conn.messages.push_back(std::move(msg));
    return end;
}

// End of a message at pos whose 16-bit length field wrapped: the first
// pos + length + k * 65536 that ends the stream or starts a header; else 0.
size_t IpfixStreamChecker::oversizedMessageEnd(const std::string& bytes, size_t pos, uint16_t length) const {
    // A message of 65600 bytes carries the length 65600 - 65536 = 64, so the first candidate is
    // pos + 64 + 65536, its true end. Further steps cover messages that wrapped more than once.
    for (size_t end = pos + length + 65536; end <= bytes.size(); end += 65536)
        if (end == bytes.size() || looksLikeHeader(bytes, end)) return end;
    return 0;
}

void IpfixStreamChecker::parseTemplateSet(Walk& w, IpfixConnection& conn, IpfixSet& set, const std::string& body) {
    size_t q = 0;
    // One set may define several templates back to back, each with a 4-byte header of ID and field
    // count. Padding is not accepted: one to three bytes left over are reported.
    while (q < body.size()) {
        if (body.size() - q < 4) {
            error(w, std::to_string(body.size() - q) + " stray bytes at the end of a template set");
            return;
        }
        IpfixTemplate t;
        t.id = beU16(body, q);
        uint16_t count = beU16(body, q + 2);
        q += 4;
        // Reported only; the fields are still read so that the templates behind this one stay
        // aligned.
        if (t.id < kMinDataSetId) error(w, "template ID " + std::to_string(t.id) + " is below 256");
        if (count == 0) {
            error(w, "template " + std::to_string(t.id) + " has no fields (withdrawals are not used)");
            // Nothing is stored, so an earlier definition under this ID remains in force.
            continue;
        }
        bool complete = true;
        for (uint16_t i = 0; i < count && complete; ++i) {
            if (body.size() - q < 4) {
                complete = false;
                break;
            }
            IpfixField f;
            uint16_t rawId = beU16(body, q);
            // The top bit only flags an enterprise number: 0x8066 on the wire is element 0x66, or
            // 102. With the bit set, four more bytes follow the length.
            f.id = rawId & ~kEnterpriseBit;
            f.length = beU16(body, q + 2);
            q += 4;
            if (rawId & kEnterpriseBit) {
                if (body.size() - q < 4) {
                    complete = false;
                    break;
                }
                f.enterprise = beU32(body, q);
                q += 4;
            }
            t.fields.push_back(f);
        }
        // An incomplete template is dropped, and with it the rest of the set, since the start of a
        // next template is unknown.
        if (!complete) {
            error(w, "template " + std::to_string(t.id) + " announces " + std::to_string(count) +
                         " fields but its set ends after " + std::to_string(t.fields.size()));
            return;
        }
        for (size_t i = 0; i < t.fields.size(); ++i) {
            const IpfixField& f = t.fields[i];
            if (f.enterprise != kOurEnterprise)
                error(w, "template " + std::to_string(t.id) + " field " + std::to_string(i) + " (element " +
                             std::to_string(f.id) + ") has enterprise number " + std::to_string(f.enterprise) +
                             " instead of 2");
            // 0xFFFF is IPFIX's mark for variable length. Records are cut here by fixed widths, so
            // such a field cannot be followed.
            if (f.length == 0 || f.length == 0xFFFF)
                error(w, "template " + std::to_string(t.id) + " field " + std::to_string(i) +
                             " has length " + std::to_string(f.length));
        }
        // Sending the same template again is fine. A different one is an error, yet it replaces
        // the old so that later data is read by the latest definition. The comparison must come
        // before the assignment.
        auto known = conn.templates.find(t.id);
        if (known != conn.templates.end() && !(known->second == t))
            error(w, "template " + std::to_string(t.id) + " redefined with other fields on the same connection");
        conn.templates[t.id] = t;
        // Has to run before t is moved into the set on the next step. Every template that is not
        // the metadata template is treated as a metric template.
        if (!isMetadataTemplate(t)) checkMetricTemplate(w, conn, t);
        set.templates.push_back(std::move(t));
    }
}

void IpfixStreamChecker::parseDataSet(Walk& w, IpfixConnection& conn, IpfixSet& set, const std::string& body) {
    auto known = conn.templates.find(set.id);
    if (known == conn.templates.end()) {
        error(w, "data set of template " + std::to_string(set.id) + " before that template on this connection");
        return;
    }
    // A copy, so the set keeps the definition it was decoded with even if the template is
    // redefined later.
    set.dataTemplate = known->second;
    size_t recLen = set.dataTemplate.recordLength();
    // Going on would divide by zero below and never advance the record loop.
    if (recLen == 0) return;   // already reported with the template
    if (body.empty()) error(w, "empty data set of template " + std::to_string(set.id));
    if (body.size() % recLen != 0)
        error(w, "data set of template " + std::to_string(set.id) + " holds " + std::to_string(body.size()) +
                     " bytes, not a whole number of " + std::to_string(recLen) + "-byte records");
    // Only whole records are taken: 300 bytes of 128-byte records yield two, and the 44 bytes left
    // over were reported above.
    for (size_t r = 0; r + recLen <= body.size(); r += recLen) {
        IpfixRecord rec;
        size_t off = r;
        for (const IpfixField& f : set.dataTemplate.fields) {
            rec.values.push_back(field(body, off, f.length));
            off += f.length;
        }
        set.records.push_back(std::move(rec));
    }
    set.decoded = true;
    if (isMetadataTemplate(set.dataTemplate)) {
        std::vector<MetadataRecord> rows;
        for (const IpfixRecord& rec : set.records) rows.push_back(decodeMetadata(rec));
        // Checked before the rows are moved into the Walk. If a metadata set is already waiting,
        // the newer rows replace it.
        checkMetadataRecords(w, rows);
        if (w.haveMetadata && options.requireMetadata)
            error(w, "a second metadata data set before the metric template of the first");
        w.haveMetadata = true;
        w.metadata = std::move(rows);
    }
}

// Judges each record on its own; the comparison with the template's fields happens in
// checkMetricTemplate().
void IpfixStreamChecker::checkMetadataRecords(Walk& w, const std::vector<MetadataRecord>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const MetadataRecord& r = rows[i];
        std::string where = "metadata record " + std::to_string(i) + " (\"" + r.name + "\", element " +
                            std::to_string(r.id) + ")";
        if (r.name.empty()) error(w, where + " has an empty name");
        // The cast is needed because isprint() is undefined for negative values. An empty name
        // passes here, so it is reported just once.
        if (!std::all_of(r.name.begin(), r.name.end(), [](char c) { return std::isprint(static_cast<unsigned char>(c)); }))
            error(w, where + " has a name with unprintable characters");
        if (!isKnownDataType(r.type)) error(w, where + " has unknown data type " + std::to_string(r.type));
        if (!isKnownSemantic(r.semantic)) error(w, where + " has unknown semantic " + std::to_string(r.semantic));
        size_t width = fixedWidthOf(r.type);
        // A width of 0 skips this test, so an unknown type is not reported a second time for its
        // length.
        if (width != 0 && r.length != width)
            error(w, where + " has length " + std::to_string(r.length) + " but its type " +
                         std::to_string(r.type) + " is " + std::to_string(width) + " bytes");
        if (r.type == kDtString && r.length == 0) error(w, where + " is a string of length 0");
    }
}

void IpfixStreamChecker::checkMetricTemplate(Walk& w, IpfixConnection& conn, const IpfixTemplate& t) {
    std::string name = "metric template " + std::to_string(t.id);
    if (!w.haveMetadata) {
        // Without the option such a template passes silently and no metadata is stored for it.
        if (options.requireMetadata) error(w, name + " has no metadata records before it in its message");
        return;
    }
    // The records are used up by the first metric template, so a second one in the message needs
    // its own. The clear() that follows puts the moved-from vector into a known state.
    std::vector<MetadataRecord> rows = std::move(w.metadata);
    w.haveMetadata = false;
    w.metadata.clear();
    if (rows.size() != t.fields.size())
        error(w, name + " has " + std::to_string(t.fields.size()) + " fields but " + std::to_string(rows.size()) +
                     " metadata records");
    // Stops at the shorter list, so after a count mismatch the common part is still compared.
    for (size_t i = 0; i < std::min(rows.size(), t.fields.size()); ++i) {
        const IpfixField& f = t.fields[i];
        const MetadataRecord& r = rows[i];
        std::string where = name + " field " + std::to_string(i);
        if (f.id != r.id)
            error(w, where + " is element " + std::to_string(f.id) + " but its metadata record names " +
                         std::to_string(r.id) + " (\"" + r.name + "\")");
        // A report's metadata gives no length; the template carries it.
        bool reportWithoutLength = r.type == kDtReport && r.length == 0;
        if (f.length != r.length && !reportWithoutLength)
            error(w, where + " (element " + std::to_string(f.id) + ") is " + std::to_string(f.length) +
                         " bytes but its metadata record says " + std::to_string(r.length));
    }
    // Stored even when mismatches were found; a later description of the same template ID replaces
    // it.
    conn.metadata[t.id] = std::move(rows);
}

}  // namespace testsupport
