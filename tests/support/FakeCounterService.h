#ifndef KELVO_TESTS_SUPPORT_FAKECOUNTERSERVICE_H
#define KELVO_TESTS_SUPPORT_FAKECOUNTERSERVICE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/FdHandle.h"

namespace testsupport {

// A stand-in for the file system's counter service on a UNIX stream socket
// (put it in the test's directory). It greets every connection, answers
// request lines from a script, records them, and on command sends further
// lines (events), stalls or closes. One background thread does all socket
// work without blocking, so a test may write and read large amounts through
// a relay in both directions at once; the controls hand it a job and wait
// (bounded) until it is done, as in TestCollector.
class FakeCounterService {
public:
    using Millis = std::chrono::milliseconds;

    static constexpr const char* DEFAULT_GREETING = "_event_ connect _node_ fake\n";

    // A reply to "kavstat <name>" of at least `bytes` bytes of record lines
    // that never ends: what a broken service might send.
    static std::string endlessReply(const std::string& name, size_t bytes);

    explicit FakeCounterService(std::string socketPath);
    ~FakeCounterService();
    FakeCounterService(const FakeCounterService&) = delete;
    FakeCounterService& operator=(const FakeCounterService&) = delete;

    // Script and behaviour; may change while running.
    void setGreeting(const std::string& bytes);  // empty: say nothing on connect
    // The reply to a request line (without its newline), sent whole.
    void setReply(const std::string& request, const std::string& reply);
    // A reply sent in pieces, with `pause` before every piece after the first.
    void setReplyPieces(const std::string& request, const std::vector<std::string>& pieces, Millis pause);
    // The reply to a request not in the script; default: none.
    void setDefaultReply(const std::string& reply);
    // Every byte received is sent straight back; no request lines are parsed.
    void setEcho(bool on);
    // A stalled service neither reads nor writes; requests wait in the socket.
    void setStalled(bool on);

    // Creates the socket (an old file at the path is removed), listens and
    // starts the thread. False, with a reason in *error when given, on failure.
    bool start(std::string* error = nullptr);
    // Closes everything, removes the socket file and ends the thread.
    void stop();
    const std::string& path() const { return socketPath; }

    // Sends bytes (for example event lines) on every open connection.
    bool sendToAll(const std::string& bytes);
    // Closes every open connection; the listener stays.
    bool closeConnections();

    std::vector<std::string> requests() const;   // request lines, in arrival order
    std::string receivedBytes() const;           // every byte received, all connections
    size_t connectionCount() const;              // accepted so far
    size_t openConnectionCount() const;
    size_t peerClosedCount() const;              // connections the client closed

    bool waitForConnections(size_t count, Millis timeout) const;
    bool waitForRequests(size_t count, Millis timeout) const;
    bool waitForReceivedBytes(size_t count, Millis timeout) const;
    bool waitForPeerClosed(size_t count, Millis timeout) const;

private:
    using Clock = std::chrono::steady_clock;
    // Shared, not copied: a reply of many MiB must go out at once, well
    // within the client's one-second wait for its first line.
    using Bytes = std::shared_ptr<const std::string>;
    struct Piece {
        Bytes bytes;
        Clock::time_point due;
        size_t sent = 0;  // an offset, not an erase: a reply of many MiB must not cost a copy per send
    };
    struct Reply {
        std::vector<Bytes> pieces;
        Millis pause{0};
    };
    struct Conn {
        FdHandle fd;
        std::string partialLine;
        std::deque<Piece> out;
    };

    void run();
    bool runOnThread(std::function<void()> job);
    void acceptPending();
    void readFrom(Conn& conn);
    void answer(Conn& conn, const std::string& request);
    void writeTo(Conn& conn);
    void closeConn(Conn& conn, bool byPeer);
    int pollTimeoutMs() const;
    bool waitUntil(const std::function<bool()>& pred, Millis timeout) const;

    const std::string socketPath;
    FdHandle listenFd;
    FdHandle wakeRead, wakeWrite;
    std::thread worker;
    std::vector<Conn> conns;  // worker thread only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string greeting = DEFAULT_GREETING;
    std::map<std::string, Reply> script;
    std::string defaultReply;
    bool echo = false;
    bool stalled = false;
    bool stopping = false;
    std::vector<std::function<void()>> jobs;
    uint64_t jobsQueued = 0;
    uint64_t jobsDone = 0;
    std::vector<std::string> lines;
    std::string received;
    size_t accepted = 0;
    size_t openCount = 0;
    size_t closedByPeer = 0;
};

}  // namespace testsupport

#endif
