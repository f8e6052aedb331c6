// The collector side of the export: connecting, queueing each collector's
// messages and sending them without waiting, so that every collector is
// served at its own pace.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorCtrl.h"
#include "util/LogExcerpt.h"
#include "util/MemoryRelease.h"
#include "util/Socket.h"

namespace {

// How long one send waits for a pending connect to complete.
constexpr int CONNECT_CHECK_MS = 50;
// Failed connects in a row after which the collector's name is resolved again,
// at most once per RESOLVE_INTERVAL seconds.
constexpr uint32_t FAILURES_BEFORE_RESOLVE = 10;
constexpr time_t RESOLVE_INTERVAL = 60;
// The longest single wait for a connection's room while collectors are awaited.
constexpr int64_t AWAIT_STEP_MICROS = 50000;
// How often the stop looks whether the collectors acknowledged what their connections hold.
constexpr int ACKNOWLEDGED_LOOK_MS = 5;
// A full connection that took nothing for STALLED_AFTER_MICROS is not
// waited on, which would put every wait of the loop through a poll; it is
// looked at every STALLED_LOOK_MICROS instead, so a collector that reads
// again is served within that.
constexpr int64_t STALLED_AFTER_MICROS = 1000000;
constexpr int64_t STALLED_LOOK_MICROS = 50000;

}  // namespace

bool SensorCtrl::sendIPFIXPackets(SensorCtrlBlock* ctrlBlock, const char* metricPkt, uint32_t pktSize,
                                  const char* tmplPkt, uint32_t tmplPktSize, uint32_t virtSensor,
                                  std::vector<bool>* failedCollectors) {
    if (outputSockets.empty()) {
        reportNextConnectionError = true;
        return true;
    }
    bool delivered = true;
    // A collector that only cannot keep up says nothing about connections:
    // it must not keep another collector's next failure from being logged.
    bool connectionTrouble = false;
    OutgoingMessage metric{metricPkt, pktSize, nullptr};
    OutgoingMessage templ{tmplPkt, tmplPktSize, nullptr};
    for (size_t i = 0; i < outputSockets.size(); ++i) {
        if (failedCollectors != nullptr && (*failedCollectors)[i]) {
            delivered = false;
            if (!collectorQueues[i].sampleDropped()) connectionTrouble = true;
            continue;
        }
        CollectorResult result = sendToCollector(*ctrlBlock, i, metric, templ, virtSensor);
        if (result != CollectorResult::Delivered) delivered = false;
        if (result == CollectorResult::Failed) {
            connectionTrouble = true;
            // Counted until the connection is back, or it is given up at the
            // stop; at the stop the sample is named by the line of its own
            // sensor's last poll instead, so that no line counts it twice.
            if (!stopping) collectorQueues[i].missSample();
        }
        const bool missed = result == CollectorResult::Failed || result == CollectorResult::Dropped;
        if (missed && failedCollectors != nullptr) (*failedCollectors)[i] = true;
    }
    if (!connectionTrouble) reportNextConnectionError = true;
    return delivered;
}

