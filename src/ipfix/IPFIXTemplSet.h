#ifndef KELVO_IPFIX_IPFIXTEMPLSET_H
#define KELVO_IPFIX_IPFIXTEMPLSET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipfix/IPFIXMessage.h"
#include "ipfix/MetricsMetadata.h"

// One IPFIX template: its ID and its fields in host byte order.
class IPFIXTemplSet {
public:
    explicit IPFIXTemplSet(uint16_t id);
    // Builds a template from a template record in wire form. At most
    // `available` bytes starting at temp are read; fields that do not fit are
    // left out.
    IPFIXTemplSet(const IPFIX_Temp* temp, size_t available);

    // Every template of the process takes its ID from one counter, which
    // starts at 1000, in creation order.
    static uint16_t createNewTempalteID();
    // The ID the next createNewTempalteID returns.
    static uint16_t peekNextTemplateID() { return templIDCounter; }

    void addElementHostByteOrder(const FieldSpecifier* elem);
    // Appends a field given in wire byte order (8 bytes with the enterprise
    // bit, else the first 4 bytes are read).
    void addElementNetByteOrder(const FieldSpecifier* elem);

    uint16_t getTemplateID() const { return templateID; }
    size_t getNumElems() const { return fieldSpecs.size(); }
    // Raise std::out_of_range for an index outside the list.
    uint16_t getFieldID(size_t idx) const { return fieldSpecs.at(idx).fieldType; }
    uint16_t getFieldLen(size_t idx) const { return fieldSpecs.at(idx).fieldLen; }
    uint32_t getEnterpriseID(size_t idx) const { return fieldSpecs.at(idx).enterprise_id; }
    // Null when idx is out of range.
    const FieldSpecifier* getElement(size_t idx) const;

    // Record length: the sum of the field lengths.
    size_t getDataSetMemorySize() const;
    // Bytes of the template record without set header.
    size_t getTemplateMemorySize() const;
    // Writes the template record in wire form; false (nothing written) when
    // dest is null or max is below getTemplateMemorySize().
    bool copyTemplateSetNetByteOrder(void* dest, size_t max) const;

private:
    static uint16_t templIDCounter;

    uint16_t templateID;
    std::vector<FieldSpecifier> fieldSpecs;
};

#endif
