#ifndef KELVO_TESTS_SUPPORT_IPFIXWIRE_H
#define KELVO_TESTS_SUPPORT_IPFIXWIRE_H

// Building blocks of IPFIX streams as the sensors daemon exports them, for
// tests that make streams by hand. Independent of the daemon's own headers.

#include "support/IpfixStreamChecker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Data types of a metric (DataTypeID on the wire).
enum WireDataType : uint16_t {
    kDtZero = 0,
    kDtUint8 = 1, kDtUint16 = 2, kDtUint32 = 3, kDtUint64 = 4,
    kDtInt8 = 10, kDtInt16 = 11, kDtInt32 = 12, kDtInt64 = 13,
    kDtFpCenti32 = 15, kDtFpMicro64 = 16,
    kDtFloat32 = 20, kDtFloat64 = 21, kDtFloat80 = 22, kDtFloat128 = 23,
    kDtString = 30, kDtMetricKey96 = 40, kDtReport = 41, kDtPerMil = 42,
};

// Meanings of a metric (SemanticType on the wire).
enum WireSemantic : uint16_t {
    kSemUnknown = 0, kSemQuantity = 1, kSemTotalCounter = 2, kSemIdentifier = 3, kSemKey = 4,
    kSemReport = 5, kSemReportKey = 6, kSemReportObsInterval = 7, kSemDeltaCounter = 8,
};

constexpr uint32_t kDefaultExportTime = 1700000000;

std::string be16(uint16_t v);
std::string be32(uint32_t v);
std::string be64(uint64_t v);
// text NUL-padded (or cut) to width bytes
std::string padded(const std::string& text, size_t width);

// One template record (header and specifiers); fields with a non-zero
// enterprise number get the enterprise bit and the 4-byte number.
std::string templateRecord(const IpfixTemplate& t);
// A Template Set holding the given templates.
std::string templateSet(const std::vector<IpfixTemplate>& templates);
// A Data Set of template templateId over the concatenated records.
std::string dataSet(uint16_t templateId, const std::string& records);
// A message around the sets. The length field is the true length cut to 16
// bits, so sets of more than 65519 bytes give a wrapped length on purpose.
std::string message(const std::vector<std::string>& sets, uint32_t sequence,
                    uint32_t exportTime = kDefaultExportTime, uint32_t domain = 1);

// The 48-byte metadata record of one metric.
std::string metadataRecord(const MetadataRecord& row);
// Metadata rows of a small CPU-like sensor for hand-built streams: node and
// sensor names, metric key, a u64 counter (10008) and a centi-percent share (10001).
std::vector<MetadataRecord> sampleMetadataRows();
// The metric template fields the metadata rows describe (enterprise 2).
std::vector<IpfixField> fieldsOf(const std::vector<MetadataRecord>& rows);
// The export's template message of one virtual sensor: metadata template,
// metadata records, metric template (length 76 + 48 n + 8 m).
std::string exportTemplateMessage(uint16_t metadataTemplateId, const IpfixTemplate& metricTemplate,
                                  const std::vector<MetadataRecord>& rows, uint32_t sequence,
                                  uint32_t exportTime = kDefaultExportTime);

}  // namespace testsupport

#endif
