/*
 * Holds a template's field list in host byte order and converts it from and to the big-endian wire
 * form. Fields come from a received template record or one by one from a caller; the size methods
 * and the serializer then walk the same list, so the order of adding is the order on the wire.
 */
#include "ipfix/IPFIXTemplSet.h"

#include <arpa/inet.h>

#include <cstring>

uint16_t IPFIXTemplSet::templIDCounter = 1000;

namespace {
constexpr size_t SHORT_SPEC_LEN = 4;       // element ID and length
constexpr size_t ENTERPRISE_SPEC_LEN = 8;  // plus the enterprise number

// A non-zero enterprise number alone selects the long form, for sizing and writing alike.
size_t specLength(const FieldSpecifier& f) { return f.enterprise_id != 0 ? ENTERPRISE_SPEC_LEN : SHORT_SPEC_LEN; }
}  // namespace

IPFIXTemplSet::IPFIXTemplSet(uint16_t id) : templateID(id) {}

// Null or too short input leaves ID 0 and no fields; a record cut off later keeps the fields that
// were complete.
IPFIXTemplSet::IPFIXTemplSet(const IPFIX_Temp* temp, size_t available) : templateID(0) {
    if (temp == nullptr || available < sizeof(IPFIX_Temp)) return;
    const char* bytes = reinterpret_cast<const char*>(temp);
    templateID = getBE16(bytes);
    uint16_t count = getBE16(bytes + 2);
    size_t pos = sizeof(IPFIX_Temp);
    for (uint16_t i = 0; i < count; ++i) {
        // pos never passes available, so the subtraction cannot wrap. With 14 bytes and a count of
        // 2, an 8-byte first field moves pos to 12, and the 2 bytes left end the loop.
        if (available - pos < SHORT_SPEC_LEN) break;
        uint16_t id = getBE16(bytes + pos);
        size_t len = (id & ENTERPRISE_ID_BIT) != 0 ? ENTERPRISE_SPEC_LEN : SHORT_SPEC_LEN;
        if (available - pos < len) break;
        // Zeroed because a short specifier fills only the first 4 bytes.
        FieldSpecifier wire{};
        std::memcpy(&wire, bytes + pos, len);
        addElementNetByteOrder(&wire);
        pos += len;
    }
}

uint16_t IPFIXTemplSet::createNewTempalteID() { return templIDCounter++; }

void IPFIXTemplSet::addElementHostByteOrder(const FieldSpecifier* elem) { fieldSpecs.push_back(*elem); }

void IPFIXTemplSet::addElementNetByteOrder(const FieldSpecifier* elem) {
    FieldSpecifier f;
    uint16_t id = ntohs(elem->fieldType);
    // The flag bit is stripped here and put back on writing: 0x8005 is stored as 5.
    f.fieldType = static_cast<uint16_t>(id & ~ENTERPRISE_ID_BIT);
    f.fieldLen = ntohs(elem->fieldLen);
    f.enterprise_id = (id & ENTERPRISE_ID_BIT) != 0 ? ntohl(elem->enterprise_id) : 0;
    fieldSpecs.push_back(f);
}

const FieldSpecifier* IPFIXTemplSet::getElement(size_t idx) const {
    return idx < fieldSpecs.size() ? &fieldSpecs[idx] : nullptr;
}

size_t IPFIXTemplSet::getDataSetMemorySize() const {
    size_t len = 0;
    for (const FieldSpecifier& f : fieldSpecs) len += f.fieldLen;
    return len;
}

size_t IPFIXTemplSet::getTemplateMemorySize() const {
    size_t len = sizeof(IPFIX_Temp);
    for (const FieldSpecifier& f : fieldSpecs) len += specLength(f);
    return len;
}

// Checks the full size first, so a false return leaves dest untouched. One enterprise and one
// plain field need 4 + 8 + 4 = 16 bytes.
bool IPFIXTemplSet::copyTemplateSetNetByteOrder(void* dest, size_t max) const {
    if (dest == nullptr || max < getTemplateMemorySize()) return false;
    char* out = static_cast<char*>(dest);
    putBE16(out, templateID);
    putBE16(out + 2, static_cast<uint16_t>(fieldSpecs.size()));
    out += sizeof(IPFIX_Temp);
    for (const FieldSpecifier& f : fieldSpecs) {
        if (f.enterprise_id != 0) {
            putBE16(out, static_cast<uint16_t>(f.fieldType | ENTERPRISE_ID_BIT));
            putBE16(out + 2, f.fieldLen);
            putBE32(out + 4, f.enterprise_id);
        } else {
            putBE16(out, static_cast<uint16_t>(f.fieldType & ~ENTERPRISE_ID_BIT));
            putBE16(out + 2, f.fieldLen);
        }
        out += specLength(f);
    }
    return true;
}
