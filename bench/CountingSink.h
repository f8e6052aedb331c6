#ifndef KELVO_BENCH_COUNTINGSINK_H
#define KELVO_BENCH_COUNTINGSINK_H

// A collector for the export benchmarks that keeps only counts: the records
// of 150 bytes per data set ID and message sequence number (one sample of
// one sensor each), over every connection the daemon makes, one after the
// other. It reads at most a given rate, and may pause now and then.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoopbackSockets.h"

namespace bench {

class CountingSink {
public:
    static constexpr uint32_t kRecordLen = 150;
    using Clock = std::chrono::steady_clock;

    // Reads at most `rate` bytes a second (0: as fast as the connection gives).
    explicit CountingSink(double rate) : bytesPerSecond(rate) {
        listenFd = listenOnLoopback(&port, 4);
        // A paced reader holds little in the kernel, as a collector busy with what it read does.
        const int receiveBuffer = 64 * 1024;
        if (rate > 0) setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    ~CountingSink() {
        stop();
        close(listenFd);
    }
    // Stops reading for `length` at the start of every `every` (before
    // start), holding little in the kernel meanwhile, as a collector that
    // hangs does.
    void setPauses(std::chrono::milliseconds every, std::chrono::milliseconds length) {
        pauseEvery = every;
        pauseLength = length;
        const int receiveBuffer = 64 * 1024;
        if (every.count() > 0) setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    void start() {
        started = Clock::now();
        reader = std::thread([this] { run(); });
    }
    // Once the sender closed its last connection: the records by (set ID, sequence).
    std::map<std::pair<uint16_t, uint32_t>, size_t> finish() {
        stop();
        return records;
    }
    uint16_t port = 0;
    // When the first data set of a single record came (steady clock ticks; 0: none yet).
    std::atomic<int64_t> firstSingle{0};
    std::atomic<int> connections{0};

private:
    void stop() {
        if (!reader.joinable()) return;
        // No further connection comes: the accept that waits for one ends.
        shutdown(listenFd, SHUT_RDWR);
        reader.join();
    }
    static uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
    static uint32_t be32(const unsigned char* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    void run() {
        for (int fd; (fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(fd)) {
            ++connections;
            readConnection(fd);
        }
    }
    // Waits out a pause, and the pace for `bytes` just read: time the
    // collector was idle is not made up for later.
    void pace(size_t bytes) {
        if (pauseEvery.count() > 0) {
            const auto intoPause = (Clock::now() - started) % pauseEvery;
            if (intoPause < pauseLength) std::this_thread::sleep_for(pauseLength - intoPause);
        }
        if (bytesPerSecond <= 0) return;
        nextRead = std::max(nextRead, Clock::now() - std::chrono::milliseconds(20)) +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / bytesPerSecond));
        std::this_thread::sleep_until(nextRead);
    }
    void readConnection(int fd) {
        std::vector<unsigned char> buffer(bytesPerSecond > 0 ? 16 * 1024 : 256 * 1024);
        std::string carry;
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
            pace(static_cast<size_t>(n));
            carry.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
            size_t at = 0;
            while (carry.size() - at >= 16) {
                const auto* m = reinterpret_cast<const unsigned char*>(carry.data() + at);
                const size_t length = be16(m + 2);
                if (length < 16 || carry.size() - at < length) break;
                const uint32_t sequence = be32(m + 8);
                // Data sets of a message without a template set: its records.
                bool templates = false;
                for (size_t s = 16; s + 4 <= length; s += std::max<size_t>(be16(m + s + 2), 4))
                    templates = templates || be16(m + s) == 2;
                for (size_t s = 16; !templates && s + 4 <= length; s += std::max<size_t>(be16(m + s + 2), 4)) {
                    if (be16(m + s) < 256) continue;
                    const size_t count = (be16(m + s + 2) - 4) / kRecordLen;
                    records[{be16(m + s), sequence}] += count;
                    if (count == 1 && firstSingle.load() == 0)
                        firstSingle = Clock::now().time_since_epoch().count();
                }
                at += length;
            }
            carry.erase(0, at);
        }
    }

    double bytesPerSecond;
    int listenFd = -1;
    std::thread reader;
    Clock::time_point started;
    Clock::time_point nextRead;
    std::chrono::milliseconds pauseEvery{0};
    std::chrono::milliseconds pauseLength{0};
    std::map<std::pair<uint16_t, uint32_t>, size_t> records;
};

}  // namespace bench

#endif
