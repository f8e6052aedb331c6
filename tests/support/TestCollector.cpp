/*
 * Runs a TCP listener whose single worker thread accepts connections and stores what they send,
 * while test threads steer it and look at the results. Controls that close or open sockets go
 * through runCommand(), which sets pending, writes to a wake pipe and waits on changed until run()
 * has executed the command. The read controls only change a flag or the pace under the mutex and
 * wake the worker. Entries in conns are appended and never erased, so an index stays valid, even
 * after stop(). The waits test their condition again whenever the worker signals changed.
 */
#include "support/TestCollector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace testsupport {

namespace {

constexpr size_t kIpfixHeaderSize = 16;
// Size of readBuffer, and so the most that one read can take.
constexpr size_t kReadChunk = 256 * 1024;
// Limits one round of accepting so that a burst of connects cannot hold up commands and reads; the
// rest stay queued and the next poll reports them.
constexpr size_t kMaxAcceptsPerWake = 64;
constexpr int kPollMillis = 250;
// A paced reader looks again this often for the bytes its pace allows.
constexpr int kPacedPollMillis = 5;
// Control commands normally finish within one poll round.
constexpr auto kCommandTimeout = std::chrono::seconds(5);
// Rebinding the port can meet a socket that still holds it for a moment.
constexpr int kBindAttempts = 100;
// 100 attempts with 20 ms between them give up after about 2 seconds, which stays within the 5
// seconds a command may take.
constexpr auto kBindRetryPause = std::chrono::milliseconds(20);

// Reads errno, so it has to be called before anything else can change it.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// Walks from header to header by the length in bytes 2 and 3, and looks at no other field. With 50
// bytes that hold a message of length 20 and the start of one of length 40, pos moves to 20, 30
// bytes remain, and the result is 1.
size_t countIpfixMessages(const std::string& bytes) {
    size_t count = 0;
    size_t pos = 0;
    // pos never passes the size, because a step is taken only when the whole message is there; the
    // unsigned subtraction therefore cannot wrap.
    while (bytes.size() - pos >= kIpfixHeaderSize) {
        // Big-endian: 0x01 0x90 is 256 + 144 = 400. Without the unsigned char casts a byte such as
        // 0x90 could be sign-extended to a negative value.
        size_t len = (static_cast<unsigned char>(bytes[pos + 2]) << 8) |
                     static_cast<unsigned char>(bytes[pos + 3]);
        // A length below 16 cannot cover its own header, and a length of 0 would keep the loop at
        // the same place for good.
        if (len < kIpfixHeaderSize || bytes.size() - pos < len) break;
        pos += len;
        ++count;
    }
    return count;
}

TestCollector::TestCollector() : readBuffer(kReadChunk) {}

// The worker has to be joined before the members go: destroying a joinable std::thread terminates
// the program.
TestCollector::~TestCollector() { stop(); }

// Makes a non-blocking socket bound to listenAddress, listening or merely holding the port. Port 0
// lets the kernel choose. Only a fixed port that is in use is tried again; other failures return
// an empty handle at once, with the reason in *error when given.
FdHandle TestCollector::openPortSocket(uint16_t wantedPort, bool listenNow, std::string* error) {
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        FdHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket) {
            if (error) *error = errnoText("socket");
            return FdHandle();
        }
        const int fd = socket.get();
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Set before listen so that accepted connections inherit the size.
        if (receiveBufferSize > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof(receiveBufferSize));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(wantedPort);
        addr.sin_addr.s_addr = htonl(listenAddress);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            (!listenNow || ::listen(fd, 64) == 0))
            return socket;
        // Saved now, because building the message and closing the socket may change errno.
        int bindErrno = errno;
        if (error) *error = errnoText(listenNow ? "bind/listen" : "bind");
        socket.reset();
        if (wantedPort == 0 || bindErrno != EADDRINUSE) return FdHandle();
        std::this_thread::sleep_for(kBindRetryPause);
    }
    return FdHandle();
}

// Prepares socket, wake pipe, port and flags before the thread exists, so the worker finds them
// complete from its first round. It may be called again after stop(); connections from the earlier
// run stay in conns and new ones follow them.
bool TestCollector::start(std::string* error) {
    std::lock_guard<std::mutex> commandLock(commandMutex);
    if (worker.joinable()) {
        if (error) *error = "already started";
        return false;
    }
    FdHandle socket = openPortSocket(0, true, error);
    if (!socket) return false;
    // The bind asked for port 0, so the port actually chosen has to be read back.
    sockaddr_in addr{};
    socklen_t addrLen = sizeof(addr);
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
        if (error) *error = errnoText("getsockname");
        return false;
    }
    int wakePipe[2];
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = errnoText("pipe2");
        return false;
    }
    wakeRead.reset(wakePipe[0]);
    wakeWrite.reset(wakePipe[1]);
    boundPort = ntohs(addr.sin_port);
    listenFd = std::move(socket);
    {
        std::lock_guard<std::mutex> lock(mutex);
        listening = true;
        stopping = false;
    }
    worker = std::thread(&TestCollector::run, this);
    return true;
}

