// A stand-in proxy that misbehaves on purpose, for the proxy clients' tests.
// It speaks the command-proxy, generic, Ceph or counter protocol on its
// standard input and output, and every reply names the request it answers,
// the request's number in this process and the process id, so that a test can
// tell a reply of its own from another request's. Each request read is
// appended to the state file as "<pid> <number> <request>" before it is
// answered.
//
// Its settings come from the file <argv[0]>.conf, one "key value" a line
// (the clients start their proxies without arguments):
//   protocol   command | generic | ceph | counter
//   misbehave  none | embedded | tail | late | lateexit | cap | flood |
//              blankafter | spaceafter | copyafter | recordbefore | eventinside
//   state      the state file
//   cap        bytes of the oversized reply of "cap" (default 1 MiB)
//   every      a request: the misbehaviour hits every request equal to it,
//              not the second request of each process
//   nth        n: the misbehaviour hits every request whose number in its
//              process is a multiple of n, not the second
//   latepause  milliseconds between the reply and the late copy of "late" and "lateexit" (default 60)
//   enddelay   milliseconds between the late copy of "lateexit" and its end (default 0)
//   staleat    milliseconds into a "staleslow" exchange at which the stale copy comes (default 50)
//   slowat     milliseconds into a "staleslow" exchange at which its reply comes (default 200)
//   samecopy   1: the stale copy of "staleslow" is of the last reply to the same
//              request (as a service repeats a reply), not of the reply before
// The misbehaviour hits the second request of each process:
//   embedded      a terminator line inside the reply, the rest and a terminator in the same write
//   tail          the reply up to a terminator inside it, the rest a pause later
//   late          the whole reply, and a copy of it a pause later
//   lateexit      the whole reply, a copy of it a pause later, then the end of its output and process
//   staleslow     a slow answer: a copy of the reply before comes staleat ms into it, the reply itself at slowat ms
//   cap           one reply of more than cap bytes
//   flood         reply lines without end (until the client stops reading)
//   blankafter    the reply and an empty line after its terminator, in one write
//   spaceafter    the reply and a line of one blank after its terminator, in one write
//   copyafter     the reply and a copy of its last part after its terminator, in one write
//   recordbefore  a part of the reply before its opening, then the reply
//   eventinside   the counter tool's event line in the middle of the reply
// Whatever comes "a pause later" goes out together with the reply to a
// request that arrived meanwhile, in one write, as a proxy that was busy
// answers a waiting request at once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kPause{60};
constexpr std::chrono::milliseconds kStaleAt{50};
constexpr std::chrono::milliseconds kSlowAnswer{200};
constexpr std::size_t kFloodMax = 256u << 20;

std::map<std::string, std::string> readConf(const std::string& path) {
    std::map<std::string, std::string> conf;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key && std::getline(in >> std::ws, value)) conf[key] = value;
    return conf;
}

bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Request lines from standard input.
class Requests {
public:
    // The next line; false at the end of input.
    bool next(std::string& line) {
        for (;;) {
            if (takeLine(line)) return true;
            if (!readMore()) return false;
        }
    }
    // A whole line already waiting, without blocking.
    bool waiting(std::string& line) {
        struct pollfd p = {0, POLLIN, 0};
        if (!hasLine() && poll(&p, 1, 0) > 0) readMore();
        return takeLine(line);
    }

private:
    bool hasLine() const { return buffer.find('\n') != std::string::npos; }
    bool takeLine(std::string& line) {
        const std::size_t feed = buffer.find('\n');
        if (feed == std::string::npos) return false;
        line = buffer.substr(0, feed);
        buffer.erase(0, feed + 1);
        return true;
    }
    bool readMore() {
        char chunk[4096];
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    std::string buffer;
};

// How one protocol frames a reply: the opening, one part, the terminator.
struct Framing {
    std::string protocol;

    std::string greeting() const { return protocol == "counter" ? "_event_ hello\n" : ""; }
    std::string begin(const std::string& request) const {
        if (protocol == "generic") return "_response_ begin\n";
        if (protocol == "counter") return "_response_ begin kavstat " + words(request, " ") + "\n";
        return "";
    }
    std::string part(const std::string& request, int seq, int index) const {
        const std::string pid = std::to_string(getpid());
        const std::string n = std::to_string(seq), k = std::to_string(index);
        if (protocol == "generic") return "_key_ req:" + request + " seq:" + n + " pid:" + pid + " part:" + k + "\n";
        if (protocol == "ceph")
            return "cluster_name:hostile,pool_name:" + request + ",seq:" + n + ",pid:" + pid + ",part:" + k + "\n";
        if (protocol == "counter")
            return "_kavstat::hostile _rc_ 0 _req_ " + words(request, "_") + " _seq_ " + n + " _pid_ " + pid +
                   " _part_ " + k + "\n";
        return "req=" + request + " seq=" + n + " pid=" + pid + " part=" + k + "\n";
    }
    std::string end() const {
        if (protocol == "generic" || protocol == "counter") return "_response_ end\n";
        if (protocol == "ceph") return ".\n";
        return "_response_ kavDFEnd\n";
    }
    // After a reply: the counter tool's events are harmless and come at any time.
    std::string after() const { return protocol == "counter" ? "_event_ tick\n" : ""; }

