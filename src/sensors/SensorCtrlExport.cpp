// The export side of the controller: collector connections and the IPFIX
// messages built from one data reply.
#include <algorithm>
#include <cstring>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/LogExcerpt.h"
#include "util/Socket.h"

namespace {

constexpr int DEFAULT_SOCKET_TIMEOUT = 60;
// How long one send waits for a pending connect to complete.
constexpr int CONNECT_CHECK_MS = 50;
// Failed connects in a row after which the collector's name is resolved again,
// at most once per RESOLVE_INTERVAL seconds.
constexpr uint32_t FAILURES_BEFORE_RESOLVE = 10;
constexpr time_t RESOLVE_INTERVAL = 60;

void writeMessageHeader(char* packet, uint32_t exportTime, uint32_t sequence) {
    putBE16(packet, IPFIX_FLOW_VERSION);
    putBE16(packet + 2, IPFIX_HEADER_LEN);
    putBE32(packet + 4, exportTime);
    putBE32(packet + 8, sequence);
    putBE32(packet + 12, IPFIX_OBSERVATION_DOMAIN);
}

void setMessageLength(char* packet, uint32_t length) { putBE16(packet + 2, static_cast<uint16_t>(length)); }

}  // namespace

void SensorCtrl::openCollectors() {
    const Cfg::ParamValStore* store = config != nullptr ? &config->getParamStore() : nullptr;
    socketTimeout = DEFAULT_SOCKET_TIMEOUT;
    int timeout = 0;
    if (store != nullptr && store->getInt(Cfg::SENSORTCPTIMEOUT, timeout) && timeout > 0) {
        socketTimeout = timeout;
        log->logWarning("Sensor socket timeout is changed to %i seconds", timeout);
    }
    std::string iface = "0.0.0.0";
    const Cfg::ParamVec* collectors = nullptr;
    if (store != nullptr) {
        store->getString(Cfg::IPFIXIF, iface);
        store->getParamStoreVec(Cfg::COLLECTORS, collectors);
    }
    if (collectors != nullptr) {
        for (const Cfg::ParamValStore* entry : *collectors) {
            std::string host;
            std::string port;
            entry->getString(Cfg::COLHOST, host);
            entry->getString(Cfg::COLPORT, port);
            Socket* sock = new Socket(host, port);
            sock->setTimeoutValue(socketTimeout);
            if (!iface.empty()) sock->setLocalInterface(iface);
            outputSockets.push_back(sock);
        }
    }
    for (Socket* sock : outputSockets)
        if (!sock->isConnecting() && !sock->isConnected()) sock->connectAsync();

    std::memset(ipfixPacket, 0, sizeof ipfixPacket);
    std::memset(ipfixTemplatePacket, 0, sizeof ipfixTemplatePacket);
    numPkts = 0;
    // The log template is never sent; it only takes the first ID.
    logTemplateID = IPFIXTemplSet::createNewTempalteID();
}

// ---------------------------------------------------------------- messages

bool SensorCtrl::dataSetMatches(const dataSet_t& data, const IPFIXTemplSet& templ, bool logMismatch) {
    if (data.numSets == 0) return true;
    size_t recLen = templ.getDataSetMemorySize();
    if (data.setLength == recLen && data.data != nullptr) return true;
    // Copying with either length would misalign the records or read past the sensor's buffer.
    if (logMismatch)
        log->logError("Template length: %ld, data set length: %d", static_cast<long>(recLen),
                      static_cast<int>(data.setLength));
    return false;
}

void SensorCtrl::addTemplateSet(const IPFIXTemplSet* templ, char* packet, uint32_t* packetSize) {
    char* set = packet + *packetSize;
    uint32_t templLen = static_cast<uint32_t>(templ->getTemplateMemorySize());
    putBE16(set, IPFIX_SET_TEMPLATE);
    putBE16(set + 2, static_cast<uint16_t>(templLen + IPFIX_SET_HEADER_LEN));
    templ->copyTemplateSetNetByteOrder(set + IPFIX_SET_HEADER_LEN, templLen);
    *packetSize += templLen + IPFIX_SET_HEADER_LEN;
}

