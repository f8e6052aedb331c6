#ifndef KELVO_SENSORS_SENSORCTRL_H
#define KELVO_SENSORS_SENSORCTRL_H

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ipfix/IPFIXMessage.h"
#include "ipfix/SensorID.h"
#include "sensors/CollectorQueue.h"
#include "sensors/SensorCtrlBlock.h"
#include "sensors/SensorCtrlReplyWait.h"
#include "sensors/SensorMessages.h"
#include "util/Logger.h"
#include "util/LoggerBackend.h"
#include "util/Thread.h"
#include "util/TimerList.h"

class AbstractSensor;
class Socket;
namespace Cfg {
class Configuration;
class ParamDefStore;
class ParamValStore;
}  // namespace Cfg

constexpr uint32_t LOGFLOW_DATALEN = 252;
// At most this many data requests per sensor wait for their answer.
constexpr uint32_t MAX_OUTSTANDING_REQUESTS = 1;
// Seconds the stop waits for the controller thread before cancelling it.
constexpr uint32_t TERM_TIMEOUT = 3;
// How long a stop waits for the answers to the polls already out before it
// asks those sensors to shut down anyway; the rest of TERM_TIMEOUT is left for
// the shutdown replies.
constexpr int64_t STOP_REPLY_WAIT_MICROS = 2500000;
static_assert(STOP_REPLY_WAIT_MICROS < int64_t{TERM_TIMEOUT} * 1000000, "the wait ends within the stop limit");
// How long after the stop request the collectors may take what is still
// queued for them, and acknowledge what their connections hold; the last
// STOP_FINISH_MICROS of it (all of it, for a collector that is behind) only
// finish the samples already begun, so that a collector does not get part
// of a sample. What a connection still holds then is lost, and counted.
constexpr int64_t STOP_FLUSH_MICROS = 2600000;
constexpr int64_t STOP_FINISH_MICROS = 1500000;
// How long the pace of a collector is watched, while it finishes its sample
// at the stop, before it is judged; and how long the stop waits for
// collectors that acknowledge nothing.
constexpr int64_t STOP_PACE_WINDOW_MICROS = 300000;
static_assert(STOP_FLUSH_MICROS < int64_t{TERM_TIMEOUT} * 1000000, "the collectors are left within the stop limit");
static_assert(STOP_FINISH_MICROS < STOP_FLUSH_MICROS, "finishing is the last part of the wait");

// A prepared IPFIX log message (template and data set for one text field).
struct IPFIXSensorLogPkt {
    IPFIX ipfixHdr;
    IPFIX_Set tmplSet;
    IPFIX_Temp tmplRecHdr;
    FieldSpecifier tmpl;
    IPFIX_Set dataSet;
    char logMsg[LOGFLOW_DATALEN];
};
static_assert(sizeof(IPFIXSensorLogPkt) == 288, "log message is 288 bytes");

// The controller: owns the collector connections and one block per sensor,
// runs the thread "SensorCtrl" that starts and drives every sensor thread
// through the message protocol, keeps one poll timer per sensor, and exports
// every data reply as IPFIX to all collectors. Each collector has a queue of
// its own and is served at its pace: one that takes on average what it is
// sent loses nothing, one that cannot keep up loses whole samples of its own
// (counted), and never holds up the others.
//
// Life: startSensorCtrl (main thread) -> run (controller thread) ->
// terminateSensorCtrl (main thread). updateSensorPeriod and
// updateSensorRemoteFSmonitor may be called by the main thread meanwhile.
class SensorCtrl : public Runnable {
public:
    // The daemon's configuration (owned by the caller of startSensorCtrl).
    static const Cfg::Configuration* config;
    // The one controller; null before the start and after the stop.
    static SensorCtrl* sensorCtrl;
    // The controller thread; null when none runs.
    static Thread* thread;
    static const char* const name;

    // Fills a new controller with its sensors, on the calling thread, before
    // the controller thread starts.
    using SensorSetup = std::function<void(SensorCtrl&)>;

