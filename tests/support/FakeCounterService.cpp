/*
 * Plays a scripted line-based service on a UNIX stream socket, with one worker thread doing the
 * socket work. Each pass of run() takes the queued jobs, polls the wake pipe, the listener and the
 * connections, then accepts, reads and writes. Bytes read collect in partialLine until a newline,
 * answer() looks the line up in the script, and the reply joins the connection's out queue with a
 * due time for writeTo(). Tests change settings under the mutex, or pass runOnThread() a job when
 * connections are involved. The recorded lines, bytes and counters share that mutex, and changed
 * wakes whoever waits on them.
 */
#include "support/FakeCounterService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// The longest sleep in poll() when no piece falls due sooner; a byte in the wake pipe ends it
// early.
constexpr int kPollMillis = 100;
// How long a control waits for its job before it returns false; the job stays queued and may still
// run later.
constexpr auto kJobTimeout = std::chrono::seconds(5);
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

FakeCounterService::FakeCounterService(std::string path) : socketPath(std::move(path)) {}

FakeCounterService::~FakeCounterService() { stop(); }

// Read when a connection is accepted, so a change reaches only later connections.
void FakeCounterService::setGreeting(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    greeting = bytes;
}

void FakeCounterService::setReply(const std::string& request, const std::string& reply) {
    setReplyPieces(request, {reply}, Millis(0));
}

// Replaces an earlier reply to the same request. Pieces already queued on a connection hold their
// own reference to the bytes, so they still go out as they were.
void FakeCounterService::setReplyPieces(const std::string& request, const std::vector<std::string>& pieces,
                                        Millis pause) {
    std::lock_guard<std::mutex> lock(mutex);
    Reply reply{{}, pause};
    for (const std::string& piece : pieces) reply.pieces.push_back(std::make_shared<const std::string>(piece));
    script[request] = std::move(reply);
}

void FakeCounterService::setDefaultReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    defaultReply = reply;
}

void FakeCounterService::setEcho(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    echo = on;
}

void FakeCounterService::setStalled(bool on) {
    runOnThread([this, on] {
        std::lock_guard<std::mutex> lock(mutex);
        stalled = on;
    });
}

bool FakeCounterService::start(std::string* error) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the final zero, which the zeroed addr supplies; hence >= and
    // not >.
    if (socketPath.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long: " + socketPath;
        return false;
    }
    memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    ::unlink(socketPath.c_str());
    stopping = false;
    listenFd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int wakePipe[2];
    // The first failing call ends the chain, so errno belongs to that call. It is read before
    // stop(), whose own calls could overwrite it.
    if (!listenFd || ::bind(listenFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd.get(), 16) != 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = std::string("listen on ") + socketPath + ": " + strerror(errno);
        stop();
        return false;
    }
    wakeRead.reset(wakePipe[0]);
    wakeWrite.reset(wakePipe[1]);
    worker = std::thread([this] { run(); });
    return true;
}

// Also cleans up after a failed start(), when there is no thread to join. The connections belong
// to the worker, so they may be touched here only once it has been joined. Jobs still queued when
// stopping is seen are not run.
void FakeCounterService::stop() {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        (void)!::write(wakeWrite.get(), "x", 1);
        worker.join();
    }
    for (Conn& conn : conns) closeConn(conn, false);
    conns.clear();
    listenFd.reset();
    wakeRead.reset();
    wakeWrite.reset();
    ::unlink(socketPath.c_str());
}

// Jobs run in queue order, so jobsDone reaching this job's serial proves that it has run. With
// jobs 1 and 2 taken in one batch, jobsDone rises by 2 and both callers return. A job can outlive
// a caller that timed out, so it must capture its data by value, as sendToAll() does with bytes.
bool FakeCounterService::runOnThread(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!worker.joinable()) {
        // The job may lock the mutex itself, and locking it twice in one thread would deadlock.
        lock.unlock();
        job();  // not started: nothing runs concurrently
        return true;
    }
    jobs.push_back(std::move(job));
    const uint64_t serial = ++jobsQueued;
    (void)!::write(wakeWrite.get(), "x", 1);
    return changed.wait_for(lock, kJobTimeout, [&] { return jobsDone >= serial; });
}