// Does nothing when no thread was started. Taking commandMutex makes it wait for a control command
// that is still in progress.
void TestCollector::stop() {
    std::lock_guard<std::mutex> commandLock(commandMutex);
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake();
    worker.join();
    // Closed only after the join, since the worker polls one end until it leaves its loop.
    wakeRead.reset();
    wakeWrite.reset();
}

void TestCollector::wake() {
    char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    ssize_t ignored = ::write(wakeWrite.get(), &byte, 1);
    (void)ignored;
}

// Each round builds the poll set under the mutex, polls without it, carries out a pending command,
// and then accepts and reads. The mutex is free during the poll, so queries and controls are not
// held up by an idle worker.
void TestCollector::run() {
    std::vector<pollfd> fds;
    std::vector<size_t> connIndex;   // per poll entry past the fixed ones, index into conns
    for (;;) {
        fds.clear();
        connIndex.clear();
        fds.push_back({wakeRead.get(), POLLIN, 0});
        int pollListen = -1;
        int pollMillis = kPollMillis;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) break;
            if (listening) {
                pollListen = listenFd.get();
                fds.push_back({pollListen, POLLIN, 0});
            }
            if (pacer.paced()) pollMillis = kPacedPollMillis;
            // With reading stopped or the pace used up, connections are left out of the set.
            // Otherwise waiting data would make poll return at once, over and over. A close by the
            // sender is then noticed only once they are polled again.
            if (reading && pacer.allowance(1) > 0) {
                for (size_t i = 0; i < conns.size(); ++i) {
                    if (!conns[i].fd) continue;
                    fds.push_back({conns[i].fd.get(), POLLIN, 0});
                    connIndex.push_back(i);
                }
            }
        }
        // Entry 0 is the wake pipe and entry 1 the listener, when there is one. If connIndex[0] is
        // 3 while listening, fds[2] belongs to conns[3].
        size_t firstConn = pollListen >= 0 ? 2 : 1;
        int ready = ::poll(fds.data(), fds.size(), pollMillis);
        if (ready < 0 && errno != EINTR) break;

        // The pipe is emptied before pending is examined. A command is stored before its byte is
        // written, so a byte drained here has its command visible below, and a later byte wakes
        // the next poll.
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakeRead.get(), drain, sizeof(drain)) > 0) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) break;
            // Checked after a poll time-out too, not only after a wake-up.
            if (pending != Command::None) {
                execute(pending);
                pending = Command::None;
                ++commandsDone;
                changed.notify_all();
            }
        }
        if (ready <= 0) continue;
        // A command above may have closed the listener or a connection: act
        // only on descriptors that are still the ones polled.
        if (pollListen >= 0 && (fds[1].revents & POLLIN) && listening && listenFd.get() == pollListen)
            acceptPending();
        for (size_t k = 0; k < connIndex.size(); ++k) {
            const pollfd& p = fds[firstConn + k];
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Conn& conn = conns[connIndex[k]];
            if (conn.fd.get() != p.fd) continue;
            readFrom(conn);
        }
    }
    // On the way out the descriptors are closed but the received bytes are kept; the notification
    // lets waiters see the connections as closed.
    std::lock_guard<std::mutex> lock(mutex);
    for (Conn& conn : conns) {
        conn.fd.reset();
        conn.state.open = false;
    }
    listenFd.reset();
    listening = false;
    changed.notify_all();
}

void TestCollector::acceptPending() {
    for (size_t n = 0; n < kMaxAcceptsPerWake; ++n) {
        FdHandle accepted(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted) return;   // EAGAIN: nothing more waiting
        std::lock_guard<std::mutex> lock(mutex);
        Conn conn;
        conn.fd = std::move(accepted);
        // Closed under the same lock that stores it, so it counts as a connection but no query
        // sees it open.
        if (closingOnAccept) closeConn(conn);
        conns.push_back(std::move(conn));
        changed.notify_all();
    }
}