    // Creates the controller over cfg, has the configured sensors created
    // (parseSensorConfig) and starts the controller thread. 0 on success; -1
    // when a controller thread exists already or the thread cannot start
    // (then nothing is left behind).
    static int startSensorCtrl(Logger* startLog, const Cfg::Configuration* cfg) {
        return startSensorCtrl(startLog, cfg, [](SensorCtrl& ctrl) { ctrl.parseSensorConfig(); });
    }
    // The same with the sensors created by `setup` instead.
    static int startSensorCtrl(Logger* startLog, const Cfg::Configuration* cfg, const SensorSetup& setup);
    // Sends the stop request, waits for the controller thread at most
    // TERM_TIMEOUT seconds (then closes its queue and cancels it) and
    // destroys the controller after joining the ended sensor threads. When
    // sensor threads may still be running (a hung sensor), the controller and
    // its sensors are kept alive instead, for the rest of the process.
    static void terminateSensorCtrl(Logger* stopLog);
    // True once a stop had to leave sensor threads running: what they may
    // read (the configuration above all) must then not be freed either.
    static bool sensorThreadsMayRun();

    // Reads the collectors from `config` and starts connecting to them.
    // Logs through its own logger "SensorCtrl", or through logTo (not owned).
    explicit SensorCtrl(Logger* logTo = nullptr);
    ~SensorCtrl() override;
    SensorCtrl(const SensorCtrl&) = delete;
    SensorCtrl& operator=(const SensorCtrl&) = delete;

    // --- Sensor creation (main thread, before the controller thread starts) ---

    // Creates the sensor the factory knows under `sensorName` and applies the
    // period (seconds; below 1 keeps the sensor's own) and filter. Null, after
    // two error lines, for an unknown name.
    AbstractSensor* getSensorByName(const std::string& sensorName, int32_t period, std::string filter);
    // Wraps the sensor in a new block and takes ownership. False (the caller
    // keeps the sensor) for null, for a SensorID that is already taken, and
    // - logged as an error - for a sensor whose templates or records do not
    // fit the IPFIX export.
    bool addSensor(AbstractSensor* sensor, sensorQueue_t* queue);
    // Creates the sensors the configuration lists (SensorCtrlSensorList.cpp).
    void parseSensorConfig();
    // Creates one generic sensor from its meta file (SensorCtrlSensorList.cpp).
    void createGenericSensor(const Cfg::ParamDefStore* defStore, const Cfg::ParamValStore* kelvoSensorMetasStore,
                             const Cfg::ParamValStore* cfg, const std::string& sensorName, int period);
    // Where the controller logs from now on (not owned); set it before the
    // controller thread starts.
    void setLogger(Logger* logTo) { log = logTo != nullptr ? logTo : &logger; }
    // Blaster mode: pause in microseconds after every reply (not 0) and the
    // step in milliseconds of the sensor threads' logical clock.
    void setBlasterMode(int64_t timeOutMicros, uint64_t timeDeltaMillis) {
        blasterTimeOut = timeOutMicros;
        blasterTimeDelta = timeDeltaMillis;
    }

    // --- Reload (main thread, while the controller runs) ---

    // Applies the changed periods of the sensors newCfg lists that were
    // created at start-up; the controller thread re-arms their timers.
    void updateSensorPeriod(const Cfg::Configuration& newCfg);
    // Whether the file-system sensors also monitor remote file systems.
    static void updateSensorRemoteFSmonitor(bool monitor);

    // --- Controller thread ---

    // Starts the sensor threads, then runs the loop until the stop ends it.
    void* run(void* arg) override;
    // The two halves of run; the loop alone lets a test play the sensor side.
    void startSensorThreads();
    void runLoop();

    // Logs an error; a non-zero error number appends ": <text> (errno <n>)".
    void sendLogMsg(int errNum, const char* format, ...) KELVO_PRINTF(3, 4);

    // Initial delay in microseconds of the first poll of a sensor with this
    // period (microseconds); logs the delay when it is not 0.
    uint64_t getInitialDelay(uint64_t period, const std::string& sensorName);
    void dumpSensorPeriod();
    SensorCtrlBlock* findSensorByID(SensorID::SensorID sid);

    // --- IPFIX export (controller thread) ---