// True means the bytes are queued on the open connections, not that they have been sent.
bool FakeCounterService::sendToAll(const std::string& bytes) {
    return runOnThread([this, bytes] {
        for (Conn& conn : conns)
            if (conn.fd) conn.out.push_back({std::make_shared<const std::string>(bytes), Clock::now()});
    });
}

bool FakeCounterService::closeConnections() {
    return runOnThread([this] {
        for (Conn& conn : conns) closeConn(conn, false);
    });
}

void FakeCounterService::run() {
    for (;;) {
        std::vector<std::function<void()>> todo;
        bool isStalled;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            todo.swap(jobs);
            isStalled = stalled;
        }
        // Run without the mutex, because jobs lock it themselves, directly or through closeConn().
        for (auto& job : todo) job();
        if (!todo.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            jobsDone += todo.size();
            changed.notify_all();
        }
        // Slot 0 is the wake pipe, slot 1 the listener, and slot i + 2 belongs to conns[i]; the
        // loop after poll() relies on this.
        std::vector<pollfd> fds = {{wakeRead.get(), POLLIN, 0}, {listenFd.get(), POLLIN, 0}};
        const auto now = Clock::now();
        for (const Conn& conn : conns) {
            short events = 0;
            if (!isStalled) {
                events = POLLIN;
                // Asked for only when a piece is due: an idle socket is nearly always writable, so
                // poll() would otherwise return at once on every pass.
                if (!conn.out.empty() && conn.out.front().due <= now) events |= POLLOUT;
            }
            fds.push_back({isStalled ? -1 : conn.fd.get(), events, 0});  // -1: not polled at all
        }
        if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR) return;
        char drain[64];
        while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
        }
        if (fds[1].revents & POLLIN) acceptPending();
        // Connections just accepted have no slot yet. With two connections fds has four entries,
        // so a third at index 2 fails 2 + 2 < 4 and waits for the next pass.
        for (size_t i = 0; i + 2 < fds.size() && i < conns.size(); ++i) {
            Conn& conn = conns[i];
            if (conn.fd && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) readFrom(conn);
            // Checked again because readFrom() may have closed the connection.
            if (conn.fd && (fds[i + 2].revents & POLLOUT)) writeTo(conn);
        }
        // Closed connections are dropped only here, since erasing inside the loop would shift
        // conns against fds.
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return !c.fd; }), conns.end());
    }
}

// Rounds up so that poll() does not wake just before a piece is due: 30.6 ms ahead truncates to 30
// and gives 31. A piece 2 ms overdue gives 0.
int FakeCounterService::pollTimeoutMs() const {
    int timeout = kPollMillis;
    const auto now = Clock::now();
    for (const Conn& conn : conns) {
        if (conn.out.empty()) continue;
        auto wait = std::chrono::duration_cast<Millis>(conn.out.front().due - now).count();
        timeout = std::min<int>(timeout, wait < 0 ? 0 : static_cast<int>(wait) + 1);
    }
    return timeout;
}

// Runs during a stall too: clients still connect and are counted, but their greeting stays queued.
// The greeting is queued before the connection joins conns, so it precedes anything sendToAll()
// adds.
void FakeCounterService::acceptPending() {
    for (;;) {
        FdHandle socket(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) return;
        Conn conn;
        conn.fd = std::move(socket);
        std::lock_guard<std::mutex> lock(mutex);
        if (!greeting.empty()) conn.out.push_back({std::make_shared<const std::string>(greeting), Clock::now()});
        conns.push_back(std::move(conn));
        ++accepted;
        ++openCount;
        changed.notify_all();
    }
}

