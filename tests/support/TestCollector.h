#ifndef KELVO_TESTS_SUPPORT_TESTCOLLECTOR_H
#define KELVO_TESTS_SUPPORT_TESTCOLLECTOR_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ReadPacer.h"
#include "util/FdHandle.h"

namespace testsupport {

// A loopback IPFIX collector for tests. It listens on 127.0.0.1 (or another
// loopback address) with an ephemeral port, accepts any number of connections
// over its life and keeps the bytes of each connection apart (index = order
// of acceptance). One background thread does all socket work; the controls
// below hand it a command and wait (bounded) until it has been carried out, so no descriptor
// is closed while that thread may still poll it.
class TestCollector {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    // State of one accepted connection, as a copy.
    struct Connection {
        std::string bytes;      // everything read so far
        bool open = true;       // still open on our side
        bool peerClosed = false;  // the sender closed it (end of stream)
        bool resetByUs = false;   // closed by resetConnection()
        bool closedByUs = false;  // closed by closeConnection()
        bool readError = false;   // a read failed (for example a reset from the sender)
    };

    TestCollector();
    ~TestCollector();
    TestCollector(const TestCollector&) = delete;
    TestCollector& operator=(const TestCollector&) = delete;

    // Receive buffer size (SO_RCVBUF) given to the listener and so to every
    // accepted connection; 0 keeps the system default. A small buffer makes a
    // sender's queue fill quickly once reading stops. Call before start().
    void setReceiveBufferSize(int bytes) { receiveBufferSize = bytes; }
    // Another loopback address to listen on (host byte order, 127.x.y.z), for
    // a name that resolves to several addresses. Call before start().
    void setListenAddress(uint32_t loopbackAddress) { listenAddress = loopbackAddress; }
    // Closes every connection as soon as it is accepted, as a collector does
    // that takes connections and cannot serve them. Call before start().
    void setCloseOnAccept(bool close) { closingOnAccept = close; }

    // Binds its loopback address on an ephemeral port, listens and starts the thread.
    // False (with a reason in *error when given) when that fails.
    bool start(std::string* error = nullptr);
    // Closes every descriptor and ends the thread; also done by the destructor.
    void stop();

    uint16_t port() const { return boundPort; }

    size_t connectionCount() const;
    size_t openConnectionCount() const;
    std::vector<Connection> connections() const;
    Connection connection(size_t index) const;   // empty, closed Connection when out of range
    std::string bytes(size_t index) const;       // bytes of one connection
    std::vector<std::string> connectionBytes() const;   // per connection, for IpfixStreamChecker::checkAll
    std::string allBytes() const;                // every connection's bytes, in order
    size_t totalBytes() const;
    // Whole IPFIX messages (framed by the header's length) at the start of the
    // connection's bytes, or of all connections together.
    size_t messageCount(size_t index) const;
    size_t totalMessageCount() const;

    // Bounded waits; true when the condition held before the deadline.
    bool waitForConnections(size_t count, Millis timeout) const;
    bool waitForBytes(size_t count, Millis timeout) const;            // all connections together
    bool waitForBytesOn(size_t index, size_t count, Millis timeout) const;
    bool waitForMessages(size_t count, Millis timeout) const;         // all connections together
    bool waitForMessagesOn(size_t index, size_t count, Millis timeout) const;
    bool waitForClosed(size_t index, Millis timeout) const;           // connection no longer open
    // Waits until pred(connections()) holds; pred runs under the lock, keep it short.
    bool waitFor(const std::function<bool(const std::vector<Connection>&)>& pred,
                 Millis timeout) const;

    // Resets the most recently accepted connection that is still open (RST,
    // through SO_LINGER with a zero time-out). False when none is open.
    bool resetConnection();
    // Closes the most recently accepted open connection the orderly way (FIN,
    // after reading what has arrived), as a collector that exits does. False
    // when none is open.
    bool closeConnection();
    // Resets every open connection; returns how many were reset.
    size_t resetAllConnections();
    // Stops reading every connection (new ones included), so the sender's
    // buffers fill; resumeReading() reads again.
    void stopReading();
    void resumeReading();
    bool isReading() const;
    // Reads at most this many bytes a second over all connections, as a
    // collector that cannot read faster; 0 reads as fast as bytes come. With
    // a small receive buffer the sender soon meets the pace. May be changed
    // at any time.
    void setReadRate(size_t bytesPerSecond);
    // Closes the listener; connects are then refused. The port stays
    // reserved by a bound, non-listening socket so listenAgain() gets it back.
    bool stopListening();
    // Listens again on the same port.
    bool listenAgain();
    bool isListening() const;

private:
    enum class Command { None, ResetLatest, CloseLatest, ResetAll, StopListening, ListenAgain };
    struct Conn {
        FdHandle fd;
        Connection state;
    };

    void run();
    bool runCommand(Command command, int* result);
    void execute(Command command);
    void acceptPending();
    void readFrom(Conn& conn);
    void resetConn(Conn& conn);
    void closeConn(Conn& conn);
    void wake();
    FdHandle openPortSocket(uint16_t wantedPort, bool listenNow, std::string* error);
    bool waitUntil(const std::function<bool()>& pred, Millis timeout) const;

    int receiveBufferSize = 0;
    uint32_t listenAddress = 0x7f000001;   // 127.0.0.1
    bool closingOnAccept = false;
    uint16_t boundPort = 0;
    FdHandle listenFd;   // listening, or bound only while not listening
    bool listening = false;
    FdHandle wakeRead, wakeWrite;
    std::thread worker;
    std::vector<char> readBuffer;   // used by the worker thread only

    std::mutex commandMutex;   // one control command at a time
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Conn> conns;
    bool reading = true;
    ReadPacer pacer;
    bool stopping = false;
    Command pending = Command::None;
    uint64_t commandSerial = 0;   // commands handed to the thread
    uint64_t commandsDone = 0;    // commands it has carried out
    int commandResult = 0;
};

// Number of whole IPFIX messages at the start of bytes (framing by the
// header's length field; stops at a length below 16 or a partial message).
size_t countIpfixMessages(const std::string& bytes);

}  // namespace testsupport

#endif