uint32_t SensorCtrl::addDataSet(const dataSet_t* data, uint32_t offset, const IPFIXTemplSet* templ, char* packet,
                                uint32_t* packetSize) {
    if (!dataSetMatches(*data, *templ, true)) return 0;
    const uint64_t recLen = templ->getDataSetMemorySize();
    const uint64_t total = static_cast<uint64_t>(data->numSets) * recLen;
    if (recLen == 0 || offset >= total) return 0;
    const uint64_t remaining = total - offset;
    const uint64_t used = *packetSize + IPFIX_SET_HEADER_LEN;
    const uint64_t room = used < IPFIX_MAX_MESSAGE_LEN ? IPFIX_MAX_MESSAGE_LEN - used : 0;

    uint64_t count;
    uint64_t next;
    if (room < remaining) {
        count = room / recLen;
        next = offset + count * recLen;
    } else {
        count = remaining / recLen;
        next = 0;
    }
    // No whole record fits, or the offset would not fit its type: stop rather than loop.
    if (count == 0 || next > UINT32_MAX) return 0;

    char* set = packet + *packetSize;
    const uint32_t bytes = static_cast<uint32_t>(count * recLen);
    putBE16(set, templ->getTemplateID());
    putBE16(set + 2, static_cast<uint16_t>(IPFIX_SET_HEADER_LEN + bytes));
    std::memcpy(set + IPFIX_SET_HEADER_LEN, static_cast<const char*>(data->data) + offset, bytes);
    *packetSize += IPFIX_SET_HEADER_LEN + bytes;
    return static_cast<uint32_t>(next);
}

// Template message of one virtual sensor: metadata template, its metadata
// records, metric template. Takes the next sequence number.
uint32_t SensorCtrl::buildTemplateMessage(SensorCtrlBlock& cb, uint32_t virtSensor, uint32_t exportTime) {
    char* packet = ipfixTemplatePacket;
    writeMessageHeader(packet, exportTime, numPkts++);
    uint32_t length = IPFIX_HEADER_LEN;
    addTemplateSet(&cb.metaMetricsTemplate, packet, &length);
    addDataSet(&cb.sensor->getMetaData()[virtSensor], 0, &cb.metaMetricsTemplate, packet, &length);
    addTemplateSet(&cb.metricsTemplate[virtSensor], packet, &length);
    setMessageLength(packet, length);
    return length;
}

bool SensorCtrl::prepareIPFIXPacket(SensorCtrlBlock* sensorCB, uint32_t exportTime, const dataSet_t* dataSetArray,
                                    bool* missed) {
    if (missed != nullptr) *missed = false;
    const uint32_t numVirt = sensorCB->sensor->getNumVirtualSensors();
    if (numVirt == 0) return true;
    bool allDelivered = true;
    // Collectors that missed a message of this reply get none of the rest.
    std::vector<bool> failed(outputSockets.size(), false);
    auto everyCollectorFailed = [&failed] {
        for (bool f : failed)
            if (!f) return false;
        return !failed.empty();
    };
    bool recordsDropped = false;
    auto finish = [&](bool result) {
        if (missed != nullptr)
            *missed = recordsDropped || std::find(failed.begin(), failed.end(), true) != failed.end();
        return result;
    };

    for (uint32_t v = 0; v < numVirt; ++v) {
        const dataSet_t& records = dataSetArray[v];
        const IPFIXTemplSet& metricTemplate = sensorCB->metricsTemplate[v];
        if (!dataSetMatches(records, metricTemplate, true)) {
            allDelivered = false;
            recordsDropped = true;
            continue;
        }
        const uint32_t tmplLen = buildTemplateMessage(*sensorCB, v, exportTime);
        const bool hasRecords = static_cast<uint64_t>(records.numSets) * records.setLength != 0;
        uint32_t offset = 0;
        do {
            std::memcpy(ipfixPacket, ipfixTemplatePacket, IPFIX_HEADER_LEN);
            uint32_t length = IPFIX_HEADER_LEN;
            if (hasRecords) offset = addDataSet(&records, offset, &metricTemplate, ipfixPacket, &length);
            setMessageLength(ipfixPacket, length);
            if (!sendIPFIXPackets(sensorCB, ipfixPacket, length, ipfixTemplatePacket, tmplLen, v, &failed)) {
                allDelivered = false;
                if (everyCollectorFailed()) return finish(false);
            }
        } while (offset != 0);
    }
    return finish(allDelivered);
}

// ---------------------------------------------------------------- sending

bool SensorCtrl::sendIPFIXPackets(SensorCtrlBlock* ctrlBlock, const char* metricPkt, uint32_t pktSize,
                                  const char* tmplPkt, uint32_t tmplPktSize, uint32_t virtSensor,
                                  std::vector<bool>* failedCollectors) {
    if (outputSockets.empty()) {
        reportNextConnectionError = true;
        return true;
    }
    bool delivered = true;
    for (size_t i = 0; i < outputSockets.size(); ++i) {
        if (failedCollectors != nullptr && (*failedCollectors)[i]) {
            delivered = false;
            continue;
        }
        CollectorResult result =
            sendToCollector(*ctrlBlock, *outputSockets[i], metricPkt, pktSize, tmplPkt, tmplPktSize, virtSensor);
        if (result != CollectorResult::Delivered) delivered = false;
        if (result == CollectorResult::Failed && failedCollectors != nullptr) (*failedCollectors)[i] = true;
    }
    if (delivered) reportNextConnectionError = true;
    return delivered;
}

