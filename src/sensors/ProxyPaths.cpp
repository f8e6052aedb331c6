#include "sensors/ProxyPaths.h"

#include <atomic>

#include "util/Configuration.h"

namespace {
// Read on the sensor threads that start the clients.
std::atomic<const Cfg::Configuration*> proxyConfig{nullptr};
}  // namespace

void setProxyPathConfig(const Cfg::Configuration* cfg) { proxyConfig.store(cfg); }

std::string proxyProgramPath(const std::string& key) {
    std::string path;
    const Cfg::Configuration* cfg = proxyConfig.load();
    if (cfg != nullptr) cfg->getParamStore().getString(key, path);
    return path;
}