SensorCtrl::CollectorResult SensorCtrl::sendToCollector(SensorCtrlBlock& cb, size_t collector,
                                                        OutgoingMessage& metric, OutgoingMessage& templ,
                                                        uint32_t virtSensor) {
    Socket& sock = *outputSockets[collector];
    CollectorResult success = CollectorResult::Delivered;

    if (!sock.isConnecting() && !sock.isConnected()) {
        // A collector that ends its connections at once is not asked again
        // faster than one that refuses them.
        if (!sock.reconnectDue()) return CollectorResult::Failed;
        const std::string oldAddress = sock.getPeerAddrAsString();
        const time_t now = Socket::clockNow();
        if (isBlasterMode()) {
            // Blaster mode connects at once and sends this poll's data.
            if (!sock.connectSync()) {
                reportConnectFailure(sock, oldAddress);
                return CollectorResult::Failed;
            }
            cb.setTemplateSent(&sock, virtSensor, false);
            success = CollectorResult::DeliveredAfterConnect;
        } else {
            // Not twice in the second in which a connect got under way.
            if (sock.getLastConnectTime() == now) return CollectorResult::Failed;
            if (sock.getFailureCount() >= FAILURES_BEFORE_RESOLVE &&
                now - sock.getLastResolveTime() >= RESOLVE_INTERVAL) {
                if (!sock.refreshRemoteAddrsList()) {
                    log->logError("Failed to resolve collector %s ip address, will retry",
                                  logExcerpt(sock.getDestHost()).c_str());
                    return CollectorResult::Failed;
                }
                if (sock.getPeerAddrAsString() != oldAddress)
                    log->logWarning(
                        "The ip address of collector %s has changed, old Address was: %s, new "
                        "address is: %s",
                        logExcerpt(sock.getDestHost()).c_str(), oldAddress.c_str(), sock.getPeerAddrAsString().c_str());
            }
            if (!sock.connectAsync()) reportConnectFailure(sock, sock.getPeerAddrAsString());
            // This poll's data does not wait for a connection that only now starts.
            cb.setTemplateSent(&sock, virtSensor, false);
            return CollectorResult::Failed;
        }
    }

    const CollectorResult ready = connectionReady(collector);
    if (ready != CollectorResult::Delivered) return ready;
    const CollectorResult queued = queueMessages(cb, collector, metric, templ, virtSensor);
    if (queued != CollectorResult::Delivered) return queued;

    sock.resetFailureCount();
    // A connection that may end at once like the ones before it ends no
    // outage: its collector's return is told once a connection holds.
    const bool noNews = sock.endingAtOnce();
    if (sock.isConnecting()) {
        sock.resetConnectingFlag();
        if (!noNews)
            log->logInfo("Connection to %s (%s) successfully established.", logExcerpt(sock.getDestHost()).c_str(),
                         sock.getPeerAddrAsString().c_str());
    }
    if (noNews) return success;
    if (const uint32_t missed = collectorQueues[collector].takeMissed())
        log->logWarning("Collector at %s missed %u samples while it was not connected", collectorText(sock).c_str(),
                        missed);
    return success;
}

SensorCtrl::CollectorResult SensorCtrl::connectionReady(size_t collector) {
    Socket& sock = *outputSockets[collector];
    if (!sock.checkConnection(CONNECT_CHECK_MS)) {
        // A refused non-blocking connect shows only here: the check clears the
        // socket's connecting state, and the outage would otherwise go unlogged.
        if (!sock.isConnecting() && !sock.isConnected()) reportConnectFailure(sock, sock.getPeerAddrAsString());
        return CollectorResult::Failed;
    }
    if (errorCheckDue(collector) && sock.hasError() != 0) {
        std::string text;
        int code = sock.getLastError(text);
        if (sock.getFailureCount() == 1 && !sock.endingAtOnce()) {
            log->logError("Error on socket to %s: %s (%d)", logExcerpt(sock.getDestHost()).c_str(), text.c_str(),
                          code);
            // This line reports the outage: its failed reconnects stay quiet
            // until a pass reaches every collector again.
            reportNextConnectionError = false;
        }
        dropConnection(collector);
        return CollectorResult::Failed;
    }
    return CollectorResult::Delivered;
}

SensorCtrl::CollectorResult SensorCtrl::queueMessages(SensorCtrlBlock& cb, size_t collector, OutgoingMessage& metric,
                                                      OutgoingMessage& templ, uint32_t virtSensor) {
    Socket& sock = *outputSockets[collector];
    CollectorQueue& queue = collectorQueues[collector];
    const bool templateDue = !cb.isTemplateSent(&sock, virtSensor);
    const bool lostBefore = queue.sampleLost();
    // The data message goes only with its template message, so both or neither.
    const bool added = queue.add(metric.bytes(), monotonicMicros(), templateDue ? templ.bytes() : nullptr);
    if (!added && !lostBefore && queue.sampleKeptInPart())
        log->logError(
            "Collector at %s could not hold the rest of the sample of sensor %s: it has that sample "
            "incomplete",
            collectorText(sock).c_str(), cb.sensor->getName().c_str());
    reportRunBegun(collector);
    if (!added) return CollectorResult::Dropped;
    if (templateDue) cb.setTemplateSent(&sock, virtSensor, true);
    // A connection still being set up sends at once, as its first send completes it.
    const bool sendNow =
        !inExportPass || !sock.isConnected() || sock.isConnecting() || queue.bytes() >= BATCH_SEND_BYTES;
    if (sendNow && !flushCollector(collector)) return CollectorResult::Failed;
    return CollectorResult::Delivered;
}

