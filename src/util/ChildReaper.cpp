#include "util/ChildReaper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/Spawn.h"

namespace ChildReaper {

namespace {

struct Entry {
    pid_t pid;
    int pidfd;  // the reaper's own copy, closed by the worker only (it may be polling it)
    bool reaped = false;
    int status = -1;  // its wait status once reaped here; -1: not known
    bool dropped = false;  // unwatched: the worker closes the copy and forgets it
};

// The thread and what wakes it. It runs while any child is watched, so no
// descriptor or thread of it outlasts the last child.
struct Worker {
    int wake = -1;  // eventfd: the set of children changed, or quit
    bool quit = false;
    std::thread thread;
};

struct State {
    std::mutex lock;
    std::condition_variable forgotten;  // an unwatched entry is gone
    std::map<Ticket, Entry> entries;
    Ticket next = 1;
    Worker* worker = nullptr;
};

// Never destroyed: a worker may still sleep on it while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

void wakeUp(const Worker& worker) {
    const uint64_t one = 1;
    while (write(worker.wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Under the lock. False when its end cannot be reaped yet (the pidfd tells
// the end a moment before the wait can take it).
bool reapEnded(Entry& entry) {
    // Before the reap: until then its pid, the group's id, names no other
    // process.
    ::kill(-entry.pid, SIGKILL);
    int status;
    pid_t reaped;
    while ((reaped = waitpid(entry.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0) return false;
    // Reaped now, or by the system already (SIGCHLD ignored).
    entry.reaped = true;
    if (reaped == entry.pid) entry.status = status;
    RunningChildren::forget(entry.pid);
    return true;
}

void run(Worker* worker) {
    pthread_setname_np(pthread_self(), "ChildReaper");
    State& s = state();
    std::vector<pollfd> fds;
    std::vector<Ticket> tickets;
    bool retrySoon = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            bool forgot = false;
            for (auto it = s.entries.begin(); it != s.entries.end();) {
                if (!it->second.dropped) {
                    ++it;
                    continue;
                }
                ::close(it->second.pidfd);
                it = s.entries.erase(it);
                forgot = true;
            }
            if (forgot) s.forgotten.notify_all();
            if (worker->quit) return;
            fds.assign(1, pollfd{worker->wake, POLLIN, 0});
            tickets.assign(1, 0);
            for (const auto& [ticket, entry] : s.entries) {
                if (entry.reaped) continue;
                fds.push_back(pollfd{entry.pidfd, POLLIN, 0});
                tickets.push_back(ticket);
            }
        }
        if (poll(fds.data(), fds.size(), retrySoon ? 5 : -1) < 0) continue;
        if (fds[0].revents != 0) {
            uint64_t count;
            while (read(worker->wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        retrySoon = false;
        std::lock_guard<std::mutex> guard(s.lock);
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto found = s.entries.find(tickets[i]);
            if (found == s.entries.end() || found->second.reaped || found->second.dropped) continue;
            if (!reapEnded(found->second)) retrySoon = true;
        }
    }
}

// Under the lock.
bool startWorker(State& s) {
    if (s.worker != nullptr) return true;
    auto* worker = new Worker;
    worker->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (worker->wake < 0) {
        delete worker;
        return false;
    }
    // The daemon's stop and reload signals go to its main thread only.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        worker->thread = std::thread(run, worker);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!worker->thread.joinable()) {
        ::close(worker->wake);
        delete worker;
        return false;
    }
    s.worker = worker;
    return true;
}

}  // namespace

Ticket watch(pid_t pid, int pidfd) {
    if (pid <= 0 || pidfd < 0) return 0;
    const int copy = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!startWorker(s)) {
        ::close(copy);
        return 0;
    }
    const Ticket ticket = s.next++;
    s.entries.emplace(ticket, Entry{pid, copy});
    wakeUp(*s.worker);
    return ticket;
}

bool unwatch(Ticket ticket) {
    if (ticket == 0) return false;
    State& s = state();
    Worker* stopping = nullptr;
    bool reaped = false;
    {
        std::unique_lock<std::mutex> guard(s.lock);
        auto found = s.entries.find(ticket);
        if (found == s.entries.end() || found->second.dropped || s.worker == nullptr) return false;
        reaped = found->second.reaped;
        found->second.dropped = true;
        // The last child: the worker closes the copies and quits.
        const bool last = std::none_of(s.entries.begin(), s.entries.end(),
                                       [](const auto& entry) { return !entry.second.dropped; });
        if (last) {
            stopping = s.worker;
            stopping->quit = true;
            s.worker = nullptr;
        }
        wakeUp(stopping != nullptr ? *stopping : *s.worker);
        // The copy is closed when this returns, so no descriptor outlives the watch.
        if (!last) s.forgotten.wait(guard, [&] { return s.entries.count(ticket) == 0; });
    }
    if (stopping != nullptr) {
        // Outside the lock, which the worker takes to see that it is to quit.
        stopping->thread.join();
        ::close(stopping->wake);
        delete stopping;
    }
    return reaped;
}

int endStatus(Ticket ticket) {
    if (ticket == 0) return -1;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.entries.find(ticket);
    return found == s.entries.end() || !found->second.reaped ? -1 : found->second.status;
}

std::size_t watched() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::size_t count = 0;
    for (const auto& entry : s.entries)
        if (!entry.second.reaped && !entry.second.dropped) ++count;
    return count;
}

}  // namespace ChildReaper
