#ifndef KELVO_SENSORS_KAVSTATSOCKPROXY_COUNTERSOCKETRELAY_H
#define KELVO_SENSORS_KAVSTATSOCKPROXY_COUNTERSOCKETRELAY_H

#include <functional>
#include <string>

#include "sensors/kavstatSockProxy/Worker.h"
#include "util/FdHandle.h"

// Connects to the counter service's UNIX socket and copies bytes both ways
// between it and a request/reply descriptor pair, one thread per direction
// ("FromTo thread": requests to the socket, "ToFrom thread": the socket to
// the replies). Failures are written as a message line on the reply
// descriptor, which is what the client reads.
class CounterSocketRelay {
public:
    static constexpr int EXIT_RELAYED = 0;
    static constexpr int EXIT_FAILED = 255;

    using ThreadStarter = std::function<bool(Thread&)>;

    explicit CounterSocketRelay(std::string socketPath);

    // Tests make a thread start fail through this.
    void setThreadStarter(ThreadStarter starter) { startThread = std::move(starter); }
    // How long a direction waits for its first data before it ends the relay,
    // and between its looks at whether the other direction has ended.
    void setReadTimeout(int millis) { readTimeoutMillis = millis; }

    // Relays until both directions have ended; takes both descriptors.
    // Returns the exit status: EXIT_RELAYED, or EXIT_FAILED when the service
    // cannot be reached, is not trusted, or a relay thread cannot start.
    int run(FdHandle requests, FdHandle replies);

private:
    FdHandle connectToService(int replies) const;

    std::string socketPath;
    ThreadStarter startThread;
    int readTimeoutMillis = Worker::READ_TIMEOUT_MILLISECS;
};

#endif