bool SensorCtrl::flushCollector(size_t collector) {
    Socket& sock = *outputSockets[collector];
    CollectorQueue& queue = collectorQueues[collector];
    if (queue.empty() && !queue.behind()) return true;
    const int64_t now = monotonicMicros();
    if (!queue.empty()) {
        // Late samples go before a collector that reads again gets them.
        if (!stopping && !finishingAtStop) queue.dropLate(now, averagePace);
        // A full connection is offered bytes again only once it has room.
        const ssize_t written =
            queue.writeTo([&sock](const iovec* parts, int count) { return sock.sendAvailable(parts, count); }, now);
        // A collector that takes nothing for the socket's time-out is given up
        // like a send that timed out.
        if (written < 0 || queue.stalled(now, static_cast<int64_t>(socketTimeout) * 1000000)) {
            // No connection is made again once the stop began.
            if (stopping || finishingAtStop)
                log->logError("Sending to %s failed during the stop: the collector is given up",
                              logExcerpt(sock.getDestHost()).c_str());
            else if (!sock.endingAtOnce())
                log->logError("Sending to %s failed. Reconnecting!", logExcerpt(sock.getDestHost()).c_str());
            dropConnection(collector);
            return false;
        }
        if (queue.keepsManyHandedOver()) queue.acknowledged(sock.unacknowledgedBytes());
    }
    reportRunBegun(collector);
    // Megabytes that waited here and are gone: the allocator gives them back
    // (once per pass at most).
    if (!inExportPass) releaseFreeMemoryAfter(queue.takePeakOnceEmpty());
    const CollectorQueue::Losses run = queue.endRunOnceCaughtUp(now);
    if (run.samples != 0)
        log->logInfo("Collector at %s has caught up: %s", collectorText(sock).c_str(),
                     droppedRunText(run.samples, run.inPart).c_str());
    return true;
}

std::string SensorCtrl::droppedRunText(uint32_t dropped, uint32_t incomplete) {
    std::string text = std::to_string(dropped) + " samples were dropped for it";
    if (incomplete != 0) text += ", " + std::to_string(incomplete) + " of them sent in part (left incomplete)";
    return text;
}

bool SensorCtrl::flushCollectorQueues() {
    std::vector<pollfd> full = fullConnections();
    if (!full.empty() && poll(full.data(), full.size(), 0) > 0) noteRoom(full);
    return sendCollectorQueues();
}

bool SensorCtrl::sendCollectorQueues() {
    bool allEmpty = true;
    for (size_t i = 0; i < collectorQueues.size(); ++i) {
        flushCollector(i);
        allEmpty = allEmpty && collectorQueues[i].empty();
    }
    return allEmpty;
}

std::vector<pollfd> SensorCtrl::fullConnections(std::vector<pollfd>* stalledOut) const {
    std::vector<pollfd> fds;
    const int64_t now = stalledOut != nullptr ? monotonicMicros() : 0;
    for (size_t i = 0; i < collectorQueues.size(); ++i) {
        if (collectorQueues[i].empty() || outputSockets[i]->fd() < 0) continue;
        const bool stalled = stalledOut != nullptr && collectorQueues[i].stalled(now, STALLED_AFTER_MICROS);
        (stalled ? *stalledOut : fds).push_back({outputSockets[i]->fd(), POLLOUT, 0});
    }
    return fds;
}

void SensorCtrl::noteRoom(const std::vector<pollfd>& fds) {
    for (const pollfd& p : fds) {
        // An error or hang-up shows in the next send.
        if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
        for (size_t i = 0; i < outputSockets.size(); ++i)
            if (outputSockets[i]->fd() == p.fd) collectorQueues[i].roomAgain();
    }
}

