#include "util/IdleOutput.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Each watch owns a slot whose one word holds the generation of its arming
// and, once its pipe became readable, the moment (in milliseconds of the
// clock, plus one). An event carries the slot and the generation it was armed
// with, so one that lands after a disarm is not taken for the next arming's.
// Arming and disarming touch only their own slot: no lock is shared between
// the proxies' threads.
constexpr unsigned kStampBits = 40;
constexpr std::uint64_t kStampMask = (std::uint64_t{1} << kStampBits) - 1;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << (64 - kStampBits)) - 1;
constexpr std::size_t kSlots = 4096;

std::uint64_t generationOf(std::uint64_t word) { return word >> kStampBits; }
std::uint64_t wordOf(std::uint64_t generation) { return (generation & kGenerationMask) << kStampBits; }

struct State {
    std::array<std::atomic<std::uint64_t>, kSlots> slots{};
    std::mutex lock;  // the free slots and the start: taken when a watch is made or ends, never to arm
    std::vector<std::uint64_t> freeSlots;
    std::uint64_t nextSlot = 0;
    std::atomic<int> epoll{-1};
    bool started = false;
};

// Never destroyed: the thread sleeps on it until the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

std::uint64_t stampOf(IdleOutput::Clock::time_point at) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return (static_cast<std::uint64_t>(millis) & kStampMask) | 1;
}

void run(int epoll) {
    pthread_setname_np(pthread_self(), "IdleOutput");
    State& s = state();
    epoll_event events[16];
    for (;;) {
        const int ready = epoll_wait(epoll, events, 16, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const std::uint64_t stamp = stampOf(IdleOutput::Clock::now());
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t slot = events[i].data.u64 >> (64 - kStampBits);
            if (slot >= kSlots) continue;
            std::uint64_t armed = wordOf(events[i].data.u64 & kGenerationMask);
            // Only the arming the event belongs to, and only its first event.
            s.slots[slot].compare_exchange_strong(armed, armed | stamp);
        }
    }
}

// Under the lock: the epoll and its thread, started on first use.
int epollOf(State& s) {
    if (s.started) return s.epoll.load();
    s.started = true;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -1;
    // The daemon's stop and reload signals go to its main thread only.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(run, epoll).detach();
        s.epoll.store(epoll);
    } catch (const std::system_error&) {
        close(epoll);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return s.epoll.load();
}

}  // namespace

bool IdleOutput::start() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return epollOf(s) >= 0;
}

IdleOutput::IdleOutput() = default;

bool IdleOutput::takeSlot() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (epollOf(s) < 0) return false;
    if (!s.freeSlots.empty()) {
        slot = s.freeSlots.back();
        s.freeSlots.pop_back();
    } else if (s.nextSlot < kSlots) {
        slot = s.nextSlot++;
    }
    return slot != kNoSlot;
}

IdleOutput::~IdleOutput() {
    disarm();
    if (slot == kNoSlot) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.freeSlots.push_back(slot);
}

bool IdleOutput::arm(int fd) {
    disarm();
    // The first arming takes a slot, and starts the thread for the process.
    if (fd < 0 || (slot == kNoSlot && !takeSlot())) return false;
    State& s = state();
    const int epoll = s.epoll.load();
    // The slot holds its current generation with no stamp since the last disarm.
    const std::uint64_t generation = generationOf(s.slots[slot].load());
    epoll_event event{};
    event.data.u64 = (slot << (64 - kStampBits)) | generation;
    // Bytes, or the end of the output (a pipe's end is always reported).
    event.events = EPOLLIN | EPOLLONESHOT;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0 &&
        (errno != EEXIST || epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0))
        return false;
    armedFd = fd;
    return true;
}

std::optional<IdleOutput::Clock::time_point> IdleOutput::disarm() {
    if (armedFd < 0) return std::nullopt;
    State& s = state();
    epoll_ctl(s.epoll.load(), EPOLL_CTL_DEL, armedFd, nullptr);
    armedFd = -1;
    // A new generation: an event already on its way is not the next arming's.
    std::uint64_t word = s.slots[slot].load();
    while (!s.slots[slot].compare_exchange_weak(word, wordOf(generationOf(word) + 1))) {
    }
    const std::uint64_t stamp = word & kStampMask;
    if (stamp == 0) return std::nullopt;
    // Milliseconds of the clock: the low bit, set to tell a stamp from none, is within them.
    return Clock::time_point(std::chrono::milliseconds(static_cast<std::int64_t>(stamp)));
}