    // The query's words after "kavstat", joined by separator.
    static std::string words(const std::string& request, const std::string& separator) {
        std::istringstream in(request);
        std::string word, joined;
        in >> word;
        while (in >> word) joined += (joined.empty() ? "" : separator) + word;
        return joined;
    }
};

class HostileProxy {
public:
    HostileProxy(std::map<std::string, std::string> conf)
        : framing{conf["protocol"]},
          misbehave(conf["misbehave"]),
          state(conf["state"], std::ios::app),
          cap(conf.count("cap") ? std::stoul(conf["cap"]) : 1u << 20),
          every(conf["every"]),
          nth(conf.count("nth") ? std::stoi(conf["nth"]) : 0),
          latePause(conf.count("latepause") ? std::chrono::milliseconds(std::stoi(conf["latepause"])) : kPause),
          endDelay(conf.count("enddelay") ? std::stoi(conf["enddelay"]) : 0),
          staleAt(conf.count("staleat") ? std::stoi(conf["staleat"]) : kStaleAt.count()),
          slowAt(conf.count("slowat") ? std::stoi(conf["slowat"]) : kSlowAnswer.count()),
          sameCopy(conf["samecopy"] == "1") {}

    int serve() {
        if (!writeAll(framing.greeting())) return 1;
        std::string request;
        while (requests.next(request)) {
            const int seq = note(request);
            const bool hit = !every.empty() ? request == every : nth > 0 ? seq % nth == 0 : seq == 2;
            if (hit && misbehave == "lateexit") {
                // Its last act: the reply, a copy of it a pause later, then the
                // end of its output after enddelay (the process's own exit may
                // take long, as under a leak checker).
                const bool written =
                    writeAll(reply(request, seq, 2)) && later(reply(request, seq, 2), false, latePause);
                std::this_thread::sleep_for(endDelay);
                close(1);
                close(2);
                return written ? 0 : 1;
            }
            if (hit && misbehave != "none") {
                if (!misbehaveOn(request, seq)) return 1;
            } else if (!writeAll(reply(request, seq, 2) + framing.after())) {
                return 1;
            }
            previous = reply(request, seq, 2);
            lastReplyTo[request] = previous;
        }
        return 0;
    }

private:
    int note(const std::string& request) {
        state << getpid() << ' ' << ++count << ' ' << request << std::endl;
        return count;
    }
    std::string reply(const std::string& request, int seq, int parts) const {
        std::string text = framing.begin(request);
        for (int k = 1; k <= parts; ++k) text += framing.part(request, seq, k);
        return text + framing.end();
    }
    // bytes after a pause, with the reply to a request that came meanwhile
    // when answerWaiting.
    bool later(const std::string& bytes, bool answerWaiting = true, std::chrono::milliseconds pause = kPause) {
        std::this_thread::sleep_for(pause);
        std::string next, out = bytes;
        if (answerWaiting && requests.waiting(next)) {
            const int seq = note(next);
            out += reply(next, seq, 2) + framing.after();
        }
        return writeAll(out);
    }
    bool misbehaveOn(const std::string& request, int seq) {
        const std::string head = framing.begin(request) + framing.part(request, seq, 1) + framing.end();
        const std::string rest = framing.part(request, seq, 2) + framing.end();
        if (misbehave == "embedded") return writeAll(head + rest);
        if (misbehave == "tail") return writeAll(head) && later(rest);
        if (misbehave == "late") return writeAll(reply(request, seq, 2)) && later(reply(request, seq, 2), true, latePause);
        if (misbehave == "blankafter") return writeAll(reply(request, seq, 2) + "\n");
        if (misbehave == "spaceafter") return writeAll(reply(request, seq, 2) + " \n");
        if (misbehave == "copyafter") return writeAll(reply(request, seq, 2) + framing.part(request, seq, 2));
        if (misbehave == "recordbefore") return writeAll(framing.part(request, seq, 1) + reply(request, seq, 2));
        if (misbehave == "staleslow") {
            const std::string stale = sameCopy && lastReplyTo.count(request) ? lastReplyTo[request] : previous;
            std::this_thread::sleep_for(staleAt);
            if (!writeAll(stale)) return false;
            std::this_thread::sleep_for(std::max(slowAt - staleAt, std::chrono::milliseconds(0)));
            return writeAll(reply(request, seq, 2));
        }
        if (misbehave == "eventinside")
            return writeAll(framing.begin(request) + framing.part(request, seq, 1) + "_event_ tick\n" +
                            framing.part(request, seq, 2) + framing.end());
        std::string text = framing.begin(request);
        int k = 0;
        if (misbehave == "cap") {
            while (text.size() <= cap) text += framing.part(request, seq, ++k);
            return writeAll(text + framing.end());
        }
        // flood: until the client stops reading, within a bound.
        for (std::size_t sent = 0; sent < kFloodMax; sent += text.size()) {
            while (text.size() < 65536) text += framing.part(request, seq, ++k);
            if (!writeAll(text)) return false;
            text.clear();
        }
        return true;
    }

    const Framing framing;
    const std::string misbehave;
    std::ofstream state;
    const std::size_t cap;
    const std::string every;
    const int nth;
    const std::chrono::milliseconds latePause;
    const std::chrono::milliseconds endDelay;
    const std::chrono::milliseconds staleAt;
    const std::chrono::milliseconds slowAt;
    const bool sameCopy;
    Requests requests;
    std::string previous;  // the last reply written
    std::map<std::string, std::string> lastReplyTo;
    int count = 0;
};

}  // namespace

int main(int, char** argv) {
    HostileProxy proxy(readConf(std::string(argv[0]) + ".conf"));
    return proxy.serve();
}