SensorCtrl::CollectorResult SensorCtrl::sendToCollector(SensorCtrlBlock& cb, Socket& sock, const char* metricPkt,
                                                        uint32_t pktSize, const char* tmplPkt, uint32_t tmplPktSize,
                                                        uint32_t virtSensor) {
    CollectorResult success = CollectorResult::Delivered;

    if (!sock.isConnecting() && !sock.isConnected()) {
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

    if (!sock.checkConnection(CONNECT_CHECK_MS)) {
        // A refused non-blocking connect shows only here: the check clears the
        // socket's connecting state, and the outage would otherwise go unlogged.
        if (!sock.isConnecting() && !sock.isConnected()) reportConnectFailure(sock, sock.getPeerAddrAsString());
        return CollectorResult::Failed;
    }
    if (errorCheckDue(sock) && sock.hasError() != 0) {
        std::string text;
        int code = sock.getLastError(text);
        if (sock.getFailureCount() == 1) {
            log->logError("Error on socket to %s: %s (%d)", logExcerpt(sock.getDestHost()).c_str(), text.c_str(), code);
            // This line reports the outage: its failed reconnects stay quiet
            // until a pass reaches every collector again.
            reportNextConnectionError = false;
        }
        dropConnection(sock);
        return CollectorResult::Failed;
    }

    // A connected socket was left in blocking mode by its first send.
    if (!sock.isConnected()) sock.setBlock();
    if (!cb.isTemplateSent(&sock, virtSensor)) {
        if (!sendOrGather(sock, tmplPkt, tmplPktSize)) return CollectorResult::Failed;
        cb.setTemplateSent(&sock, virtSensor, true);
    }
    if (!sendOrGather(sock, metricPkt, pktSize)) return CollectorResult::Failed;

    sock.resetFailureCount();
    if (sock.isConnecting()) {
        sock.resetConnectingFlag();
        log->logInfo("Connection to %s (%s) successfully established.", logExcerpt(sock.getDestHost()).c_str(),
                     sock.getPeerAddrAsString().c_str());
    }
    return success;
}

// An incomplete send closes the connection; the next send reconnects.
bool SensorCtrl::sendWhole(Socket& sock, const char* buf, uint32_t len) {
    if (sock.sendBlocking(buf, len) == static_cast<ssize_t>(len)) return true;
    log->logError("Sending to %s failed. Reconnecting!", logExcerpt(sock.getDestHost()).c_str());
    dropConnection(sock);
    return false;
}

size_t SensorCtrl::collectorIndex(const Socket& sock) const {
    size_t i = 0;
    while (i < outputSockets.size() && outputSockets[i] != &sock) ++i;
    return i;
}

bool SensorCtrl::sendOrGather(Socket& sock, const char* buf, uint32_t len) {
    // A connection still being set up sends at once, as its first send completes it.
    if (!inExportPass || !sock.isConnected() || sock.isConnecting()) return sendWhole(sock, buf, len);
    const size_t i = collectorIndex(sock);
    if (i >= collectorBatches.size()) return sendWhole(sock, buf, len);
    std::vector<char>& batch = collectorBatches[i];
    batch.insert(batch.end(), buf, buf + len);
    if (batch.size() < BATCH_SEND_BYTES) return true;
    // A failed send drops the connection and, with it, the batch.
    const bool sent = sendWhole(sock, batch.data(), static_cast<uint32_t>(batch.size()));
    if (sent) batch.clear();
    return sent;
}

void SensorCtrl::beginExportPass() {
    collectorBatches.resize(outputSockets.size());
    for (std::vector<char>& batch : collectorBatches) batch.clear();
    errorCheckedInPass.assign(outputSockets.size(), false);
    inExportPass = true;
}

bool SensorCtrl::errorCheckDue(const Socket& sock) {
    if (!inExportPass) return true;
    const size_t i = collectorIndex(sock);
    if (i >= errorCheckedInPass.size()) return true;
    const bool due = !errorCheckedInPass[i];
    errorCheckedInPass[i] = true;
    return due;
}

void SensorCtrl::endExportPass() {
    inExportPass = false;
    for (size_t i = 0; i < collectorBatches.size() && i < outputSockets.size(); ++i) {
        std::vector<char>& batch = collectorBatches[i];
        if (batch.empty()) continue;
        // A failed send closes the connection; the next pass reconnects and
        // starts with the templates again, as after a failed single send.
        sendWhole(*outputSockets[i], batch.data(), static_cast<uint32_t>(batch.size()));
        batch.clear();
    }
}

// The next connection starts with the template messages again.
void SensorCtrl::dropConnection(Socket& sock) {
    // Messages gathered for the closed connection must not reach the next one.
    const size_t i = collectorIndex(sock);
    if (i < collectorBatches.size()) collectorBatches[i].clear();
    resetConnectionStatus(&sock);
    sock.closeSocket(false);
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
