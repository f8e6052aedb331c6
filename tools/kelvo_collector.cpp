// A small IPFIX collector for trying quorind out: listens on a loopback
// port, decodes what the daemon sends and prints one line per message and
// per record. Usage: kelvo_collector [port]   (default 4739)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/IpfixStreamChecker.h"

using testsupport::beU16;
using testsupport::beU32;
using testsupport::beU64;
using testsupport::nulPaddedString;

namespace {

// Metadata template elements: name, element id, type, length, semantic.
constexpr uint16_t META_NAME = 102;
constexpr uint16_t DT_UINT_32 = 3, DT_UINT_64 = 4, DT_FPCENTI_32 = 15, DT_FPMICRO_64 = 16, DT_STRING = 30;

struct Field {
    uint16_t id;
    uint16_t length;
};

struct Metric {
    std::string name;
    uint16_t type = 0;
};

// What one connection has taught us: templates and metric descriptions.
struct Peer {
    // Becomes -1 once the socket is closed, which tells main to drop this peer at the end of the
    // round. No destructor closes it, so each exit path must.
    int fd;
    std::string address;
    // Bytes received but not yet decoded. TCP keeps no message boundaries, so this may end in the
    // middle of a message.
    std::string pending;
    std::map<uint16_t, std::vector<Field>> templates;
    std::map<uint16_t, Metric> metrics;  // by element id
};

std::string valueText(const std::string& raw, const Metric& m) {
    char buf[64];
    switch (m.type) {
    case DT_STRING: return "\"" + nulPaddedString(raw) + "\"";
    case DT_UINT_32: snprintf(buf, sizeof buf, "%" PRIu32, beU32(raw)); return buf;
    case DT_UINT_64: snprintf(buf, sizeof buf, "%" PRIu64, beU64(raw)); return buf;
    // Fixed point with two decimals: a raw 12345 prints as 123.45.
    case DT_FPCENTI_32: snprintf(buf, sizeof buf, "%.2f", beU32(raw) / 100.0); return buf;
    // Counts millionths, so a raw 1500000 prints as 1.500000.
    case DT_FPMICRO_64: snprintf(buf, sizeof buf, "%.6f", static_cast<double>(beU64(raw)) / 1e6); return buf;
    default: return "<" + std::to_string(raw.size()) + " bytes>";
    }
}

// Walks the template records after the 4-byte set header. Fewer than 4 leftover bytes are taken as
// padding.
void readTemplateSet(Peer& peer, const std::string& set) {
    size_t pos = 4;
    while (pos + 4 <= set.size()) {
        uint16_t id = beU16(set, pos), count = beU16(set, pos + 2);
        pos += 4;
        std::vector<Field> fields;
        for (uint16_t i = 0; i < count && pos + 4 <= set.size(); ++i) {
            uint16_t element = beU16(set, pos), length = beU16(set, pos + 2);
            // The top bit marks an enterprise-specific element, which carries a 4-byte enterprise
            // number after its length. The number is skipped and the bit masked off, so 0x8066 is
            // stored as 102 and can match META_NAME.
            pos += (element & 0x8000) ? 8 : 4;
            fields.push_back({static_cast<uint16_t>(element & 0x7fff), length});
        }
        // A repeated id replaces the earlier template. A count of 0 stores an empty field list,
        // whose data sets readDataSet then ignores.
        peer.templates[id] = fields;
    }
}

// Decodes a set by the template whose id equals the set id. Without that template the record
// layout is unknown and the set is dropped, so templates have to arrive first.
void readDataSet(Peer& peer, const std::string& set, uint32_t exportTime) {
    auto t = peer.templates.find(beU16(set, 0));
    if (t == peer.templates.end()) return;
    size_t recordLength = 0;
    for (const Field& f : t->second) recordLength += f.length;
    // A zero length would keep the loop below from ever advancing.
    if (recordLength == 0) return;
    const bool metadata = !t->second.empty() && t->second[0].id == META_NAME;
    // Stops when no whole record is left. With 44-byte records, a 94-byte set gives records at 4
    // and 48, and the last 2 bytes are ignored.
    for (size_t pos = 4; pos + recordLength <= set.size(); pos += recordLength) {
        std::string record = set.substr(pos, recordLength);
        if (metadata) {
            Metric m{nulPaddedString(record.substr(0, 40)), beU16(record, 42)};
            // Later data records find their names and types here; a repeated description
            // overwrites the old one.
            peer.metrics[beU16(record, 40)] = m;
            continue;
        }
        char when[32];
        time_t secs = exportTime;
        strftime(when, sizeof when, "%H:%M:%S", localtime(&secs));
        std::string line = std::string(when) + " " + peer.address + ":";
        size_t offset = 0;
        for (const Field& f : t->second) {
            auto m = peer.metrics.find(f.id);
            if (m != peer.metrics.end() && m->second.name != "metric_key")
                line += " " + m->second.name + "=" + valueText(record.substr(offset, f.length), m->second);
            // Must advance for unprinted fields too, or the following values would be cut from the
            // wrong place.
            offset += f.length;
        }
        printf("%s\n", line.c_str());
    }
}

// Handles every whole message at the start of peer.pending.
void readMessages(Peer& peer) {
    while (peer.pending.size() >= 16) {
        uint16_t length = beU16(peer.pending, 2);
        if (beU16(peer.pending, 0) != 10 || length < 16) {
            printf("%s: not an IPFIX stream, closing\n", peer.address.c_str());
            peer.pending.clear();
            close(peer.fd);
            peer.fd = -1;
            return;
        }
        // The rest of the message is still on its way; the bytes stay in pending until the next
        // read.
        if (peer.pending.size() < length) return;
        const uint32_t exportTime = beU32(peer.pending, 4);
        for (size_t pos = 16; pos + 4 <= length;) {
            uint16_t setId = beU16(peer.pending, pos), setLength = beU16(peer.pending, pos + 2);
            // A set length of 0 would loop here forever. Breaking out gives up only the rest of
            // this message, which is still erased below.
            if (setLength < 4 || pos + setLength > length) break;
            std::string set = peer.pending.substr(pos, setLength);
            if (setId == 2) readTemplateSet(peer, set);
            else if (setId >= 256) readDataSet(peer, set, exportTime);
            pos += setLength;
        }
        peer.pending.erase(0, length);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line also into a pipe: run-demo.sh reads the output through one.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int port = argc > 1 ? atoi(argv[1]) : 4739;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0) {
        perror("kelvo_collector: cannot listen");
        return 1;
    }
    printf("kelvo_collector: listening on 127.0.0.1:%d\n", port);
    std::vector<Peer> peers;
    char buf[65536];
    for (;;) {
        // Rebuilt each round so that fds[0] is the listener and fds[i] belongs to peers[i - 1].
        std::vector<pollfd> fds = {{listener, POLLIN, 0}};
        for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::string address = inet_ntoa(from.sin_addr) + std::string(":") + std::to_string(ntohs(from.sin_port));
                printf("connection from %s\n", address.c_str());
                // Appended after fds was built, so the new peer is first polled in the next round
                // and the existing indices still match.
                peers.push_back({fd, address, "", {}, {}});
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Peer& peer = peers[i - 1];
            ssize_t n = read(peer.fd, buf, sizeof buf);
            // Hang-ups and socket errors also set revents and end up here through read.
            if (n <= 0) {
                printf("%s closed the connection\n", peer.address.c_str());
                close(peer.fd);
                peer.fd = -1;
                continue;
            }
            peer.pending.append(buf, static_cast<size_t>(n));
            readMessages(peer);
        }
        // Closed peers are removed only now, because erasing them inside the loop would shift the
        // pairing of fds and peers.
        std::vector<Peer> open;
        for (Peer& p : peers)
            if (p.fd >= 0) open.push_back(std::move(p));
        peers.swap(open);
    }
}