bool SensorCtrl::awaitCollectorQueues(int64_t deadline, const std::function<void(int64_t)>& afterEachSend) {
    for (bool looked = false;; looked = true) {
        if (looked ? sendCollectorQueues() : flushCollectorQueues()) return true;
        const int64_t now = monotonicMicros();
        if (afterEachSend) afterEachSend(now);
        const int64_t left = deadline - now;
        if (left <= 0) return false;
        std::vector<pollfd> waiting = fullConnections();
        const int64_t step = std::min(left, AWAIT_STEP_MICROS);
        if (poll(waiting.data(), waiting.size(), static_cast<int>((step + 999) / 1000)) > 0) noteRoom(waiting);
    }
}

bool SensorCtrl::collectorsWaiting() const {
    return std::any_of(collectorQueues.begin(), collectorQueues.end(),
                       [](const CollectorQueue& q) { return !q.empty(); });
}

void SensorCtrl::reportRunBegun(size_t collector) {
    if (collectorQueues[collector].takeRunBegun())
        log->logError("Collector at %s cannot keep up: its samples are dropped until it catches up",
                      collectorText(*outputSockets[collector]).c_str());
}

int SensorCtrl::waitForWork(sensorMsgHdr*& msg, const ReplyWait::Wait& wait) {
    if (!collectorsWaiting()) return getMsg(ctrlQueue, msg, wait.micros, wait.minMessages);
    // The connections of waiting collectors are full: they wake the loop when
    // they take bytes again; the stalled ones are looked at now and then.
    std::vector<pollfd> stalled;
    std::vector<pollfd> fds = fullConnections(&stalled);
    const int64_t now = monotonicMicros();
    int64_t limit = earlierWait(wait.micros, collectorDeadlineWait(now));
    msg = nullptr;
    if (!stalled.empty()) {
        if (now - stalledLookedAt >= STALLED_LOOK_MICROS) {
            stalledLookedAt = now;
            if (poll(stalled.data(), stalled.size(), 0) > 0) {
                noteRoom(stalled);
                return -1;
            }
        }
        limit = earlierWait(limit, std::max<int64_t>(stalledLookedAt + STALLED_LOOK_MICROS - now, 0));
    }
    if (fds.empty()) return getMsg(ctrlQueue, msg, limit, wait.minMessages);
    const sensorQueue_t::FdWait woken = ctrlQueue.waitWithFds(fds, limit, wait.minMessages);
    noteRoom(fds);
    if (woken == sensorQueue_t::FdWait::Descriptors) return -1;
    return getMsg(ctrlQueue, msg, 0);
}

int64_t SensorCtrl::collectorDeadlineWait(int64_t now) const {
    int64_t next = -1;
    const int64_t stallLimit = static_cast<int64_t>(socketTimeout) * 1000000;
    for (const CollectorQueue& queue : collectorQueues) {
        if (queue.empty()) continue;
        next = earlierWait(next, std::max<int64_t>(queue.stalledAt(stallLimit) - now, 0));
        const int64_t lateAt = queue.nextLateAt(averagePace);
        if (lateAt >= 0) next = earlierWait(next, std::max<int64_t>(lateAt - now, 0));
    }
    return next;
}

void SensorCtrl::finishCollectorQueues() {
    // From here the stop alone decides what goes, and says so.
    finishingAtStop = true;
    std::vector<size_t> dropped(collectorQueues.size(), 0);
    auto reportRun = [&](size_t i) {
        const CollectorQueue::Losses run = collectorQueues[i].takeRun();
        if (run.samples != 0)
            log->logError("Collector at %s did not catch up before the stop: %s",
                          collectorText(*outputSockets[i]).c_str(), droppedRunText(run.samples, run.inPart).c_str());
    };
    // Only the sample already begun is still sent; what it lost before is
    // told apart from what it loses at the stop.
    auto finishOnly = [&](size_t i) {
        reportRun(i);
        dropped[i] += collectorQueues[i].dropAtStop(CollectorQueue::StopKeeps::BegunSample);
    };
    // A collector that is behind would lose its newest samples anyway: all
    // of the stop's time goes to finishing its begun sample.
    for (size_t i = 0; i < collectorQueues.size(); ++i)
        if (collectorQueues[i].behind()) finishOnly(i);
    if (stopping)
        awaitCollectorQueues(stopFlushDeadline - STOP_FINISH_MICROS);
    else
        flushCollectorQueues();
    for (size_t i = 0; i < collectorQueues.size(); ++i)
        if (!collectorQueues[i].empty()) finishOnly(i);
    if (stopping) finishBegunSamples(stopFlushDeadline, dropped);
    awaitAcknowledged(stopping ? stopFlushDeadline : monotonicMicros() + STOP_PACE_WINDOW_MICROS);
    for (size_t i = 0; i < collectorQueues.size(); ++i) {
        reportRun(i);
        reportGivenUp(i);
        leaveCollector(i, dropped[i]);
    }
}

