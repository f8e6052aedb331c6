#ifndef KELVO_TESTS_SUPPORT_IPFIXSTREAMCHECKER_H
#define KELVO_TESTS_SUPPORT_IPFIXSTREAMCHECKER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Wire constants of the export format.
constexpr uint16_t kIpfixVersion = 10;
constexpr size_t kIpfixHeaderLen = 16;
constexpr size_t kIpfixSetHeaderLen = 4;
constexpr size_t kIpfixMaxMessageLen = 65535;
constexpr uint16_t kTemplateSetId = 2;
constexpr uint16_t kOptionsTemplateSetId = 3;
constexpr uint16_t kMinDataSetId = 256;
constexpr uint16_t kEnterpriseBit = 0x8000;
constexpr uint32_t kOurEnterprise = 2;
constexpr size_t kMetadataRecordLen = 48;
constexpr size_t kMetricNameLen = 40;

// Big-endian readers over raw bytes; 0 when the bytes are too short.
uint16_t beU16(const std::string& bytes, size_t offset = 0);
uint32_t beU32(const std::string& bytes, size_t offset = 0);
uint64_t beU64(const std::string& bytes, size_t offset = 0);
// The text before the first NUL (the whole field when it has none).
std::string nulPaddedString(const std::string& field);

struct IpfixField {
    uint16_t id = 0;          // element ID without the enterprise bit
    uint16_t length = 0;
    uint32_t enterprise = 0;  // 0 = no enterprise number
    bool operator==(const IpfixField& o) const {
        return id == o.id && length == o.length && enterprise == o.enterprise;
    }
};

struct IpfixTemplate {
    uint16_t id = 0;
    std::vector<IpfixField> fields;
    size_t recordLength() const;
    int fieldIndex(uint16_t elementId) const;   // first field with that element, -1 if none
    bool operator==(const IpfixTemplate& o) const { return id == o.id && fields == o.fields; }
};

// One data record: the raw bytes of each field, in template order.
struct IpfixRecord {
    std::vector<std::string> values;
    // Readers of field i; 0 or "" when i is out of range or the field too short.
    uint16_t u16(size_t i) const;
    uint32_t u32(size_t i) const;
    uint64_t u64(size_t i) const;
    std::string str(size_t i) const;   // NUL-padded text
    const std::string& raw(size_t i) const;
};

// One metadata record as it travels (48 bytes): the description of a metric.
struct MetadataRecord {
    std::string name;   // up to 40 characters
    uint16_t id = 0;
    uint16_t type = 0;      // DataTypeID
    uint16_t length = 0;
    uint16_t semantic = 0;  // SemanticType
};

struct IpfixSet {
    uint16_t id = 0;
    uint16_t length = 0;   // set length from its header, header included
    size_t offset = 0;     // of the set header in the connection's bytes
    bool isTemplateSet() const { return id == kTemplateSetId; }
    bool isDataSet() const { return id >= kMinDataSetId; }
    // Template Set: the template records it defines.
    std::vector<IpfixTemplate> templates;
    // Data Set: its template (when known) and its records.
    bool decoded = false;
    IpfixTemplate dataTemplate;
    std::vector<IpfixRecord> records;
};

struct IpfixMessage {
    uint16_t version = 0;
    uint16_t length = 0;
    uint32_t exportTime = 0;
    uint32_t sequence = 0;
    uint32_t domain = 0;
    size_t offset = 0;   // in the connection's bytes
    std::vector<IpfixSet> sets;
    size_t dataRecordCount() const;
    // True for the export's template messages (metadata template, metadata records, metric template).
    bool hasTemplateSet() const;
};

// What one connection's bytes decode into.
struct IpfixConnection {
    size_t bytes = 0;
    std::vector<IpfixMessage> messages;
    bool partialTail = false;   // the bytes end inside a message
    size_t partialTailBytes = 0;
    std::map<uint16_t, IpfixTemplate> templates;   // by template ID, as last defined
    // Metric template ID -> the metadata records that described it.
    std::map<uint16_t, std::vector<MetadataRecord>> metadata;
    // Records of every data set of a template, in stream order.
    std::vector<IpfixRecord> recordsOf(uint16_t templateId) const;
    size_t dataMessageCount(uint16_t templateId) const;
    // Records of the data messages (template messages aside) by export time:
    // one entry per sample of a sensor that exports once a second.
    std::map<uint32_t, size_t> recordsByExportTime() const;
};

// Checks IPFIX streams the way the sensors daemon exports them. Every problem
// becomes one line in errors(); nothing throws.
class IpfixStreamChecker {
public:
    struct Options {
        // The bytes may end inside a message (a connection that was cut);
        // the partial message is reported in IpfixConnection, not as an error.
        bool allowPartialTail = false;
        // Every metric template must be preceded in its message by the
        // metadata records that describe it.
        bool requireMetadata = true;
    };

    IpfixStreamChecker();
    explicit IpfixStreamChecker(Options options);

    // Checks one connection; templates start empty. Errors are appended.
    IpfixConnection check(const std::string& bytes);
    // Checks several connections, each with its own templates.
    std::vector<IpfixConnection> checkAll(const std::vector<std::string>& connections);

    bool ok() const { return errorList.empty(); }
    const std::vector<std::string>& errors() const { return errorList; }
    std::string errorText() const;   // all errors, one per line
    void clearErrors() { errorList.clear(); }

    // The five fields of the metadata template.
    static std::vector<IpfixField> metadataTemplateFields();
    static bool isMetadataTemplate(const IpfixTemplate& t);
    static MetadataRecord decodeMetadata(const IpfixRecord& record);
    // Field width a DataTypeID implies, 0 when any width is allowed.
    static size_t fixedWidthOf(uint16_t dataType);
    static bool isKnownDataType(uint16_t dataType);
    static bool isKnownSemantic(uint16_t semantic);

private:
    struct Walk;
    void error(const Walk& w, const std::string& text);
    size_t parseMessage(Walk& w, IpfixConnection& conn, size_t pos);
    void parseTemplateSet(Walk& w, IpfixConnection& conn, IpfixSet& set, const std::string& body);
    void parseDataSet(Walk& w, IpfixConnection& conn, IpfixSet& set, const std::string& body);
    void checkMetadataRecords(Walk& w, const std::vector<MetadataRecord>& rows);
    void checkMetricTemplate(Walk& w, IpfixConnection& conn, const IpfixTemplate& t);
    size_t oversizedMessageEnd(const std::string& bytes, size_t pos, uint16_t length) const;

    Options options;
    size_t connectionNumber = 0;
    std::vector<std::string> errorList;
};

}  // namespace testsupport

#endif
