// The export side of the controller: opening the collector connections, and
// the IPFIX messages built from one data reply (SensorCtrlCollectors.cpp
// sends them).
#include <algorithm>
#include <cstring>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/Socket.h"

namespace {

constexpr int DEFAULT_SOCKET_TIMEOUT = 60;
// Bytes a collector's connection holds unsent, beyond what is on its way:
// enough that a healthy collector never waits for the export's next wake-up.
constexpr int COLLECTOR_UNSENT_BYTES = 256 * 1024;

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
            // What a collector has not taken waits in its queue, where age
            // bounds it, rather than in the kernel.
            sock->setUnsentLimit(COLLECTOR_UNSENT_BYTES);
            if (!iface.empty()) sock->setLocalInterface(iface);
            outputSockets.push_back(sock);
        }
    }
    for (Socket* sock : outputSockets)
        if (!sock->isConnecting() && !sock->isConnected()) sock->connectAsync();
    collectorQueues.assign(outputSockets.size(), CollectorQueue());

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
                                    std::vector<bool>* missedCollectors) {
    // Collectors that missed a message of this reply get none of the rest.
    std::vector<bool> failed(outputSockets.size(), false);
    // Records that do not match their template reach no collector.
    bool recordsDropped = false;
    auto finish = [&](bool result) {
        for (CollectorQueue& queue : collectorQueues) queue.endSample();
        if (missedCollectors != nullptr)
            *missedCollectors = recordsDropped ? std::vector<bool>(failed.size(), true) : failed;
        return result;
    };
    const uint32_t numVirt = sensorCB->sensor->getNumVirtualSensors();
    if (numVirt == 0) return finish(true);
    // A sample may be late by its sensor's period: it is fresh until the next one comes.
    const int64_t now = monotonicMicros();
    const int64_t period = static_cast<int64_t>(std::min<uint64_t>(sensorCB->sensor->getPollPeriod(), INT64_MAX / 2));
    size_t sampleBytes = 0;
    for (uint32_t v = 0; v < numVirt; ++v)
        sampleBytes += static_cast<size_t>(dataSetArray[v].numSets) * dataSetArray[v].setLength + IPFIX_HEADER_LEN +
                       IPFIX_SET_HEADER_LEN;
    const AveragePaceClock::Times times =
        averagePace.add(now, reinterpret_cast<uintptr_t>(sensorCB), sampleBytes, period);
    for (CollectorQueue& queue : collectorQueues) queue.beginSample(times);
    bool allDelivered = true;
    auto everyCollectorFailed = [&failed] {
        return !failed.empty() && std::find(failed.begin(), failed.end(), false) == failed.end();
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
