#include "util/IdleOutput.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A watch's event carries its id and the generation of its arming, so an
// event that lands after a disarm is not taken for the next arming's.
constexpr unsigned kGenerationBits = 24;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << kGenerationBits) - 1;

struct Entry {
    std::uint64_t generation = 0;
    bool fired = false;
    IdleOutput::Clock::time_point at;
};

struct State {
    std::mutex lock;
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t nextId = 1;
    int epoll = -1;
    bool started = false;
};

// Never destroyed: the thread sleeps on it until the process ends.
State& state() {
    static State* s = new State;
    return *s;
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
        const IdleOutput::Clock::time_point now = IdleOutput::Clock::now();
        std::lock_guard<std::mutex> guard(s.lock);
        for (int i = 0; i < ready; ++i) {
            auto found = s.entries.find(events[i].data.u64 >> kGenerationBits);
            if (found == s.entries.end()) continue;
            Entry& entry = found->second;
            if ((entry.generation & kGenerationMask) != (events[i].data.u64 & kGenerationMask) || entry.fired) continue;
            entry.fired = true;
            entry.at = now;
        }
    }
}

// Under the lock: the epoll and its thread, started on first use.
int epollOf(State& s) {
    if (s.started) return s.epoll;
    s.started = true;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -1;
    // The daemon's stop and reload signals go to its main thread only.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(run, epoll).detach();
        s.epoll = epoll;
    } catch (const std::system_error&) {
        close(epoll);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return s.epoll;
}

}  // namespace

bool IdleOutput::start() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return epollOf(s) >= 0;
}

IdleOutput::IdleOutput() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    id = s.nextId++;
    s.entries.emplace(id, Entry{});
}

IdleOutput::~IdleOutput() {
    disarm();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries.erase(id);
}

bool IdleOutput::arm(int fd) {
    disarm();
    State& s = state();
    epoll_event event{};
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (epollOf(s) < 0 || fd < 0) return false;
        Entry& entry = s.entries[id];
        ++entry.generation;
        entry.fired = false;
        event.data.u64 = (id << kGenerationBits) | (entry.generation & kGenerationMask);
    }
    // Bytes, or the end of the output (a pipe's end is always reported).
    event.events = EPOLLIN | EPOLLONESHOT;
    if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &event) != 0 &&
        (errno != EEXIST || epoll_ctl(s.epoll, EPOLL_CTL_MOD, fd, &event) != 0))
        return false;
    armedFd = fd;
    return true;
}

std::optional<IdleOutput::Clock::time_point> IdleOutput::disarm() {
    if (armedFd < 0) return std::nullopt;
    State& s = state();
    epoll_ctl(s.epoll, EPOLL_CTL_DEL, armedFd, nullptr);
    armedFd = -1;
    std::lock_guard<std::mutex> guard(s.lock);
    Entry& entry = s.entries[id];
    ++entry.generation;  // an event already on its way is not this arming's
    const bool fired = entry.fired;
    entry.fired = false;
    if (!fired) return std::nullopt;
    return entry.at;
}
