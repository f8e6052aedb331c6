/*
 * Runs one proxy-fed sensor: asks the proxy for a reply, parses it and packs the records for
 * export. init has to come before the first poll, since it fetches the node name and the stub;
 * without a stub a poll yields no records. getMetricData does the exchange and processReply the
 * rest, so a collected reply can be processed alone. sourcePrevOK carries the outcome of one poll
 * into the next and decides what gets logged.
 */
#include "sensors/GenericSensor.h"

#include "sensors/GenericStub.h"
#include "sensors/NeighbourSensors.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/PollStop.h"

const std::string GenericSensor::NOTSUPPORTED = "[NOTSUPPORTED]";
const std::string GenericSensor::NOKEY = "-";

namespace {
constexpr uint64_t DEFAULT_PERIOD = 1000000;
}

GenericSensor::GenericSensor(const std::string& sensName, int sensID, const std::vector<MetricsMetadata>& metas,
                             const std::vector<uint32_t>& sensorSize, const std::string& pCmd,
                             const std::string& pArgs, const std::string& sCmd)
    : AbstractSensor(static_cast<SensorID::SensorID>(sensID), metas.data(), static_cast<uint32_t>(metas.size()),
                     sensorSize.data(), 1, DEFAULT_PERIOD),
      records(metas),
      proxyCmd(pCmd),
      proxyArgs(pArgs),
      subCmd(sCmd),
      sensorName(sensName) {}

int32_t GenericSensor::init() {
    getNodeID(nodeName, sizeof nodeName);
    GenericStubRegistry& registry = stubRegistry != nullptr ? *stubRegistry : GenericStubRegistry::process();
    genericStub = registry.getInstance(proxyCmd, proxyArgs);
    return genericStub != nullptr ? 0 : -1;
}

// The registry's instance is closed under the same command and arguments init used, and only while
// a stub is held, so a second call does not close it again.
int32_t GenericSensor::shutdown() {
    if (genericStub != nullptr) {
        GenericStubRegistry& registry = stubRegistry != nullptr ? *stubRegistry : GenericStubRegistry::process();
        registry.closeInstance(proxyCmd, proxyArgs);
        genericStub = nullptr;
    }
    records.release();
    return 0;
}

const dataSet_t* GenericSensor::getMetricData() {
    // A sensor switched off sends nothing more (not its last records again).
    if (genericStub == nullptr || !sensorSupported) return records.none();
    const std::string reply = genericStub->executeQuery(subCmd);
    // Not asked because the daemon is stopping: no sample, no line.
    if (PollStop::wasCut()) return records.none();
    log->logDebug("Sensor: %s subCmd: %s output:\n%s", sensorName.c_str(), subCmd.c_str(),
                  logExcerpt(reply, kLogLineExcerptChars).c_str());
    return processReply(reply);
}

const dataSet_t* GenericSensor::processReply(const std::string& reply) {
    // Both marks must occur in the reply; an error line alone leaves the sensor on. Nothing here
    // sets sensorSupported back to true, so later calls of getMetricData no longer ask the proxy.
    if (reply.find(GenericParser::RERROR) != std::string::npos && reply.find(NOTSUPPORTED) != std::string::npos) {
        log->logWarning("Sensor %s is not supported on this node and will be turned off", sensorName.c_str());
        sensorSupported = false;
        sourceOK = false;
    }
    GenericParser::RecordList parsed;
    gp.parseResponse(subCmd, reply, parsed, *log, sourcePrevOK);
    const dataSet_t* set = nullptr;
    if (parsed.empty()) {
        sourceOK = false;
        if (sourcePrevOK)
            log->logError("No results received from %s or response could not be parsed, no metrics to report.",
                          sensorName.c_str());
        set = records.none();
    } else {
        sourceOK = true;
        if (!sourcePrevOK) log->logInfo("Resumed reporting.");
        // The parsed records are views into reply, so packing has to finish before the caller's
        // string goes away. The returned set belongs to the records member.
        set = records.fill(parsed, {nodeName, sensorName, static_cast<uint16_t>(getSensorID())}, *log);
    }
    // This has to come last: the parser and both messages above need the state of the poll before.
    sourcePrevOK = sourceOK;
    return set;
}

AbstractSensor* createGenericSensor(const std::string& name, int sensorID, const std::vector<MetricsMetadata>& metrics,
                                    const std::vector<uint32_t>& perVirtSensorSizes, const std::string& proxyCmd,
                                    const std::string& proxyArgs, const std::string& subCmd) {
    return new GenericSensor(name, sensorID, metrics, perVirtSensorSizes, proxyCmd, proxyArgs, subCmd);
}