// Does one read, limited by the pace, with the mutex released during the read itself. Other
// connections that are ready get their turn in the same round.
void TestCollector::readFrom(Conn& conn) {
    size_t wanted = readBuffer.size();
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = pacer.allowance(wanted);
    }
    // Connections read earlier in the round may have used up the allowance. A read of 0 bytes
    // would return 0 and be mistaken for end of stream.
    if (wanted == 0) return;
    ssize_t n = ::read(conn.fd.get(), readBuffer.data(), wanted);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (n > 0) {
        pacer.took(static_cast<size_t>(n));
        conn.state.bytes.append(readBuffer.data(), static_cast<size_t>(n));
    } else {
        // 0 is an orderly end of stream, a negative result an error such as ECONNRESET. Either way
        // the bytes read before stay available.
        if (n == 0)
            conn.state.peerClosed = true;
        else
            conn.state.readError = true;
        conn.fd.reset();
        conn.state.open = false;
    }
    changed.notify_all();
}

void TestCollector::resetConn(Conn& conn) {
    // Linger switched on with 0 seconds makes close drop unsent data and send RST instead of FIN.
    linger hard{1, 0};
    ::setsockopt(conn.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    conn.fd.reset();
    conn.state.open = false;
    conn.state.resetByUs = true;
}

// Called on the worker thread with the mutex held. It reads regardless of stopReading() and the
// pace, and adds what it finds to the connection's bytes.
void TestCollector::closeConn(Conn& conn) {
    // Unread bytes would turn the close into a reset.
    for (int reads = 0; reads < 1024; ++reads) {
        ssize_t n = ::read(conn.fd.get(), readBuffer.data(), readBuffer.size());
        if (n <= 0) break;
        conn.state.bytes.append(readBuffer.data(), static_cast<size_t>(n));
    }
    conn.fd.reset();
    conn.state.open = false;
    conn.state.closedByUs = true;
}

// Runs on the worker thread with the mutex held.
void TestCollector::execute(Command command) {
    commandResult = 0;
    switch (command) {
    case Command::None:
        break;
    case Command::ResetLatest:
    case Command::CloseLatest:
        // Searches from the newest connection backwards and passes over closed ones; the result
        // stays 0 when none is open.
        for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
            if (!it->fd) continue;
            if (command == Command::ResetLatest)
                resetConn(*it);
            else
                closeConn(*it);
            commandResult = 1;
            break;
        }
        break;
    case Command::ResetAll:
        for (Conn& conn : conns) {
            if (!conn.fd) continue;
            resetConn(conn);
            ++commandResult;
        }
        break;
    case Command::StopListening:
        // Stopping twice leaves the result at 0, so stopListening() returns false, whereas
        // listening again while already listening counts as success.
        if (!listening) break;
        listenFd.reset();
        listening = false;
        // Hold the port with a bound socket that does not listen: connects
        // are refused, and no other socket can take the port meanwhile.
        listenFd = openPortSocket(boundPort, false, nullptr);
        commandResult = 1;
        break;
    case Command::ListenAgain:
        if (listening) {
            commandResult = 1;
            break;
        }
        // Turns the socket that holds the port into a listener. If that fails, or no such socket
        // exists, the port is bound afresh.
        if (listenFd && ::listen(listenFd.get(), 64) != 0) listenFd.reset();
        if (!listenFd) listenFd = openPortSocket(boundPort, true, nullptr);
        listening = static_cast<bool>(listenFd);
        commandResult = listening ? 1 : 0;
        break;
    }
}

// Holds commandMutex until the end, so pending and commandResult serve one caller at a time.
// Returns false when no worker was started, it is stopping, or the command is not done in time;
// *result is then left alone.
bool TestCollector::runCommand(Command command, int* result) {
    std::lock_guard<std::mutex> commandLock(commandMutex);
    std::unique_lock<std::mutex> lock(mutex);
    if (!worker.joinable() || stopping) return false;
    pending = command;
    uint64_t mine = ++commandSerial;
    lock.unlock();
    wake();
    lock.lock();
    // changed is also signalled for accepts and reads, so the predicate looks for this call's own
    // serial number.
    bool done = changed.wait_for(lock, kCommandTimeout, [&] { return commandsDone >= mine || stopping; });
    if (!done || commandsDone < mine) return false;
    if (result) *result = commandResult;
    return true;
}

bool TestCollector::resetConnection() {
    int result = 0;
    return runCommand(Command::ResetLatest, &result) && result == 1;
}

bool TestCollector::closeConnection() {
    int result = 0;
    return runCommand(Command::CloseLatest, &result) && result == 1;
}

size_t TestCollector::resetAllConnections() {
    int result = 0;
    return runCommand(Command::ResetAll, &result) ? static_cast<size_t>(result) : 0;
}

bool TestCollector::stopListening() {
    int result = 0;
    return runCommand(Command::StopListening, &result) && result == 1;
}

bool TestCollector::listenAgain() {
    int result = 0;
    return runCommand(Command::ListenAgain, &result) && result == 1;
}

