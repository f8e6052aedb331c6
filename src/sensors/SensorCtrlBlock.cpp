/*
 * Turns a sensor's field lists into IPFIX templates and keeps, per collector connection, a flag
 * for each template message sent. A sensor has one metadata template, and its metric fields are
 * one flat list that the virtual sensors share out in order, so the constructor and fitsExport
 * walk it with the same running offset. The sending code asks for a flag, sets it once the message
 * is queued, and clears a connection's flags when that connection is dropped.
 */
#include "sensors/SensorCtrlBlock.h"

#include <algorithm>

#include "sensors/AbstractSensor.h"

namespace {

// Bytes of a template message before the metadata records: message header,
// metadata Template Set, metadata Data Set header.
size_t templateMessagePrefix(const IPFIXTemplSet& metaTemplate) {
    return IPFIX_HEADER_LEN + IPFIX_SET_HEADER_LEN + metaTemplate.getTemplateMemorySize() + IPFIX_SET_HEADER_LEN;
}

// The largest record that one data message can carry.
constexpr size_t MAX_RECORD_LEN = IPFIX_MAX_MESSAGE_LEN - IPFIX_HEADER_LEN - IPFIX_SET_HEADER_LEN;

// A template with `count` fields from `first` on (as many as there are).
IPFIXTemplSet templateOf(uint16_t id, const std::vector<FieldSpecifier>& fields, size_t first, size_t count) {
    IPFIXTemplSet t(id);
    // A list that ends early gives a shorter template, not a read past its end.
    for (size_t i = first; i < first + count && i < fields.size(); ++i) t.addElementHostByteOrder(&fields[i]);
    return t;
}

// Each call uses up a template ID, so the size checks in fitsExport call templateOf with ID 0
// instead.
IPFIXTemplSet newTemplate(const std::vector<FieldSpecifier>& fields, size_t first, size_t count) {
    return templateOf(IPFIXTemplSet::createNewTempalteID(), fields, first, count);
}

}  // namespace

SensorCtrlBlock::SensorCtrlBlock(AbstractSensor* s, sensorQueue_t* queue)
    : sensor(s),
      sensorQueue(queue),
      status{},
      metaMetricsTemplate(newTemplate(*s->getMetaDataDef(), 0, s->getMetaDataDef()->size())),
      dataReqsOut(0),
      runState(sensorInit),
      threadStarted(false),
      shutdownRequested(false) {
    const std::vector<FieldSpecifier>& fields = *s->getMetricDataDef();
    size_t next = 0;
    // With field counts 3 and 2, virtual sensor 0 gets fields 0 to 2 and virtual sensor 1 gets
    // fields 3 and 4.
    for (uint32_t v = 0; v < s->getNumVirtualSensors(); ++v) {
        size_t count = s->getNumFields(v);
        metricsTemplate.push_back(newTemplate(fields, next, count));
        next += count;
    }
}

SensorCtrlBlock::SensorCtrlBlock(const std::vector<FieldSpecifier>& metaDataDef,
                                 const std::vector<FieldSpecifier>& metricDataDef)
    : sensor(nullptr),
      sensorQueue(nullptr),
      status{},
      metaMetricsTemplate(newTemplate(metaDataDef, 0, metaDataDef.size())),
      dataReqsOut(0),
      runState(sensorInit),
      threadStarted(false),
      shutdownRequested(false) {
    metricsTemplate.push_back(newTemplate(metricDataDef, 0, metricDataDef.size()));
}

SensorCtrlBlock::~SensorCtrlBlock() {
    templateSent.clear();
    // Does nothing for a block built without a sensor.
    delete sensor;
}

bool SensorCtrlBlock::fitsExport(const AbstractSensor& s, std::string* reason) {
    const std::vector<FieldSpecifier>& fields = *s.getMetricDataDef();
    const IPFIXTemplSet metaTemplate = templateOf(0, *s.getMetaDataDef(), 0, s.getMetaDataDef()->size());
    const dataSet_t* metaData = s.getMetaData();
    size_t next = 0;
    for (uint32_t v = 0; v < s.getNumVirtualSensors(); ++v) {
        size_t count = s.getNumFields(v);
        // Compares with what is left instead of adding, so a huge count cannot wrap around. With 5
        // fields, next 3 and count 3, only 2 are left and the sensor is refused. Passing this also
        // keeps fields[f] below in range.
        if (count > fields.size() - std::min(next, fields.size())) {
            if (reason) *reason = "has fewer metric fields than its virtual sensors need";
            return false;
        }
        const IPFIXTemplSet metricTemplate = templateOf(0, fields, next, count);
        for (size_t f = next; f < next + count; ++f) {
            // The top bit of an element ID on the wire is the enterprise bit.
            if ((fields[f].fieldType & ENTERPRISE_ID_BIT) != 0) {
                if (reason)
                    *reason =
                        "metric element ID " + std::to_string(fields[f].fieldType) + " does not fit IPFIX (1 to 32767)";
                return false;
            }
        }
        next += count;
        // Without metadata the message is sized with no metadata records.
        size_t rows = metaData != nullptr ? metaData[v].numSets : 0;
        size_t templateMessage = templateMessagePrefix(metaTemplate) + rows * sizeof(MetricsMetadata) +
                                 IPFIX_SET_HEADER_LEN + metricTemplate.getTemplateMemorySize();
        // The length field of an IPFIX message header has 16 bits.
        if (templateMessage > IPFIX_MAX_MESSAGE_LEN) {
            if (reason)
                *reason = "virtual sensor " + std::to_string(v) + " needs a template message of " +
                          std::to_string(templateMessage) + " bytes (limit 65535)";
            return false;
        }
        size_t recLen = metricTemplate.getDataSetMemorySize();
        if (recLen == 0 || recLen > MAX_RECORD_LEN) {
            if (reason)
                *reason = "virtual sensor " + std::to_string(v) + " has records of " + std::to_string(recLen) +
                          " bytes (1 to " + std::to_string(MAX_RECORD_LEN) + " fit a data message)";
            return false;
        }
    }
    return true;
}

bool SensorCtrlBlock::isTemplateSent(const Socket* sock, uint32_t vs) {
    // emplace leaves an existing flag as it is and returns it.
    return templateSent.emplace(TmplSentKey_t{sock, vs}, false).first->second;
}

void SensorCtrlBlock::setTemplateSent(const Socket* sock, uint32_t vs, bool isSent) {
    templateSent[TmplSentKey_t{sock, vs}] = isSent;
}

void SensorCtrlBlock::removeConnectionStatus(const Socket* sock) {
    // Keys sort by socket first and virtual sensor 0 is the lowest, so the connection's entries
    // form one unbroken range from here.
    auto first = templateSent.lower_bound(TmplSentKey_t{sock, 0});
    auto last = first;
    while (last != templateSent.end() && last->first.socket == sock) ++last;
    // The key is only the socket's address: a flag left behind would keep the template message
    // from going out on the next connection of the same Socket.
    templateSent.erase(first, last);
}
