// Throughput of the IPFIX export (prepareIPFIXPacket and sendIPFIXPackets with
// one reply of 600 records of 300 bytes, over and over, each sent whole before
// the next) beside a plain sender
// of 65420-byte buffers, each to a loopback sink that reads with a 1 MiB
// buffer, in the same run. Prints MB/s of both and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ControllerRun.h"
#include "LoopbackSockets.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kRunTime(2);
constexpr int kRounds = 5;
constexpr uint32_t kRecords = 600;
constexpr uint32_t kRecordLen = 300;
constexpr size_t kPlainBuffer = 65420;  // a full data message of the export

// Accepts one connection and reads it to the end with a 1 MiB buffer.
class Sink {
public:
    Sink() {
        listenFd = bench::listenOnLoopback(&port, 1);
        reader = std::thread([this] { run(); });
    }
    ~Sink() {
        if (reader.joinable()) reader.join();
        close(listenFd);
    }
    // Waits until the sender closed and everything was read; the bytes read.
    uint64_t finish() {
        reader.join();
        return bytes.load();
    }
    Clock::time_point finishedAt() const { return endTime; }

    uint16_t port = 0;

private:
    void run() {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<char> buffer(1 << 20);
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<uint64_t>(n);
        endTime = Clock::now();
        close(fd);
    }

    int listenFd = -1;
    std::atomic<uint64_t> bytes{0};
    Clock::time_point endTime;
    std::thread reader;
};

double megabytesPerSecond(uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

double plainSender() {
    Sink sink;
    int fd = bench::connectToLoopback(sink.port);
    if (fd < 0) return 0;
    std::vector<char> buffer(kPlainBuffer, 'x');
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kRunTime)
        if (send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL) < 0) break;
    close(fd);
    uint64_t bytes = sink.finish();
    return megabytesPerSecond(bytes, sink.finishedAt() - start);
}

double ipfixExport(uint64_t* replies) {
    Sink sink;
    bench::DirectController direct({std::to_string(sink.port)});
    SensorCtrl* ctrl = direct.ctrl.get();
    FakeSensor* sensor = new FakeSensor(SensorID::TestSensor1, ctrltest::tableWithRecordLength(kRecordLen), {4});
    if (!ctrl->addSensor(sensor, nullptr)) return 0;
    std::vector<uint8_t> records = ctrltest::makeRecords(kRecords, kRecordLen);
    const dataSet_t set{kRecords, kRecordLen, records.data()};
    SensorCtrlBlock* block = ctrl->getSensorBlocks()[0];

    // The first reply also waits for the connection to come up.
    const Clock::time_point start = Clock::now();
    *replies = 0;
    while (Clock::now() - start < kRunTime) {
        ctrl->prepareIPFIXPacket(block, static_cast<uint32_t>(time(nullptr)), &set);
        // As the plain sender's blocking send: each reply is taken whole before the next.
        ctrl->awaitCollectorQueues(SensorCtrl::monotonicMicros() + 10000000);
        ++*replies;
    }
    direct.ctrl.reset();  // closes the connection
    uint64_t bytes = sink.finish();
    direct.printWarnings("export");
    return megabytesPerSecond(bytes, sink.finishedAt() - start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Rounds alternate the two senders, so that a busy machine weighs on both;
// the ratio is taken per round.
int main() {
    std::vector<double> plain;
    std::vector<double> exported;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        plain.push_back(plainSender());
        uint64_t replies = 0;
        exported.push_back(ipfixExport(&replies));
        ratios.push_back(plain.back() > 0 ? exported.back() / plain.back() : 0.0);
        std::printf("round %d: plain sender %.1f MB/s, IPFIX export %.1f MB/s (%llu replies), ratio %.2f\n", round + 1,
                    plain.back(), exported.back(), static_cast<unsigned long long>(replies), ratios.back());
    }
    std::printf("median: plain sender %.1f MB/s, IPFIX export %.1f MB/s, ratio %.2f\n", median(plain), median(exported),
                median(ratios));
    return 0;
}
