#ifndef KELVO_SENSORS_PROXYPATHS_H
#define KELVO_SENSORS_PROXYPATHS_H

#include <string>

namespace Cfg {
class Configuration;
}

// The program paths of the proxy clients, read from the daemon's
// configuration when a client first starts its program. The controller sets
// the configuration when it starts, so the clients need not know it.
void setProxyPathConfig(const Cfg::Configuration* cfg);

// The path configured under key (the defaults are in the configuration too);
// empty without a configuration or without the key.
std::string proxyProgramPath(const std::string& key);

#endif