    // Sends one data reply of the block's sensor (one data set per virtual
    // sensor) to every collector. True when every message reached every
    // collector. A collector that missed a message is skipped for the rest of
    // the reply (counted as missed while its connection is down), and one
    // whose queue cannot hold the reply gets none of it, or what fits of a
    // reply larger than its bound; the others get all of it, as one sample of
    // their queue. With `missedCollectors`, one
    // flag per collector, set for each that did not take all of the reply
    // (for every one when records do not match their template; a collector
    // connected for this reply in blaster mode took it, although the result
    // is then false).
    bool prepareIPFIXPacket(SensorCtrlBlock* sensorCB, uint32_t exportTime, const dataSet_t* dataSetArray,
                            std::vector<bool>* missedCollectors = nullptr);
    // Appends one Data Set of the records of `data` from byte `offset` on, as
    // many as fit a message of 65535 bytes, and advances *packetSize. Returns
    // the offset where the next message continues, 0 when all were appended.
    // A data set whose record length differs from the template's is logged
    // and nothing is appended (result 0).
    uint32_t addDataSet(const dataSet_t* data, uint32_t offset, const IPFIXTemplSet* templ, char* packet,
                        uint32_t* packetSize);
    // Queues the data message for every collector, preceded by the template
    // message where that connection has not had it, and sends what each
    // connection takes without waiting. True when every collector took it.
    // With `failedCollectors` (one flag per collector), collectors already
    // flagged are skipped and every collector that does not take the message
    // is flagged.
    bool sendIPFIXPackets(SensorCtrlBlock* ctrlBlock, const char* metricPkt, uint32_t pktSize, const char* tmplPkt,
                          uint32_t tmplPktSize, uint32_t virtSensor, std::vector<bool>* failedCollectors = nullptr);
    // Export passes: between begin and end the messages for connected
    // collectors are gathered in their queues and sent at the end, or
    // whenever a collector's queue reaches BATCH_SEND_BYTES; bytes and
    // sequence numbers are those of single sends. A pass begins with what the
    // connections take, stale samples dropped.
    void beginExportPass();
    void endExportPass();
    // Sends what every collector's connection takes now, a full one once it
    // shows room again; true when no queue holds anything more.
    bool flushCollectorQueues();
    // Sends until every queue is empty or `deadline` (monotonic
    // microseconds) has come; true when all are empty. `afterEachSend`, if
    // any, sees the time after each round of sends.
    bool awaitCollectorQueues(int64_t deadline, const std::function<void(int64_t)>& afterEachSend = {});
    // The clock of the controller's deadlines, in microseconds.
    static int64_t monotonicMicros();
    // Whether the collector's pending socket error is to be read now: always
    // outside a pass, once per collector within one.
    bool errorCheckDue(size_t collector);
    // Forgets, in every block, which template messages went out on sock.
    void resetConnectionStatus(const Socket* sock);
    // Appends a Template Set holding templ and advances *packetSize.
    void addTemplateSet(const IPFIXTemplSet* templ, char* packet, uint32_t* packetSize);

    // --- Inspection ---

    sensorQueue_t& getCtrlQueue() { return ctrlQueue; }
    const std::vector<SensorCtrlBlock*>& getSensorBlocks() const { return sensors; }
    const std::vector<Socket*>& getOutputSockets() const { return outputSockets; }
    const CollectorQueue& getCollectorQueue(size_t i) const { return collectorQueues.at(i); }
    // How long a collector's sample may wait unsent, at the least (tests
    // shorten it); set before the first export.
    void setCollectorStaleLimit(int64_t micros) {
        collectorQueues.assign(outputSockets.size(), CollectorQueue(CollectorQueue::MAX_BYTES, micros));
    }
    int getSocketTimeout() const { return socketTimeout; }
    uint32_t getNumPkts() const { return numPkts; }
    uint16_t getLogTemplateID() const { return logTemplateID; }
    const IPFIXSensorLogPkt& getSensorLogPkt() const { return sensorLogPkt; }
    bool isBlasterMode() const { return blasterTimeOut != 0; }
    int64_t getBlasterTimeOut() const { return blasterTimeOut; }
    uint64_t getBlasterTimeDelta() const { return blasterTimeDelta; }
    // "N samples were dropped for it", and how many of them went out in part:
    // how the lines that end a collector's run of drops count it.
    static std::string droppedRunText(uint32_t dropped, uint32_t incomplete);
    // Whether the loop ended with every started sensor thread stopped.
    bool sensorThreadsEnded() const { return allSensorsStopped; }

private:
    // What one collector made of one message.
    // Dropped: the collector cannot keep up, its connection is fine.
    enum class CollectorResult { Delivered, DeliveredAfterConnect, Dropped, Failed };

