/*
 * Feeds an IPFIX stream to two external decoders, ipfixDump and tshark, and turns each tool's exit
 * state, output and error text into a DecodeVerdict. The decoding functions write the stream to a
 * temporary directory, run the tool and hand the result to a judge, which compares the messages
 * decoded with the number expected. For ipfixDump, element definitions are first built from the
 * stream's own metadata records, to fill in what the static element file lacks. A judge sets ok
 * only when the list of problems stays empty; sequence-number warnings are counted apart and do
 * not enter that list.
 */
#include "support/IpfixDecoders.h"

#include "support/IpfixWire.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/TextSearch.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#ifndef KELVO_SOURCE_DIR
#error "KELVO_SOURCE_DIR must name the source tree"
#endif

namespace testsupport {

namespace {

// Expert-info group of tshark's sequence-number warnings.
constexpr const char* kTsharkSequenceGroup = "33554432";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Keeps empty parts, so n separators give n + 1 parts. judgeTshark relies on this, as it finds its
// columns by position.
std::vector<std::string> splitOn(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool isBlank(const std::string& s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Text between <tag> and </tag> inside [from, to); empty when absent.
std::string tagText(const std::string& xml, const std::string& tag, size_t from, size_t to) {
    std::string open = "<" + tag + ">";
    // Matches the bare tag only, so an element written with attributes counts as absent.
    size_t a = xml.find(open, from);
    if (a == std::string::npos || a >= to) return "";
    a += open.size();
    size_t b = xml.find("</" + tag + ">", a);
    if (b == std::string::npos || b > to) return "";
    return xml.substr(a, b - a);
}

// Element names may only use letters, digits and '_'; the rest becomes '_'.
std::string elementName(const std::string& metricName, uint16_t id) {
    std::string out;
    for (char c : metricName) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // A leading digit gets the prefix, so "5min.load" ends as "kelvo_5min_load". An empty name
    // becomes the prefix alone, which the next line replaces with a name made from the id.
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "kelvo_" + out;
    return out == "kelvo_" ? "kelvo_element_" + std::to_string(id) : out;
}

const char* semanticName(uint16_t semantic) {
    switch (semantic) {
    case kSemQuantity: return "quantity";
    case kSemTotalCounter: return "totalCounter";
    case kSemDeltaCounter: return "deltaCounter";
    case kSemIdentifier: return "identifier";
    default: return nullptr;
    }
}

// A negative expectedMessages means the caller gives no number, and the messages are counted from
// the stream itself.
size_t expectedCount(const std::string& stream, long expectedMessages) {
    return expectedMessages >= 0 ? static_cast<size_t>(expectedMessages) : countIpfixMessages(stream);
}

// Whole messages that are a header alone (a virtual sensor without records).
size_t headerOnlyMessages(const std::string& stream) {
    size_t n = 0;
    size_t pos = 0;
    while (stream.size() - pos >= kIpfixHeaderLen) {
        size_t len = beU16(stream, pos + 2);
        // The length field covers the header too, so a smaller value is malformed, and a zero
        // would keep pos in place for ever. A message cut off at the end also stops the walk,
        // which keeps pos within the stream and the subtractions from wrapping.
        if (len < kIpfixHeaderLen || stream.size() - pos < len) break;
        n += len == kIpfixHeaderLen ? 1 : 0;
        pos += len;
    }
    return n;
}

DecodeVerdict notRun(const std::string& why) {
    DecodeVerdict v;
    v.problems.push_back(why);
    return v;
}

// Common checks of a tool run; false when there is nothing more to judge.
bool judgeRun(DecodeVerdict& v, const char* tool) {
    if (!v.run.started) {
        v.problems.push_back(std::string(tool) + " did not start: " + v.run.err);
        return false;
    }
    // A timeout or a bad exit code is noted, yet the output is still judged, so the verdict also
    // shows how far the tool got.
    if (v.run.timedOut) v.problems.push_back(std::string(tool) + " timed out");
    if (v.run.exitCode != 0) v.problems.push_back(std::string(tool) + " exited with " + std::to_string(v.run.exitCode));
    return true;
}

}  // namespace

std::string DecodeVerdict::describe() const {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    out += run.err.substr(0, 4000);
    return out;
}

std::string staticElementFile() { return std::string(KELVO_SOURCE_DIR) + "/tests/support/kelvo_ipfix_elements.xml"; }

std::map<uint16_t, std::string> elementsInFile(const std::string& xmlPath) {
    std::map<uint16_t, std::string> out;
    std::string xml;
    if (!readFile(xmlPath, xml)) return out;
    for (size_t at = xml.find("<record>"); at != std::string::npos; at = xml.find("<record>", at + 1)) {
        size_t end = xml.find("</record>", at);
        if (end == std::string::npos) break;
        std::string id = tagText(xml, "elementId", at, end);
        std::string enterprise = tagText(xml, "cert:enterpriseId", at, end);
        // Takes only elements of enterprise 2 with a plain decimal id; other records in the file
        // are passed over.
        if (enterprise != "2" || id.empty() || id.find_first_not_of("0123456789") != std::string::npos ||
            id.size() > 5)
            continue;
        unsigned long num = std::stoul(id);   // digits only, at most 5: cannot throw
        // Five digits reach 99999, so the range is checked before the cast: 65537 would otherwise
        // be stored as element 1. The top bit of an IPFIX element id is the enterprise flag, which
        // leaves 15 bits for the number.
        if (num <= 0x7FFF) out[static_cast<uint16_t>(num)] = tagText(xml, "name", at, end);
    }
    return out;
}

std::string ipfixTypeFor(uint16_t dataType, uint16_t length) {
    switch (dataType) {
    case kDtUint8: return "unsigned8";
    case kDtUint16: return "unsigned16";
    case kDtUint32: case kDtFpCenti32: return "unsigned32";
    case kDtUint64: case kDtFpMicro64: return "unsigned64";
    case kDtInt8: return "signed8";
    case kDtInt16: return "signed16";
    case kDtInt32: return "signed32";
    case kDtInt64: return "signed64";
    case kDtFloat32: return "float32";
    case kDtFloat64: return "float64";
    case kDtString: return "string";
    case kDtPerMil:
        // This type has no fixed width, so the length from the metadata row picks the unsigned
        // type; a length of 3, say, falls back to octetArray.
        switch (length) {
        case 1: return "unsigned8";
        case 2: return "unsigned16";
        case 4: return "unsigned32";
        case 8: return "unsigned64";
        default: return "octetArray";
        }
    default: return "octetArray";   // keys, reports, wide floats, unknown types
    }
}

// Builds a registry of the elements in rows whose ids are not in known. When an id occurs more
// than once, its first row wins, so the order of rows matters.
std::string elementXml(const std::vector<MetadataRecord>& rows, const std::map<uint16_t, std::string>& known) {
    // Starts with the names already known, so that a derived element cannot take the name of one
    // in the static file.
    std::set<std::string> names;
    for (const auto& k : known) names.insert(k.second);
    std::set<uint16_t> done;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<registry id=\"kelvo-derived\" xmlns=\"http://www.iana.org/assignments\" "
        "xmlns:cert=\"http://www.cert.org/ipfix\">\n"
        "  <registry id=\"kelvo-derived-elements\">\n";
    for (const MetadataRecord& r : rows) {
        if (known.count(r.id) || r.id > 0x7FFF || !done.insert(r.id).second) continue;
        std::string name = elementName(r.name, r.id);
        // Different metric names can become equal once cleaned: "cpu.load" with id 12 and
        // "cpu-load" with id 15 both give cpu_load, and the second is written as cpu_load_e15.
        if (!names.insert(name).second) {
            name += "_e" + std::to_string(r.id);
            names.insert(name);
        }
        std::string type = ipfixTypeFor(r.type, r.length);
        // Strings and octet arrays carry no semantics, whatever the row says. A null here leaves
        // the dataTypeSemantics element out.
        const char* semantic = type == "string" || type == "octetArray" ? nullptr : semanticName(r.semantic);
        out += "    <record>\n      <name>" + name + "</name>\n      <dataType>" + type + "</dataType>\n";
        if (semantic) out += std::string("      <dataTypeSemantics>") + semantic + "</dataTypeSemantics>\n";
        out += "      <cert:enterpriseId>2</cert:enterpriseId>\n      <elementId>" + std::to_string(r.id) +
               "</elementId>\n    </record>\n";
    }
    out += "  </registry>\n</registry>\n";
    return out;
}

std::vector<std::string> ipfixDumpArgs(const std::string& streamFile, const std::vector<std::string>& elementFiles) {
    std::vector<std::string> args{"ipfixDump", "--in", streamFile};
    // Later files replace earlier definitions of the same element.
    for (const std::string& f : elementFiles) {
        args.push_back("--element-file");
        args.push_back(f);
    }
    return args;
}

// The order of the -e options is the column order judgeTshark reads by index, and the tab and
// comma set here are the separators it splits on. Change them together.
std::vector<std::string> tsharkArgs(const std::string& streamFile) {
    // One line per message: frame, IPFIX length (empty when not decoded as
    // IPFIX), expert groups and expert texts.
    return {"tshark", "-r", streamFile, "-n", "-o", "cflow.max_template_fields:1200", "-T", "fields",
            "-E", "header=n", "-E", "separator=/t", "-E", "aggregator=,", "-e", "frame.number", "-e", "cflow.len",
            "-e", "_ws.expert.group", "-e", "_ws.expert.message"};
}

DecodeVerdict judgeIpfixDump(const ProgramResult& run, size_t expectedMessages) {
    DecodeVerdict v;
    v.run = run;
    if (!judgeRun(v, "ipfixDump")) return v;
    v.messagesDecoded = countOf(run.out, "--- Message Header ---");
    // The text before the number and the space after it pin the whole number, so an expected 3
    // matches neither 13 nor 30.
    std::string stats = "*** File Stats: " + std::to_string(expectedMessages) + " Messages";
    // Two signs must agree, the headers printed and the tool's own closing count; a run that stops
    // before its statistics fails even if enough headers came out.
    if (v.messagesDecoded != expectedMessages || run.out.find(stats) == std::string::npos)
        v.problems.push_back("ipfixDump decoded " + std::to_string(v.messagesDecoded) + " of " +
                             std::to_string(expectedMessages) + " messages");
    for (const std::string& line : splitLines(run.err)) {
        if (isBlank(line)) continue;
        // Sequence gaps are only counted, leaving it to the caller to decide whether they matter.
        // Any other line on the error output makes the verdict fail.
        if (line.find("out of sequence") != std::string::npos)
            ++v.sequenceWarnings;
        else
            v.problems.push_back("ipfixDump: " + line);
    }
    v.ok = v.problems.empty();
    return v;
}

DecodeVerdict judgeTshark(const ProgramResult& run, size_t expectedMessages) {
    DecodeVerdict v;
    v.run = run;
    if (!judgeRun(v, "tshark")) return v;
    for (const std::string& line : splitLines(run.err)) {
        // tshark always remarks on running as root.
        if (isBlank(line) || line.find("Running as user") != std::string::npos) continue;
        v.problems.push_back("tshark: " + line);
    }
    for (const std::string& line : splitLines(run.out)) {
        if (isBlank(line)) continue;
        std::vector<std::string> cols = splitOn(line, '\t');
        // Pads a short line with empty columns, so the indexes up to 3 below stay valid.
        cols.resize(4);
        // Such a frame is not counted as decoded, so it normally shows up a second time as a
        // mismatch in the total.
        if (cols[1].empty()) {
            v.problems.push_back("tshark frame " + cols[0] + " not decoded as IPFIX");
            continue;
        }
        ++v.messagesDecoded;
        if (cols[2].empty()) continue;
        bool onlySequence = true;
        // A frame may carry several groups, and each sequence group adds one warning. With one
        // sequence group and one other, the frame adds a warning and also a problem.
        for (const std::string& group : splitOn(cols[2], ',')) {
            if (group == kTsharkSequenceGroup)
                ++v.sequenceWarnings;
            else
                onlySequence = false;
        }
        if (!onlySequence) v.problems.push_back("tshark frame " + cols[0] + ": " + cols[3]);
    }
    if (v.messagesDecoded != expectedMessages)
        v.problems.push_back("tshark decoded " + std::to_string(v.messagesDecoded) + " of " +
                             std::to_string(expectedMessages) + " messages");
    v.ok = v.problems.empty();
    return v;
}

DecodeVerdict decodeWithIpfixDump(const std::string& stream, long expectedMessages,
                                  std::chrono::milliseconds timeout) {
    TempDir dir("kelvo-ipfixdump");
    if (!dir.write("stream.ipfix", stream)) return notRun("cannot write the stream file");
    // Metadata records describe every metric of the stream; elements the
    // static file lacks (sensors added later, generic sensors) come from them.
    IpfixStreamChecker::Options lenient;
    lenient.allowPartialTail = true;
    lenient.requireMetadata = false;
    // The checker serves here to collect metadata rows; nothing else of its result enters the
    // verdict, which rests on ipfixDump alone.
    IpfixStreamChecker checker(lenient);
    IpfixConnection conn = checker.check(stream);
    std::vector<MetadataRecord> rows;
    for (const auto& entry : conn.metadata) rows.insert(rows.end(), entry.second.begin(), entry.second.end());
    std::string staticFile = staticElementFile();
    if (!dir.write("derived.xml", elementXml(rows, elementsInFile(staticFile))))
        return notRun("cannot write the element file");
    ProgramResult run =
        runProgram(ipfixDumpArgs(dir.file("stream.ipfix"), {dir.file("derived.xml"), staticFile}), timeout);
    // ipfixDump shows no message without sets, so header-only ones are not expected from it.
    size_t expected = expectedCount(stream, expectedMessages);
    // The smaller of the two is taken so that the unsigned subtraction below cannot wrap. With 5
    // messages expected and 2 of them header-only, ipfixDump must show 3; with 1 expected and 2
    // header-only, the result is 0.
    size_t headerOnly = std::min(expected, headerOnlyMessages(stream));
    return judgeIpfixDump(run, expected - headerOnly);
}

DecodeVerdict decodeWithTshark(const std::string& stream, long expectedMessages, std::chrono::milliseconds timeout) {
    TempDir dir("kelvo-tshark");
    if (!dir.write("stream.ipfix", stream)) return notRun("cannot write the stream file");
    ProgramResult run = runProgram(tsharkArgs(dir.file("stream.ipfix")), timeout);
    // Unlike the ipfixDump path, header-only messages stay in the expected count, so tshark has to
    // show them too.
    return judgeTshark(run, expectedCount(stream, expectedMessages));
}

// The ipfixDump verdict comes first and the tshark verdict second. Both tools are run even when
// the first one finds problems.
std::vector<DecodeVerdict> decodeWithBothDecoders(const std::string& stream) {
    return {decodeWithIpfixDump(stream), decodeWithTshark(stream)};
}

}  // namespace testsupport
