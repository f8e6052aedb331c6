// The export's own cost per sample: a controller driven directly (no sensor
// threads) exports the small samples of many sensors at a fixed rate to one
// collector on loopback that reads as fast as it can, as the loop does (a
// pass when samples are due, a millisecond apart at the least), for a while. Prints
// the CPU time of the exporting thread per sample and per second for every
// ten seconds of the run, so that a cost that grows with what the last
// minute held shows; in user space and in the kernel (the sends) apart.
//
// Usage: collector_cost_bench [seconds (90)] [sensors (85)] [samples a second (1000)] [records a sample (20)]
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ControllerRun.h"
#include "LoopbackSockets.h"

namespace {

constexpr uint32_t kRecordLen = 150;
constexpr int64_t kSliceMicros = 10000000;

// Accepts connections and reads everything they bring.
class Sink {
public:
    Sink() {
        listenFd = bench::listenOnLoopback(&port);
        reader = std::thread([this] {
            std::vector<int> fds;
            std::vector<char> buffer(1 << 20);
            while (!stopping) {
                std::vector<pollfd> polled{{listenFd, POLLIN, 0}};
                for (int fd : fds) polled.push_back({fd, POLLIN, 0});
                if (poll(polled.data(), polled.size(), 50) <= 0) continue;
                if (polled[0].revents & POLLIN) fds.push_back(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
                for (size_t i = 1; i < polled.size(); ++i)
                    if (polled[i].revents != 0)
                        bytes += static_cast<uint64_t>(
                            std::max<ssize_t>(0, read(polled[i].fd, buffer.data(), buffer.size())));
            }
            for (int fd : fds) close(fd);
        });
    }
    ~Sink() {
        stopping = true;
        reader.join();
        close(listenFd);
    }
    uint16_t port = 0;
    std::atomic<uint64_t> bytes{0};

private:
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

// The CPU time of the calling thread: in user space, and in the kernel.
struct Cpu {
    int64_t user = 0, system = 0;
    static Cpu now() {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return {r.ru_utime.tv_sec * 1000000 + r.ru_utime.tv_usec, r.ru_stime.tv_sec * 1000000 + r.ru_stime.tv_usec};
    }
    Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
    Cpu& operator+=(const Cpu& o) {
        user += o.user;
        system += o.system;
        return *this;
    }
};

void print(const char* what, const Cpu& cpu, uint64_t samples, double seconds) {
    const double n = static_cast<double>(std::max<uint64_t>(samples, 1));
    std::printf("%s %6.2f us a sample (user %5.2f, kernel %5.2f), %6.1f ms CPU a second\n", what,
                static_cast<double>(cpu.user + cpu.system) / n, static_cast<double>(cpu.user) / n,
                static_cast<double>(cpu.system) / n, static_cast<double>(cpu.user + cpu.system) / 1000.0 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 90;
    const size_t sensorCount = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 85;
    const double rate = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 1000;
    const uint32_t records = argc > 4 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[4]))) : 20;

    Sink sink;
    bench::DirectController direct({std::to_string(sink.port)});
    SensorCtrl* ctrl = direct.ctrl.get();
    // One sensor each of the identifiers a controller takes, up to the count asked for.
    const uint64_t period = static_cast<uint64_t>(1e6 * static_cast<double>(sensorCount) / rate);
    for (uint32_t id = SensorID::CPU; ctrl->getSensorBlocks().size() < sensorCount && id <= SensorID::Veskkavhealth;
         ++id) {
        FakeSensor* sensor = new FakeSensor(static_cast<SensorID::SensorID>(id),
                                            ctrltest::tableWithRecordLength(kRecordLen), {4}, period);
        if (!ctrl->addSensor(sensor, nullptr)) delete sensor;
    }
    const std::vector<SensorCtrlBlock*> blocks = ctrl->getSensorBlocks();
    std::vector<uint8_t> bytes = ctrltest::makeRecords(records, kRecordLen);
    const dataSet_t set{records, kRecordLen, bytes.data()};
    std::printf("%zu sensors, %.0f samples a second of %u records of %u bytes, %d s\n", blocks.size(), rate, records,
                kRecordLen, seconds);

    const int64_t start = SensorCtrl::monotonicMicros();
    const int64_t end = start + static_cast<int64_t>(seconds) * 1000000;
    uint64_t exported = 0;
    uint64_t sliceSamples = 0;
    int64_t sliceStart = start;
    Cpu sliceCpu = Cpu::now();
    Cpu totalCpu;
    for (int64_t now = start; now < end; now = SensorCtrl::monotonicMicros()) {
        const uint64_t due = static_cast<uint64_t>(static_cast<double>(now - start) * rate / 1e6);
        if (exported < due) {
            ctrl->beginExportPass();
            for (; exported < due; ++exported, ++sliceSamples)
                ctrl->prepareIPFIXPacket(blocks[exported % blocks.size()], static_cast<uint32_t>(now / 1000000), &set);
            ctrl->endExportPass();
        }
        ctrl->flushCollectorQueues();
        if (now - sliceStart >= kSliceMicros) {
            const Cpu cpu = Cpu::now() - sliceCpu;
            totalCpu += cpu;
            const std::string at = "  " + std::to_string((now - start) / 1000000) + " s:";
            print(at.c_str(), cpu, sliceSamples, static_cast<double>(now - sliceStart) / 1e6);
            sliceStart = now;
            sliceCpu = Cpu::now();
            sliceSamples = 0;
        }
        // The loop's wait until the next sample is due, a millisecond at the least.
        const int64_t nextDue = start + static_cast<int64_t>(static_cast<double>(exported + 1) * 1e6 / rate);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::max<int64_t>(1000, nextDue - SensorCtrl::monotonicMicros())));
    }
    std::printf("%llu samples, the collector got %.1f MB\n", static_cast<unsigned long long>(exported),
                static_cast<double>(sink.bytes.load()) / 1e6);
    print("in all:", totalCpu, exported - sliceSamples, static_cast<double>(sliceStart - start) / 1e6);
    direct.printWarnings("export");
    return 0;
}