void SensorCtrl::finishBegunSamples(int64_t deadline, std::vector<size_t>& dropped) {
    const int64_t start = monotonicMicros();
    std::vector<size_t> startBytes(collectorQueues.size());
    std::vector<bool> givenUp(collectorQueues.size(), false);
    for (size_t i = 0; i < collectorQueues.size(); ++i) startBytes[i] = collectorQueues[i].bytes();
    // A collector whose pace cannot finish its sample in time gives up the
    // rest of it at once: its begun message then has the time left, so that
    // its stream still ends with a whole message.
    awaitCollectorQueues(deadline, [&](int64_t now) {
        const int64_t elapsed = now - start;
        if (elapsed < STOP_PACE_WINDOW_MICROS) return;
        for (size_t i = 0; i < collectorQueues.size(); ++i) {
            CollectorQueue& queue = collectorQueues[i];
            if (givenUp[i] || queue.empty()) continue;
            const double pace = static_cast<double>(startBytes[i] - queue.bytes()) / static_cast<double>(elapsed);
            if (static_cast<double>(queue.bytes()) <= pace * static_cast<double>(deadline - now)) continue;
            givenUp[i] = true;
            dropped[i] += queue.dropAtStop(CollectorQueue::StopKeeps::BegunMessage);
        }
    });
}

void SensorCtrl::awaitAcknowledged(int64_t deadline) {
    std::vector<size_t> held(outputSockets.size(), SIZE_MAX);
    for (int64_t now = monotonicMicros(), progressAt = now; now < deadline; now = monotonicMicros()) {
        bool waiting = false;
        for (size_t i = 0; i < outputSockets.size(); ++i) {
            const size_t unacknowledged = outputSockets[i]->fd() >= 0 ? outputSockets[i]->unacknowledgedBytes() : 0;
            if (unacknowledged < held[i]) progressAt = now;
            held[i] = unacknowledged;
            waiting = waiting || unacknowledged != 0;
        }
        // Collectors that take nothing are not waited for.
        if (!waiting || now - progressAt >= STOP_PACE_WINDOW_MICROS) return;
        // Nothing tells when a peer acknowledges: a look every few milliseconds.
        poll(nullptr, 0, ACKNOWLEDGED_LOOK_MS);
    }
}

void SensorCtrl::leaveCollector(size_t collector, size_t dropped) {
    Socket& sock = *outputSockets[collector];
    CollectorQueue& queue = collectorQueues[collector];
    const bool cutShort = queue.oldestBegun();
    dropped += queue.dropAtStop(CollectorQueue::StopKeeps::Nothing);
    const CollectorQueue::Losses queued = queue.takeStopLosses();
    // Counted as lost, then discarded: what the connection still holds must
    // not reach the collector after the count. What it had not sent is lost;
    // what it sent and had not had acknowledged may have arrived or not.
    const size_t unacknowledged = sock.unacknowledgedBytes();
    const size_t unsent = sock.unsentBytes();
    const uint32_t mayHaveArrived = queue.sentUnacknowledged(unacknowledged, unsent);
    if (unacknowledged != 0)
        sock.closeDiscardingUnacknowledged();
    else
        sock.closeSocket(false);
    queue.dropAll(unsent, CollectorQueue::Cause::Stop);
    const CollectorQueue::Losses held = queue.takeStopLosses();
    if (dropped != 0) {
        const std::string lost = queued.samples != 0 ? ", " + std::to_string(queued.samples) + " samples lost" : "";
        log->logError("Collector at %s could not take its last %zu messages before the stop: they are dropped%s%s%s",
                      collectorText(sock).c_str(), dropped, lost.c_str(),
                      queued.inPart != 0 ? ", its last sample left incomplete" : "",
                      cutShort ? ", one of them cut short" : "");
    }
    if (held.samples != 0)
        log->logError(
            "Collector at %s had not acknowledged its last %u samples when the stop closed its "
            "connection: they are lost%s",
            collectorText(sock).c_str(), held.samples, held.inPart != 0 ? ", one of them left incomplete" : "");
    if (mayHaveArrived != 0)
        log->logWarning(
            "Collector at %s had %u more samples sent but not acknowledged when the stop closed its connection: "
            "at most %u of them are lost",
            collectorText(sock).c_str(), mayHaveArrived, mayHaveArrived);
}

