#ifndef KELVO_SENSORS_KAVSTATSOCKPROXY_WORKER_H
#define KELVO_SENSORS_KAVSTATSOCKPROXY_WORKER_H

#include "util/Thread.h"

// Body of one copying thread of the counter-socket relay: copies what it
// reads on one descriptor to the other until its source ends or fails, its
// source brings nothing within the first read time-out (a second), or the
// other direction has ended (stop(), seen within a read time-out).
class Worker : public Runnable {
public:
    static constexpr int READ_TIMEOUT_MILLISECS = 1000;

    // Which end of this worker's pair is the socket the two workers share.
    enum class SocketEnd { Source, Destination };

    explicit Worker(SocketEnd socketEnd, int readTimeoutMillis = READ_TIMEOUT_MILLISECS)
        : socketEnd(socketEnd), readTimeoutMillis(readTimeoutMillis) {}

    // arg points to two ints: the source descriptor, then the destination.
    void* run(void* arg) override;
    void setOther(Runnable* worker) { other = worker; }

private:
    void copyUntilEnd();
    void endDirection();

    int srcSock = -1;
    int dstSock = -1;
    char buf[4096];
    Runnable* other = nullptr;
    const SocketEnd socketEnd;
    const int readTimeoutMillis;
};

#endif