    void openCollectors();
    void prepareLogPacket();

    // Loop handlers; each returns true when the loop is to end.
    bool handleMessage(sensorMsgHdr& msg);
    void onRegistered(const sensorRegisterMsg& msg);
    void onInitReply(const sensorMsgHdr& msg);
    void onDataReply(const sensorDataRepMsg& msg);
    void onStatusReply(const sensorStatusRepMsg& msg);
    bool onStopRequest();
    // At a stop: asks every sensor whose polls are answered (and exported)
    // to shut down, and the others too once the stop's wait is over.
    void shutDownAnsweredSensors();
    // Microseconds left of the stop's wait for answers; -1 when none is awaited.
    int64_t stopWaitLeft(int64_t now) const;
    bool onShutdownReply(const sensorMsgHdr& msg);
    void onPeriodUpdate(const sensorMsgHdr& msg);
    void onPollDue(SensorCtrlBlock& cb);
    bool readyToLeave() const;
    // Takes the messages already queued (at most a bounded number); true when the loop is to end.
    bool drainQueue(sensorMsgHdr* first);
    // Exports the data replies taken since the last pass: in one pass, or
    // at the stop one by one.
    void exportHeldReplies();
    // Exports one reply; during the stop, each collector that misses it is
    // logged, as no later poll makes up for it.
    void exportReply(SensorCtrlBlock& cb, uint32_t exportTime, const dataSet_t* data);
    void firePollTimers();

    void armPollTimer(SensorCtrlBlock& cb);
    void sendDataRequest(SensorCtrlBlock& cb);
    // A data request was answered: a stretch of prompt answers ends an
    // episode of late polls, told with its counts.
    void dataRequestAnswered(SensorCtrlBlock& cb);
    // The line that ends an episode of late polls: how it ended, and its counts.
    void tellLatePollEpisodeEnd(const SensorCtrlBlock& cb, const char* how);
    void requestShutdown(SensorCtrlBlock& cb);
    void blasterStep(SensorCtrlBlock& cb);
    SensorCtrlBlock* findBlockByName(const std::string& sensorName) const;