void SensorCtrl::reportGivenUp(size_t collector) {
    const Socket& sock = *outputSockets[collector];
    const uint32_t missed = collectorQueues[collector].takeMissed();
    if (missed == 0 && (sock.isConnected() || sock.isConnecting())) return;
    if (missed == 0)
        log->logError("Collector at %s is given up at the stop: it was not connected", collectorText(sock).c_str());
    else
        log->logError("Collector at %s is given up at the stop: %u samples were missed while it was not connected",
                      collectorText(sock).c_str(), missed);
}

void SensorCtrl::beginExportPass() {
    errorCheckedInPass.assign(outputSockets.size(), false);
    // What the connections take now, stale samples gone, before the pass adds to it.
    sendCollectorQueues();
    inExportPass = true;
}

bool SensorCtrl::errorCheckDue(size_t collector) {
    // A full connection is looked at by the poll that waits for its room,
    // which wakes on an error or a reset too; the send after it tells which.
    // So a collector that takes nothing costs no system call per message.
    if (collectorQueues[collector].waitingForRoom()) return false;
    if (!inExportPass) return true;
    const bool due = !errorCheckedInPass[collector];
    errorCheckedInPass[collector] = true;
    return due;
}

void SensorCtrl::endExportPass() {
    inExportPass = false;
    sendCollectorQueues();
}

std::string SensorCtrl::collectorText(const Socket& sock) {
    return logExcerpt(sock.getDestHost()) + " (" + sock.getPeerAddrAsString() + ") for service " +
           logExcerpt(sock.getDestService());
}

// The next connection starts with the template messages again.
void SensorCtrl::dropConnection(size_t collector) {
    Socket& sock = *outputSockets[collector];
    CollectorQueue& queue = collectorQueues[collector];
    const size_t held = queue.bytes();
    // Counted as lost with the connection, then discarded, so that a
    // collector that reads again does not get what was counted.
    const size_t unacknowledged = sock.unacknowledgedBytes();
    sock.connectionGivenUp();
    sock.closeDiscardingUnacknowledged();
    resetConnectionStatus(&sock);
    // Messages queued for the closed connection must not reach the next one.
    queue.dropAll(unacknowledged);
    // A run of dropped samples ends here too, with what the connection takes
    // along; else what it takes along counts with what it misses until it is back.
    if (queue.behind()) {
        const CollectorQueue::Losses run = queue.takeRun();
        log->logError("Collector at %s did not catch up before its connection was dropped: %s",
                      collectorText(sock).c_str(),
                      droppedRunText(run.samples + queue.takeMissed(), run.inPart).c_str());
    }
    releaseFreeMemoryAfter(held);
}

void SensorCtrl::reportConnectFailure(const Socket& sock, const std::string& addrText) {
    if (!reportNextConnectionError) return;
    log->logError("Failed to connect to collector at %s (%s) for service %s, will retry",
                  logExcerpt(sock.getDestHost()).c_str(), addrText.c_str(), logExcerpt(sock.getDestService()).c_str());
    reportNextConnectionError = false;
}

void SensorCtrl::resetConnectionStatus(const Socket* sock) {
    for (SensorCtrlBlock* cb : sensors) cb->removeConnectionStatus(sock);
}
