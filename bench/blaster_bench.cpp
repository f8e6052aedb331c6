// Blaster mode (metric blaster, blasterperiod 1, 10 and 100 microseconds) to a
// loopback sink that counts messages, beside a plain sender of messages of
// the same size (3220 bytes: 20 records of 160 bytes) with the same pause
// after each, in the same run. Prints messages per second of both and the
// ratio per period.
//
// With "long [seconds (120)]": blaster mode alone at blasterperiod 1 for
// that long, its messages per second every ten seconds, so that a rate
// that falls as the run goes on shows.
//
// With "stalled [seconds (30)] [rounds (2)]": blaster mode at blasterperiod
// 1 to the counting sink alone, then beside a second collector that accepts
// and never reads, for that long each, alternating, that many rounds: the
// sink's messages per second and the controller thread's CPU microseconds
// per message, after a first 5 s; then the medians of both and their ratio.
//
// Usage: blaster_bench [long [seconds] | stalled [seconds] [rounds]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/CfgFileParser.h"
#include "util/Configuration.h"
#include "util/LoggerBackend.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWindow(1500);
constexpr int kRounds = 3;
constexpr size_t kMessageLen = 3220;
constexpr int kPeriods[] = {1, 10, 100};

// Accepts any number of connections and counts the whole IPFIX messages of
// kMessageLen bytes that arrive on them (the template message is left out).
class Sink {
public:
    Sink() {
        listenFd = bench::listenOnLoopback(&port);
        reader = std::thread([this] { run(); });
    }
    ~Sink() {
        stopping = true;
        reader.join();
        close(listenFd);
    }
    uint64_t messages() const { return count.load(); }

    uint16_t port = 0;

private:
    struct Conn {
        int fd;
        std::string pending;
    };

    void run() {
        std::vector<Conn> conns;
        std::vector<char> buffer(1 << 20);
        while (!stopping) {
            std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
            for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) conns.push_back({accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC), {}});
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Conn& c = conns[i - 1];
                const ssize_t n = read(c.fd, buffer.data(), buffer.size());
                if (n <= 0) continue;
                c.pending.append(buffer.data(), static_cast<size_t>(n));
                size_t at = 0;
                while (c.pending.size() - at >= 4) {
                    const size_t length = (static_cast<unsigned char>(c.pending[at + 2]) << 8) |
                                          static_cast<unsigned char>(c.pending[at + 3]);
                    if (length < 16 || c.pending.size() - at < length) break;
                    if (length == kMessageLen) ++count;
                    at += length;
                }
                c.pending.erase(0, at);
            }
        }
        for (const Conn& c : conns) close(c.fd);
    }

    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> count{0};
    std::thread reader;
};

// The controller's pause: nanosleep, going on after interruptions.
void pause(int64_t micros) {
    timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Messages per second over one window, once the first message has arrived.
double measure(const Sink& sink) {
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    while (sink.messages() == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t first = sink.messages();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const uint64_t last = sink.messages();
    return static_cast<double>(last - first) / std::chrono::duration<double>(Clock::now() - start).count();
}

double plainSender(int periodMicros) {
    Sink sink;
    int fd = bench::connectToLoopback(sink.port);
    if (fd < 0) return 0;
    std::string message(kMessageLen, 'x');
    message[2] = static_cast<char>(kMessageLen >> 8);
    message[3] = static_cast<char>(kMessageLen & 0xff);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) break;
            pause(periodMicros);
        }
    });
    const double rate = measure(sink);
    stop = true;
    sender.join();
    close(fd);
    return rate;
}

// Starts blaster mode at that period against the sink (and a second
// collector on `otherPort` when not 0); false when it does not start.
bool startBlaster(const Sink& sink, int periodMicros, std::unique_ptr<Cfg::Configuration>& cfg,
                  uint16_t otherPort = 0) {
    Cfg::SensorDefaultConfig defaults;
    Cfg::ParamValStore values = defaults.get_KelvoSensorsConfig();
    values.erase(Cfg::COLLECTORS);
    std::string collectors = "collectors = { host = \"127.0.0.1\" port = \"" + std::to_string(sink.port) + "\" }";
    if (otherPort != 0)
        collectors += ", { host = \"127.0.0.1\" port = \"" + std::to_string(otherPort) + "\" }";
    std::istringstream text(collectors + "\nblaster = { blastertype = \"metric\" blasterperiod = " +
                            std::to_string(periodMicros) + " }\n");
    Cfg::CfgFileParser parser;
    if (!parser.parse(text, values, Cfg::SensorDefaultConfig::kelvoSensorsDefStore)) return false;
    cfg.reset(new Cfg::Configuration(Cfg::SensorDefaultConfig::kelvoSensorsDefStore, values));
    return SensorCtrl::startSensorCtrl(nullptr, cfg.get()) == 0;
}

double blasterMode(int periodMicros) {
    Sink sink;
    std::unique_ptr<Cfg::Configuration> cfg;
    if (!startBlaster(sink, periodMicros, cfg)) return 0;
    const double rate = measure(sink);
    SensorCtrl::terminateSensorCtrl(nullptr);
    return rate;
}

