#ifndef KELVO_SENSORS_SENSORCTRLBLOCK_H
#define KELVO_SENSORS_SENSORCTRLBLOCK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ipfix/IPFIXTemplSet.h"
#include "sensors/LatePollEpisode.h"
#include "sensors/SensorMessages.h"

class AbstractSensor;
class Socket;

// The controller's view of one sensor's life.
enum sensorRunState : uint32_t {
    sensorInit = 0,          // block created, thread not registered
    sensorStarted = 1,       // registered, init request sent (a failed init stays here)
    sensorOperating = 2,     // init succeeded
    sensorInitFailed = 3,    // never set
    sensorShuttingDown = 4,  // shutdown request sent
    sensorStopped = 5,       // shutdown reply received
};

// Which template message went out on which collector connection.
struct TmplSentKey_t {
    const Socket* socket;
    uint64_t virtSensor;
    bool operator<(const TmplSentKey_t& o) const {
        // std::less gives unrelated pointers a total order; plain < does not promise one.
        if (socket != o.socket) return std::less<const Socket*>()(socket, o.socket);
        return virtSensor < o.virtSensor;
    }
};

// The controller's record of one sensor: owns the sensor and its templates
// and remembers per collector connection which template messages were sent.
class SensorCtrlBlock {
public:
    // Takes ownership of s. Takes one template ID for the metadata template,
    // then one per virtual sensor.
    SensorCtrlBlock(AbstractSensor* s, sensorQueue_t* queue);
    // A block without sensor: one metadata and one metric template.
    SensorCtrlBlock(const std::vector<FieldSpecifier>& metaDataDef, const std::vector<FieldSpecifier>& metricDataDef);
    ~SensorCtrlBlock();
    SensorCtrlBlock(const SensorCtrlBlock&) = delete;
    SensorCtrlBlock& operator=(const SensorCtrlBlock&) = delete;

    // Whether the sensor's templates and records fit the export: every
    // virtual sensor's template message within 65535 bytes, every record
    // non-empty and small enough for one data message, every element ID
    // below 32768, and the metric fields enough for all virtual sensors. On
    // false, *reason says why.
    static bool fitsExport(const AbstractSensor& s, std::string* reason);

    // An absent key is entered as not sent.
    bool isTemplateSent(const Socket* sock, uint32_t vs);
    void setTemplateSent(const Socket* sock, uint32_t vs, bool isSent);
    // Forgets every virtual sensor's flag for that collector connection.
    void removeConnectionStatus(const Socket* sock);

    AbstractSensor* sensor;
    sensorQueue_t* sensorQueue;
    sensorStatus status;
    IPFIXTemplSet metaMetricsTemplate;
    std::vector<IPFIXTemplSet> metricsTemplate;
    uint32_t dataReqsOut;
    sensorRunState runState;
    std::map<TmplSentKey_t, bool> templateSent;

    // Whether the sensor's thread was started (so a registration may still come).
    bool threadStarted;
    // Whether the stop has sent (or tried to send) its shutdown request.
    bool shutdownRequested;
    // Data and status requests sent and not yet answered, oldest first (true =
    // data request). The sensor thread answers them in order, so a status
    // reply answers a data request exactly when one is first in line.
    std::deque<bool> pendingRequests;
    // Late polls at a period of 1 s and less, told once per episode.
    LatePollEpisode latePollEpisode;
};

#endif
