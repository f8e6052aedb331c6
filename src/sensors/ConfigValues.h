#ifndef KELVO_SENSORS_CONFIGVALUES_H
#define KELVO_SENSORS_CONFIGVALUES_H

// Values the configuration file and the command line can hold but the daemon
// cannot use. The parser checks kinds only; these are checked once the whole
// configuration is read, so a wrong value is refused where it is given (exit
// 78 at the start, the configuration in force kept at a reload) instead of
// being taken for something else or retried for ever.

#include <string>
#include <vector>

#include "util/LogLines.h"
#include "util/Logger.h"

namespace Cfg {
class ParamValStore;
}

// The severity a log level names; false when the text names none.
bool logLevelSeverity(const std::string& level, LogNameSpace::ErrorSeverity& severity);

// Whether a collector's port is a number from 1 to 65535 or the name of a TCP
// service this system knows.
bool usableCollectorPort(const std::string& port);

// One error line for each unusable value, naming its key: the log level and
// every collector's port.
std::vector<LogLine> unusableConfigValues(const Cfg::ParamValStore& cfg);

#endif
