#ifndef KELVO_SENSORS_PROXYPATHS_H
#define KELVO_SENSORS_PROXYPATHS_H

#include <string>

// The program paths of the proxy clients, read from the daemon's
// configuration (the one the sensors share) when a client first starts its
// program, so the clients need not know the controller.

// The path configured under key (the defaults are in the configuration too);
// empty without a configuration or without the key.
std::string proxyProgramPath(const std::string& key);

#endif
