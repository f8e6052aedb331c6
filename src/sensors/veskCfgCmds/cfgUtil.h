#ifndef KELVO_SENSORS_VESKCFGCMDS_CFGUTIL_H
#define KELVO_SENSORS_VESKCFGCMDS_CFGUTIL_H

#include <memory>
#include <string>
#include <vector>

#include "util/Configuration.h"
#include "util/Logger.h"

// Helpers shared by the configuration tools.

// The configuration at path read over the daemon's built-in defaults; null
// after the reader has logged why it failed (a device is refused at once,
// unread, and so is a FIFO unless pipes says it may be read).
std::unique_ptr<Cfg::Configuration> loadConfig(const std::string& path, Logger& logger,
                                               Cfg::PipeInput pipes = Cfg::PipeInput::refused);

// The sensor blocks of a configuration, null when it has none.
Cfg::ParamVec* sensorEntries(Cfg::Configuration& config);

// The name of a sensor block; empty when it has none.
std::string sensorName(const Cfg::ParamValStore& entry);

// The first sensor block of that name, or sensors.end().
Cfg::ParamVec::iterator findSensor(Cfg::ParamVec& sensors, const std::string& name);

// ASCII letters lowered byte by byte; every other byte unchanged.
std::string lowerAscii(std::string text);

// The pieces of text cut at any of the delimiter characters, empty ones dropped.
std::vector<std::string> splitNonEmpty(const std::string& text, const char* delimiters);

#endif
