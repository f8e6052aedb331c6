/*
 * Looks up a program path in the shared daemon configuration, which may not be set yet.
 */
#include "sensors/ProxyPaths.h"

#include "sensors/AbstractSensor.h"
#include "util/Configuration.h"

std::string proxyProgramPath(const std::string& key) {
    std::string path;
    const Cfg::Configuration* cfg = AbstractSensor::getDaemonConfig();
    if (cfg != nullptr) cfg->getParamStore().getString(key, path);
    return path;
}
