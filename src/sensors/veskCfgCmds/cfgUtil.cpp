/*
 * Loads a sensors configuration over built-in defaults and looks up the sensor blocks in it, with
 * two small text helpers beside. A tool loads first, takes the block list from sensorEntries,
 * checks that for null and then passes it to findSensor, which compares names through sensorName.
 */
#include "sensors/veskCfgCmds/cfgUtil.h"

#include <algorithm>
#include <iterator>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/string_util.h"

std::unique_ptr<Cfg::Configuration> loadConfig(const std::string& path, Logger& logger, Cfg::PipeInput pipes) {
    Cfg::SensorDefaultConfig defaults;
    Cfg::SensorDefaultConfig::init_static();
    // The configuration copies the defaults; the definitions are static.
    std::unique_ptr<Cfg::Configuration> config(new Cfg::Configuration(
        Cfg::SensorDefaultConfig::get_KelvoSensorsDefinition(), defaults.get_KelvoSensorsConfig()));
    // The unique_ptr frees the configuration here, so a caller doesn't receive one whose load
    // failed.
    if (!config->loadConfigFile(path, &logger, pipes)) return nullptr;
    return config;
}

Cfg::ParamVec* sensorEntries(Cfg::Configuration& config) {
    Cfg::ParamVec* entries = nullptr;
    const Cfg::ParamDefStore* entryDefs = nullptr;
    if (!config.getParamStoreVecForUpdate(Cfg::SENSORS, entries, entryDefs)) return nullptr;
    return entries;
}

std::string sensorName(const Cfg::ParamValStore& entry) {
    std::string name;
    entry.getString(Cfg::SENSNAME, name);
    return name;
}

Cfg::ParamVec::iterator findSensor(Cfg::ParamVec& sensors, const std::string& name) {
    // Comparison is exact, case included.
    return std::find_if(sensors.begin(), sensors.end(),
                        [&](const Cfg::ParamValStore* entry) { return sensorName(*entry) == name; });
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        // A plain range test, so the locale has no say: 'Q' is 81 - 65 + 97 = 113, 'q'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::vector<std::string> splitNonEmpty(const std::string& text, const char* delimiters) {
    std::vector<std::string> pieces;
    // Nothing is filtered here; split itself drops the empty pieces.
    split(text, delimiters, std::back_inserter(pieces));
    return pieces;
}
