#ifndef KELVO_SENSORS_GENERICSENSOR_H
#define KELVO_SENSORS_GENERICSENSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "sensors/AbstractSensor.h"
#include "sensors/GenericParser.h"
#include "sensors/GenericRecords.h"

class GenericStub;
class GenericStubRegistry;

// A sensor described by a meta file: each poll sends the sub-command to the
// proxy shared through GenericStub, parses the reply and packs one record per
// reported item. Its identifier comes from the meta file and its name from
// the configuration; the controller makes it (createGenericSensor).
class GenericSensor : public AbstractSensor {
public:
    static const std::string NOTSUPPORTED;  // "[NOTSUPPORTED]"
    static const std::string NOKEY;         // "-": the daemon's own node or sensor name

    GenericSensor(const std::string& sensName, int sensID, const std::vector<MetricsMetadata>& metas,
                  const std::vector<uint32_t>& sensorSize, const std::string& pCmd, const std::string& pArgs,
                  const std::string& sCmd);

    int32_t init() override;
    const std::string& getName() const override { return sensorName; }
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return genericStub != nullptr ? 0 : -1; }
    int32_t shutdown() override;

    // One poll on a reply already collected (getMetricData after the exchange).
    const dataSet_t* processReply(const std::string& reply);

    // Where init takes its stub; the process-wide registry unless a test
    // gives its own (set before init).
    void setStubRegistry(GenericStubRegistry* registry) { stubRegistry = registry; }
    bool isSupported() const { return sensorSupported; }

private:
    GenericRecords records;
    GenericStub* genericStub = nullptr;
    GenericStubRegistry* stubRegistry = nullptr;
    char nodeName[MAX_NODE_NAME_LEN] = {};
    std::string proxyCmd;
    std::string proxyArgs;
    std::string subCmd;
    std::string sensorName;
    GenericParser gp;
    bool sensorSupported = true;
};

#endif
