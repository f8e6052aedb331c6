#ifndef KELVO_TESTS_SUPPORT_IPFIXDECODERS_H
#define KELVO_TESTS_SUPPORT_IPFIXDECODERS_H

// Independent decoders of a captured stream: ipfixDump (with an element file
// that types our enterprise-2 elements) and tshark reading the stream as a
// raw IPFIX file. Both are judged the same way: every message decoded, and
// the only warnings are about sequence numbers (the export counts polls there,
// not records, so standard decoders always complain about them).

#include "support/IpfixStreamChecker.h"
#include "support/Subprocess.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct DecodeVerdict {
    bool ok = false;
    size_t messagesDecoded = 0;
    size_t sequenceWarnings = 0;
    std::vector<std::string> problems;
    ProgramResult run;
    // The problems, then the start of the tool's error output, for failure messages.
    std::string describe() const;
};

// The element file kept with the sources (tests/support/kelvo_ipfix_elements.xml).
std::string staticElementFile();
// Element ID -> name of every enterprise-2 element in an element file.
std::map<uint16_t, std::string> elementsInFile(const std::string& xmlPath);
// IPFIX abstract data type ("unsigned32", "string", ...) for a DataTypeID and width.
std::string ipfixTypeFor(uint16_t dataType, uint16_t length);
// Element-file XML for the metrics that metadata records describe, leaving
// out the elements in 'known' and keeping names apart from theirs.
std::string elementXml(const std::vector<MetadataRecord>& rows, const std::map<uint16_t, std::string>& known);

// Verdicts on a finished run; expectedMessages is the number of messages the
// tool must show (ipfixDump shows no header-only message, tshark shows all).
DecodeVerdict judgeIpfixDump(const ProgramResult& run, size_t expectedMessages);
DecodeVerdict judgeTshark(const ProgramResult& run, size_t expectedMessages);

// Write the stream to a fresh temporary directory and decode it.
// expectedMessages is the number of messages in the stream; with a value
// below 0 its whole messages are counted.
// ipfixDump gets the static element file plus one derived from the stream's
// metadata records for elements the static file does not list.
DecodeVerdict decodeWithIpfixDump(const std::string& stream, long expectedMessages = -1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
DecodeVerdict decodeWithTshark(const std::string& stream, long expectedMessages = -1,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Both outside decoders on one stream, ipfixDump's verdict first.
std::vector<DecodeVerdict> decodeWithBothDecoders(const std::string& stream);

// The argument vectors used for a stream file.
std::vector<std::string> ipfixDumpArgs(const std::string& streamFile, const std::vector<std::string>& elementFiles);
std::vector<std::string> tsharkArgs(const std::string& streamFile);

}  // namespace testsupport

#endif