// Takes one chunk per pass, so a busy client cannot keep the others waiting. End of stream and a
// real read error both count as closed by the peer.
void FakeCounterService::readFrom(Conn& conn) {
    std::string chunk(kReadChunk, '\0');
    ssize_t n = ::read(conn.fd.get(), &chunk[0], chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        closeConn(conn, true);
        return;
    }
    chunk.resize(static_cast<size_t>(n));
    bool echoing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the chunk is split into lines, so waitForReceivedBytes() can return
        // before requests() shows the line; wait for requests when the lines matter.
        received += chunk;
        echoing = echo;
        changed.notify_all();
    }
    if (echoing) {
        conn.out.push_back({std::make_shared<const std::string>(std::move(chunk)), Clock::now()});
        return;
    }
    conn.partialLine += chunk;
    // One chunk may hold several requests or part of one: "a\nb\nc" answers a and b and keeps c
    // until its newline arrives.
    for (size_t newline; (newline = conn.partialLine.find('\n')) != std::string::npos;) {
        const std::string request = conn.partialLine.substr(0, newline);
        conn.partialLine.erase(0, newline + 1);
        answer(conn, request);
    }
}

void FakeCounterService::answer(Conn& conn, const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(request);
    changed.notify_all();
    auto found = script.find(request);
    if (found == script.end()) {
        if (!defaultReply.empty()) conn.out.push_back({std::make_shared<const std::string>(defaultReply), Clock::now()});
        return;
    }
    // With a pause of 50 ms, three pieces fall due at 0, 50 and 100 ms. The queue is sent strictly
    // from the front, so a later reply or event waits behind a piece that is not yet due.
    auto due = Clock::now();
    for (const Bytes& piece : found->second.pieces) {
        conn.out.push_back({piece, due});
        due += found->second.pause;
    }
}

void FakeCounterService::writeTo(Conn& conn) {
    while (!conn.out.empty() && conn.out.front().due <= Clock::now()) {
        Piece& piece = conn.out.front();
        const std::string& bytes = *piece.bytes;
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and could end the whole test program.
        ssize_t n = ::send(conn.fd.get(), bytes.data() + piece.sent, bytes.size() - piece.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // On EAGAIN the piece keeps its offset and continues when poll() next reports the
            // socket writable.
            if (errno != EAGAIN) closeConn(conn, true);
            return;
        }
        piece.sent += static_cast<size_t>(n);
        if (piece.sent == bytes.size()) conn.out.pop_front();
    }
}

// Locks the mutex, so callers must not hold it. The first check keeps a connection from being
// counted twice.
void FakeCounterService::closeConn(Conn& conn, bool byPeer) {
    if (!conn.fd) return;
    conn.fd.reset();
    std::lock_guard<std::mutex> lock(mutex);
    --openCount;
    if (byPeer) ++closedByPeer;
    changed.notify_all();
}

// Adds whole lines until the size is reached, so it overshoots by less than one line. For name
// "ab" and 2000 bytes, the 28-byte header and two 1027-byte lines make 2082.
std::string FakeCounterService::endlessReply(const std::string& name, size_t bytes) {
    const std::string line = "_kavstat::" + name + " _rc_ 0 _pad_ " + std::string(1000, 'x') + "\n";
    std::string reply = "_response_ begin kavstat " + name + "\n";
    reply.reserve(bytes + line.size());
    while (reply.size() < bytes) reply += line;
    return reply;
}

std::vector<std::string> FakeCounterService::requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

std::string FakeCounterService::receivedBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

size_t FakeCounterService::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
}

size_t FakeCounterService::openConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return openCount;
}

size_t FakeCounterService::peerClosedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closedByPeer;
}

// The predicate runs with the mutex held, so it must read the fields directly; calling a getter
// such as requests() from it would deadlock.
bool FakeCounterService::waitUntil(const std::function<bool()>& pred, Millis timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, pred);
}

bool FakeCounterService::waitForConnections(size_t count, Millis timeout) const {
    return waitUntil([&] { return accepted >= count; }, timeout);
}

bool FakeCounterService::waitForRequests(size_t count, Millis timeout) const {
    return waitUntil([&] { return lines.size() >= count; }, timeout);
}

bool FakeCounterService::waitForReceivedBytes(size_t count, Millis timeout) const {
    return waitUntil([&] { return received.size() >= count; }, timeout);
}

// Connections closed by closeConnections() or stop() do not count here.
bool FakeCounterService::waitForPeerClosed(size_t count, Millis timeout) const {
    return waitUntil([&] { return closedByPeer >= count; }, timeout);
}

}  // namespace testsupport