bool TestCollector::isListening() const {
    std::lock_guard<std::mutex> lock(mutex);
    return listening;
}

void TestCollector::stopReading() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        reading = false;
    }
    // The thread may be inside a poll that still watches the connections; a
    // wake-up makes it rebuild its set. Data it reads before that is kept.
    if (worker.joinable()) wake();
}

void TestCollector::resumeReading() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        reading = true;
    }
    // Without the wake-up, data already waiting could sit until the current poll times out, up to
    // 250 ms.
    if (worker.joinable()) wake();
}

void TestCollector::setReadRate(size_t bytesPerSecond) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pacer.setRate(bytesPerSecond);
    }
    // Ends the current poll so that the new pace, and the shorter poll interval it may bring,
    // apply right away.
    if (worker.joinable()) wake();
}

bool TestCollector::isReading() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reading;
}

size_t TestCollector::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return conns.size();
}

size_t TestCollector::openConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t open = 0;
    for (const Conn& conn : conns) open += conn.state.open ? 1 : 0;
    return open;
}

std::vector<TestCollector::Connection> TestCollector::connections() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Connection> out;
    out.reserve(conns.size());
    for (const Conn& conn : conns) out.push_back(conn.state);
    return out;
}

TestCollector::Connection TestCollector::connection(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (index >= conns.size()) {
        Connection none;
        // A Connection starts out as open, so the out-of-range answer has to clear that.
        none.open = false;
        return none;
    }
    return conns[index].state;
}

std::string TestCollector::bytes(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return index < conns.size() ? conns[index].state.bytes : std::string();
}

std::vector<std::string> TestCollector::connectionBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Conn& conn : conns) out.push_back(conn.state.bytes);
    return out;
}

std::string TestCollector::allBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string out;
    for (const Conn& conn : conns) out += conn.state.bytes;
    return out;
}

size_t TestCollector::totalBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t total = 0;
    for (const Conn& conn : conns) total += conn.state.bytes.size();
    return total;
}

size_t TestCollector::messageCount(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return index < conns.size() ? countIpfixMessages(conns[index].state.bytes) : 0;
}

// Counts connection by connection instead of over allBytes(): a partial message at the end of one
// connection would swallow the start of the next.
size_t TestCollector::totalMessageCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t total = 0;
    for (const Conn& conn : conns) total += countIpfixMessages(conn.state.bytes);
    return total;
}

// The deadline is fixed once, so frequent signals do not extend it, and pred gets a last check
// when it passes. pred runs with the mutex held and must read conns directly; calling a query such
// as totalBytes() from it would lock the mutex twice.
bool TestCollector::waitUntil(const std::function<bool()>& pred, Millis timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_until(lock, Clock::now() + timeout, pred);
}

bool TestCollector::waitFor(const std::function<bool(const std::vector<Connection>&)>& pred,
                            Millis timeout) const {
    std::vector<Connection> snapshot;
    return waitUntil(
        [&] {
            // Rebuilt for each check, which copies all received bytes; the narrower waits below
            // look at conns without copying.
            snapshot.clear();
            for (const Conn& conn : conns) snapshot.push_back(conn.state);
            return pred(snapshot);
        },
        timeout);
}

bool TestCollector::waitForConnections(size_t count, Millis timeout) const {
    return waitUntil([&] { return conns.size() >= count; }, timeout);
}

bool TestCollector::waitForBytes(size_t count, Millis timeout) const {
    return waitUntil(
        [&] {
            size_t total = 0;
            for (const Conn& conn : conns) total += conn.state.bytes.size();
            return total >= count;
        },
        timeout);
}

bool TestCollector::waitForBytesOn(size_t index, size_t count, Millis timeout) const {
    return waitUntil([&] { return index < conns.size() && conns[index].state.bytes.size() >= count; },
                     timeout);
}

bool TestCollector::waitForMessages(size_t count, Millis timeout) const {
    return waitUntil(
        [&] {
            size_t total = 0;
            for (const Conn& conn : conns) total += countIpfixMessages(conn.state.bytes);
            return total >= count;
        },
        timeout);
}

bool TestCollector::waitForMessagesOn(size_t index, size_t count, Millis timeout) const {
    return waitUntil(
        [&] { return index < conns.size() && countIpfixMessages(conns[index].state.bytes) >= count; },
        timeout);
}

// An index that has not been accepted yet keeps this waiting, although connection() reports such
// an index as closed.
bool TestCollector::waitForClosed(size_t index, Millis timeout) const {
    return waitUntil([&] { return index < conns.size() && !conns[index].state.open; }, timeout);
}

}  // namespace testsupport
