/*
 * Builds IPFIX messages from the inside out as byte strings: integers and padded text become
 * records, records become sets, and message() puts a header before the joined sets. The set and
 * message lengths are taken from the finished body, then cut to 16 bits. No state is kept between
 * calls, so sequence numbers and the order of sets are up to the caller.
 */
#include "support/IpfixWire.h"

namespace testsupport {

std::string be16(uint16_t v) {
    std::string out(2, '\0');
    // Shifting makes the result independent of the host's byte order: 0x1234 gives 0x12, then
    // 0x34.
    out[0] = static_cast<char>(v >> 8);
    out[1] = static_cast<char>(v);
    return out;
}

std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

std::string padded(const std::string& text, size_t width) {
    // Cuts first and fills afterwards, so text of width bytes or more gets no closing NUL.
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}

std::string templateRecord(const IpfixTemplate& t) {
    std::string out = be16(t.id) + be16(static_cast<uint16_t>(t.fields.size()));
    for (const IpfixField& f : t.fields) {
        // An enterprise field takes 8 bytes and a plain one 4; the bit in the ID tells a reader
        // which form follows.
        if (f.enterprise != 0)
            out += be16(f.id | kEnterpriseBit) + be16(f.length) + be32(f.enterprise);
        else
            out += be16(f.id) + be16(f.length);
    }
    return out;
}

std::string templateSet(const std::vector<IpfixTemplate>& templates) {
    std::string body;
    for (const IpfixTemplate& t : templates) body += templateRecord(t);
    return be16(kTemplateSetId) + be16(static_cast<uint16_t>(kIpfixSetHeaderLen + body.size())) + body;
}

std::string dataSet(uint16_t templateId, const std::string& records) {
    // The length counts the 4-byte set header as well: one 124-byte record gives 128.
    return be16(templateId) + be16(static_cast<uint16_t>(kIpfixSetHeaderLen + records.size())) + records;
}

std::string message(const std::vector<std::string>& sets, uint32_t sequence, uint32_t exportTime, uint32_t domain) {
    std::string body;
    for (const std::string& s : sets) body += s;
    return be16(kIpfixVersion) + be16(static_cast<uint16_t>(kIpfixHeaderLen + body.size())) + be32(exportTime) +
           be32(sequence) + be32(domain) + body;
}

std::string metadataRecord(const MetadataRecord& row) {
    return padded(row.name, kMetricNameLen) + be16(row.id) + be16(row.type) + be16(row.length) + be16(row.semantic);
}

std::vector<MetadataRecord> sampleMetadataRows() {
    return {{"node", 100, kDtString, 64, kSemIdentifier},
            {"sensor", 101, kDtString, 36, kSemIdentifier},
            {"metric_key", 106, kDtMetricKey96, 12, kSemKey},
            {"cpu_interrupts", 10008, kDtUint64, 8, kSemTotalCounter},
            {"cpu_user", 10001, kDtFpCenti32, 4, kSemQuantity}};
}

std::vector<IpfixField> fieldsOf(const std::vector<MetadataRecord>& rows) {
    std::vector<IpfixField> fields;
    for (const MetadataRecord& r : rows) fields.push_back({r.id, r.length, kOurEnterprise});
    return fields;
}

std::string exportTemplateMessage(uint16_t metadataTemplateId, const IpfixTemplate& metricTemplate,
                                  const std::vector<MetadataRecord>& rows, uint32_t sequence, uint32_t exportTime) {
    IpfixTemplate meta{metadataTemplateId, IpfixStreamChecker::metadataTemplateFields()};
    std::string records;
    for (const MetadataRecord& r : rows) records += metadataRecord(r);
    // The order matters: the metadata template must precede the records it describes, and the
    // metric template comes after the metadata it is checked against.
    return message({templateSet({meta}), dataSet(metadataTemplateId, records), templateSet({metricTemplate})},
                   sequence, exportTime);
}

}  // namespace testsupport
