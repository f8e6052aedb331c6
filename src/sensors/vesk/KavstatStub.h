#ifndef KELVO_SENSORS_VESK_KAVSTATSTUB_H
#define KELVO_SENSORS_VESK_KAVSTATSTUB_H

// The daemon's one client of the file system's counter tool, shared by every
// counter sensor: it runs the socket relay as a child, writes each query as
// one line and reads the reply, skipping the tool's unsolicited events.
// Queries are serialised; a lost relay is dropped and started again on a
// later query, but never sooner than the restart spacing after the last good
// start, so a missing tool does not make every poll start a process. The
// protocol carries no request id: a reply whose begin line names another
// query, the tail of an earlier reply, or bytes other than events before a
// query or right after a reply show that the replies are out of step (see
// LineExchange). The reply is then dropped and the relay started again at
// once, since a fresh connection has no old block to follow.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "sensors/vesk/CounterReplyRule.h"
#include "sensors/vesk/KavstatResponse.h"
#include "util/LineExchange.h"
#include "util/Logger.h"
#include "util/RestartGate.h"
#include "util/SharedClient.h"

class KavstatStub {
public:
    // How much of a malformed line its log line shows.
    static constexpr std::size_t kMalformedLineShown = 80;

    // Takes a reference to the process-wide client, made on the first call
    // from the configured relay path; null when that path is not executable
    // or the client has been destroyed by the last release.
    static KavstatStub* getInstance();
    // Gives the reference back and clears the caller's pointer; the last
    // release destroys the client for good.
    static void releaseInstance(KavstatStub*& stub);

    // Starts the relay and waits for the tool's greeting. Tests make their
    // own clients; the daemon's comes from getInstance.
    KavstatStub(std::unique_ptr<Logger> logger, std::string relayPath, RestartGate gate = RestartGate());
    ~KavstatStub();
    KavstatStub(const KavstatStub&) = delete;
    KavstatStub& operator=(const KavstatStub&) = delete;

    // Sends one query line and returns the first reply that is not an event:
    // complete (isResponse), an error reply, or one cut short (unknown).
    // Null when nothing usable came back; the relay is then dropped when the
    // link is lost or out of step (no relay, failed write, end of output, a
    // line of unknown kind outside a reply, no line at all, a reply beyond
    // kMaxReplyBytes or kMaxExchangeTime, another query's reply, bytes right
    // after the reply). A line of unknown kind or an event inside this
    // query's reply fails this query only.
    // A greeted relay that ended unasked before the first query is started
    // again at once for that query.
    // why, when given, tells in a few words why the reply is not a complete
    // one (empty for a complete reply).
    std::unique_ptr<KavstatResponse> executeQuery(const std::string& query, std::string* why = nullptr);

    // One reply read from a file (a saved reply), at most kMaxReplyBytes.
    std::unique_ptr<KavstatResponse> createKavstatResponseFromFile(const std::string& path);

    bool isConnected() const;
    // Tests shrink the reply cap (kMaxReplyBytes by default).
    void setMaxReplyBytes(std::size_t bytes);
    // Benchmarks: the shortest watch of a reply's end (0: no check at all),
    // and watching every reply for it.
    void setReplySettle(std::chrono::milliseconds settle) { relay.setSettle(settle); }
    void watchAlways() { relay.watchAlways(); }
    // Whether the relay was caught out of step and its episode lasts (for
    // the replies to query: each query's are watched for its own proofs).
    bool caught() const { return relay.caught(); }
    bool caught(const std::string& query) const { return relay.caught(query); }

    // The process-wide state behind getInstance.
    static SharedClient<KavstatStub>& shared();
    // Made by the shared state: the relay path from the daemon's
    // configuration, checked to be executable.
    static KavstatStub* createFromConfig();

private:
    bool connect();
    void disconnect();
    // Reads the relay's greeting: an event line within the tool's pause.
    bool greeted();
    // One query on the running relay. idleEnd: the relay was found gone
    // (write refused or output ended before any reply line).
    std::unique_ptr<KavstatResponse> exchange(const std::string& query, bool& idleEnd, std::string& why);

    std::unique_ptr<Logger> log;
    const std::string proxyFilename;
    mutable std::mutex mutex;  // held for every query and for teardown
    LineExchange relay;              // its gate marked at every good start
    bool idleSinceGreeting = false;  // greeted, no query sent yet
    std::size_t maxReplyBytes = kMaxReplyBytes;
    std::string capText;  // both caps of maxReplyBytes, for the log
};

#endif