// Blaster mode at period 1 for `seconds`: messages per second every ten seconds.
void blasterOverTime(int seconds) {
    Sink sink;
    std::unique_ptr<Cfg::Configuration> cfg;
    if (!startBlaster(sink, 1, cfg)) return;
    const Clock::time_point start = Clock::now();
    uint64_t last = sink.messages();
    for (int at = 10; at <= seconds; at += 10) {
        std::this_thread::sleep_until(start + std::chrono::seconds(at));
        const uint64_t now = sink.messages();
        std::printf("blaster mode, %3d s: %.0f msg/s\n", at, static_cast<double>(now - last) / 10);
        std::fflush(stdout);
        last = now;
    }
    SensorCtrl::terminateSensorCtrl(nullptr);
}

// CPU seconds of this process's thread of that name, 0 when there is none.
double threadCpuSeconds(const std::string& name) {
    double seconds = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (const dirent* e = readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::ifstream(task + "/comm") >> comm;
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // Fields after the name: utime and stime are the 12th and 13th.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i) {
            if (i == 12) utime = std::stoull(field);
            if (i == 13) stime = std::stoull(field);
        }
        seconds += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(dir);
    return seconds;
}

// Blaster mode at period 1 for `seconds` after 5 s, beside a collector that
// never reads when `stalled`: the sink's messages a second and the
// controller's CPU microseconds a message.
struct StalledFigures {
    double rate = 0;              // messages a second to the healthy collector
    double microsPerMessage = 0;  // of the controller's CPU
};

StalledFigures blasterBesideStalled(int seconds, bool stalled) {
    StalledFigures figures;
    Sink sink;
    uint16_t stalledPort = 0;
    const int stalledFd = stalled ? bench::listenOnLoopback(&stalledPort) : -1;
    std::unique_ptr<Cfg::Configuration> cfg;
    if (stalled && stalledFd < 0) return figures;
    if (startBlaster(sink, 1, cfg, stalledPort)) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const uint64_t first = sink.messages();
        const double cpu = threadCpuSeconds(SensorCtrl::name);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double messages = static_cast<double>(sink.messages() - first);
        const double spent = threadCpuSeconds(SensorCtrl::name) - cpu;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("blaster mode, %s: %.0f msg/s to the healthy collector, controller %.1f us/msg (%.0f %% of a core)\n",
                    stalled ? "beside a stalled collector" : "one collector", messages / elapsed,
                    messages > 0 ? spent * 1e6 / messages : 0.0, 100 * spent / elapsed);
        std::fflush(stdout);
        figures = {messages / elapsed, messages > 0 ? spent * 1e6 / messages : 0.0};
        SensorCtrl::terminateSensorCtrl(nullptr);
    }
    if (stalledFd >= 0) close(stalledFd);
    return figures;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Rounds alternate the two senders, so that a busy machine weighs on both;
// the ratio is taken per round.
int main(int argc, char** argv) {
    // Warnings and errors of the daemon's parts go to standard error.
    LoggerBackend::createAndInitLogger(LogNameSpace::esWarning, "stderr", true);
    if (argc > 1 && std::string(argv[1]) == "long") {
        blasterOverTime(argc > 2 ? std::max(10, std::atoi(argv[2])) : 120);
        LoggerBackend::destroy();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "stalled") {
        const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
        std::vector<double> rate[2], micros[2];
        for (int round = 0; round < rounds; ++round)
            for (bool stalled : {false, true}) {
                const StalledFigures f = blasterBesideStalled(seconds, stalled);
                rate[stalled].push_back(f.rate);
                micros[stalled].push_back(f.microsPerMessage);
            }
        std::printf("median of %d rounds: one collector %.0f msg/s, %.1f us/msg; beside a stalled collector %.0f "
                    "msg/s, %.1f us/msg; rate %.2f, time %.2f of one collector's\n",
                    rounds, median(rate[0]), median(micros[0]), median(rate[1]), median(micros[1]),
                    median(rate[1]) / median(rate[0]), median(micros[1]) / median(micros[0]));
        LoggerBackend::destroy();
        return 0;
    }
    for (int period : kPeriods) {
        std::vector<double> plain, blaster, ratios;
        for (int round = 0; round < kRounds; ++round) {
            plain.push_back(plainSender(period));
            blaster.push_back(blasterMode(period));
            ratios.push_back(plain.back() > 0 ? blaster.back() / plain.back() : 0.0);
            std::printf("period %d us, round %d: plain sender %.0f msg/s, blaster mode %.0f msg/s, ratio %.2f\n",
                        period, round + 1, plain.back(), blaster.back(), ratios.back());
        }
        std::printf("period %d us, median: plain sender %.0f msg/s, blaster mode %.0f msg/s, ratio %.2f\n", period,
                    median(plain), median(blaster), median(ratios));
    }
    LoggerBackend::destroy();
    return 0;
}