    // A message for the collectors, its bytes copied once, by the first queue that takes it.
    struct OutgoingMessage {
        const char* data;
        uint32_t size;
        CollectorQueue::Bytes shared;
        const CollectorQueue::Bytes& bytes() {
            if (!shared) shared = std::make_shared<const std::string>(data, size);
            return shared;
        }
    };
    CollectorResult sendToCollector(SensorCtrlBlock& cb, size_t collector, OutgoingMessage& metric,
                                    OutgoingMessage& templ, uint32_t virtSensor);
    // Whether the connection is up and usable for a message now.
    CollectorResult connectionReady(size_t collector);
    // Queues the message (and the template message before it, when it is
    // due); Dropped when the collector cannot take them.
    CollectorResult queueMessages(SensorCtrlBlock& cb, size_t collector, OutgoingMessage& metric,
                                  OutgoingMessage& templ, uint32_t virtSensor);
    // Sends what the connection takes; false when it failed or stalled (then dropped).
    bool flushCollector(size_t collector);
    // Sends what each collector's connection takes, without looking first
    // whether a full one has room again (the loop's wait tells that).
    bool sendCollectorQueues();
    // The connections of the collectors with bytes waiting, to wait for
    // their room; with `stalledOut`, those that took nothing for a while go
    // there instead.
    std::vector<pollfd> fullConnections(std::vector<pollfd>* stalledOut = nullptr) const;
    // The connections that `fds` (after a poll) show to have room, or an error, take bytes again.
    void noteRoom(const std::vector<pollfd>& fds);
    // At the stop: a collector that is not connected, or missed samples, is given up and says so.
    void reportGivenUp(size_t collector);
    // At the end of the loop: what the collectors can take within the stop's limit.
    void finishCollectorQueues();
    // Sends the rest of each collector's begun sample until `deadline`;
    // gives up the rest of each that its collector's pace cannot finish
    // (and counts the messages that go with that).
    void finishBegunSamples(int64_t deadline, std::vector<size_t>& dropped);
    // Waits until `deadline` at most for the collectors to acknowledge what
    // their connections hold.
    void awaitAcknowledged(int64_t deadline);
    // Closes the collector's connection at the end of the loop; counts and
    // says what it loses there, `dropped` messages before included.
    void leaveCollector(size_t collector, size_t dropped);
    bool collectorsWaiting() const;
    // Waits for a message as the loop's wait says, and meanwhile for the
    // connections of collectors with bytes waiting to take more; as getMsg,
    // -1 also when only a connection woke it.
    int waitForWork(sensorMsgHdr*& msg, const ReplyWait::Wait& wait);
    // Microseconds until a waiting collector's sample turns late or its
    // connection counts as stalled; -1 when none waits.
    int64_t collectorDeadlineWait(int64_t now) const;
    // Says so when a collector's queue began a run of lost samples.
    void reportRunBegun(size_t collector);
    // "HOST (ADDRESS) for service PORT", as the collector lines name one.
    static std::string collectorText(const Socket& sock);
    void dropConnection(size_t collector);
    void reportConnectFailure(const Socket& sock, const std::string& addrText);
    uint32_t buildTemplateMessage(SensorCtrlBlock& cb, uint32_t virtSensor, uint32_t exportTime);
    bool dataSetMatches(const dataSet_t& data, const IPFIXTemplSet& templ, bool logMismatch);

    sensorQueue_t ctrlQueue;
    LoggerStub logger;
    Logger* log;
    std::vector<Socket*> outputSockets;
    int socketTimeout;
    bool reportNextConnectionError;
    std::vector<SensorCtrlBlock*> sensors;
    char errBuf[LOGFLOW_DATALEN];
    uint32_t numPkts;
    char ipfixPacket[IPFIX_PACKET_SIZE];
    char ipfixTemplatePacket[IPFIX_PACKET_SIZE];
    IPFIXSensorLogPkt sensorLogPkt;
    int64_t blasterTimeOut;
    uint64_t blasterTimeDelta;

    uint16_t logTemplateID;
    // Loop state (controller thread).
    TimerList<SensorCtrlBlock*> timers;
    bool delayInitialPoll;
    int registeredSensors;
    bool stopping;
    // Monotonic microseconds at which the stop stops waiting for answers,
    // and at which it leaves the collectors.
    int64_t stopReplyDeadline;
    int64_t stopFlushDeadline;
    bool allSensorsStopped;

    // A data reply waiting for its export pass; its records stay valid
    // because the sensor polls again only on the next request, and a stop
    // asks a sensor to shut down only after the pass that exported them.
    struct HeldReply {
        SensorCtrlBlock* block;
        uint32_t exportTime;
        const dataSet_t* data;
    };
    std::vector<HeldReply> heldReplies;
    ReplyWait replyWait;
    // A collector's queue in a pass is sent as soon as it holds this much:
    // a pass of many thousand records would otherwise gather a second copy
    // of all of them first.
    static constexpr size_t BATCH_SEND_BYTES = 256 * 1024;
    // One queue per collector, same index as outputSockets.
    std::vector<CollectorQueue> collectorQueues;
    // Where a collector at the average rate of the samples would be.
    AveragePaceClock averagePace;
    // The stop finishes the collectors' begun samples: from the stop
    // request on, no sample is dropped as late any more.
    bool finishingAtStop = false;
    // Collectors whose socket error was read in this pass: once is enough.
    std::vector<bool> errorCheckedInPass;
    bool inExportPass;
    // When the loop last looked whether a stalled connection has room.
    int64_t stalledLookedAt = 0;
};

#endif
