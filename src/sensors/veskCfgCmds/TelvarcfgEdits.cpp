// The edits of telvarcfg: add and delete sensors, set the collector
// candidates, set single sensor attributes.
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/Telvarcfg.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "util/string_util.h"

namespace {

// An add file holds nothing but sensor entries.
const Cfg::ParamDefStore& addFileDefinitions() {
    Cfg::SensorDefaultConfig::init_static();
    static const Cfg::ParamDef sensorsOnly = {Cfg::paramVec, 0, Cfg::SENSORS, "List of sensor configurations.",
                                              &Cfg::SensorDefaultConfig::sensorsDefStore};
    static Cfg::ParamDefStore defs;
    // The initialiser of a local static runs once, so the definition is added on the first call
    // and later calls get the same store.
    static const bool filled = defs.putDef(sensorsOnly);
    (void)filled;
    return defs;
}

}  // namespace

std::unique_ptr<Cfg::Configuration> Telvarcfg::loadAddFile(const std::string& path) {
    Cfg::ParamValStore noValues;
    std::unique_ptr<Cfg::Configuration> source(new Cfg::Configuration(addFileDefinitions(), noValues));
    // A pipe the user named is read to its end; a device is refused at once, unread.
    if (!source->loadConfigFile(path, &logger, Cfg::PipeInput::readToEnd)) return nullptr;
    return source;
}

// Empties the list of source: an entry either moves to the loaded configuration or, when addSensor
// refuses it, is freed at the end of its pass. Taking from the front keeps the order of the add
// file.
bool Telvarcfg::addSensors(Cfg::Configuration& source) {
    Cfg::ParamVec* entries = sensorEntries(source);
    if (entries == nullptr) return false;
    bool added = false;
    while (!entries->empty()) {
        std::unique_ptr<Cfg::ParamValStore> entry(entries->front());
        entries->erase(entries->begin());
        // addSensor stands left of the || so that it runs for every entry; the other way round,
        // the first success would skip the rest.
        added = addSensor(entry) || added;
    }
    return added;
}

// On success entry is null afterwards, whichever branch took it.
bool Telvarcfg::addSensor(std::unique_ptr<Cfg::ParamValStore>& entry) {
    if (!config || !entry) return false;
    const std::string name = sensorName(*entry);
    Cfg::ParamVec* sensors = sensorEntries(*config);
    if (sensors != nullptr) {
        // This also catches a name that occurs twice in one add file, as the first of the two is
        // in the list by then.
        if (findSensor(*sensors, name) != sensors->end()) {
            logger.logError("Cannot add sensor %s: sensor exists", name.c_str());
            return false;
        }
        sensors->push_back(entry.get());
        // Released after push_back, so that entry still owns the sensor if push_back throws.
        entry.release();
    } else {
        // Here the entry is passed by reference and ownership stays with entry, so the original is
        // freed rather than released.
        config->getParamStoreForUpdate().appendStore(Cfg::SENSORS, *entry);
        entry.reset();
    }
    return true;
}

bool Telvarcfg::deleteSensors(const std::string& names) {
    bool deleted = false;
    for (const std::string& piece : splitNonEmpty(names, ",")) {
        // A blank between two commas names no sensor.
        const std::string name = trim(piece);
        // As in addSensors, the call comes first so that a deletion already made does not skip the
        // names that follow.
        if (!name.empty()) deleted = deleteSensor(name) || deleted;
    }
    return deleted;
}

bool Telvarcfg::deleteSensor(const std::string& name) {
    Cfg::ParamVec* sensors = config ? sensorEntries(*config) : nullptr;
    if (sensors != nullptr) {
        Cfg::ParamVec::iterator match = findSensor(*sensors, name);
        if (match != sensors->end()) {
            // Checked only once the name has matched. With sensors A and B and the names "A,B", A
            // is deleted, B stays and lastSensorKept is set, so editAndPrint returns -1 and prints
            // nothing.
            if (sensors->size() == 1) {
                logger.logError("Cannot delete sensor %s: a configuration needs at least one sensor", name.c_str());
                lastSensorKept = true;
                return false;
            }
            // erase drops only the pointer, so the sensor is deleted first, while match is still
            // valid.
            delete *match;
            sensors->erase(match);
            return true;
        }
    }
    logger.logError("Cannot delete sensor %s: no such sensor", name.c_str());
    return false;
}

// Commas and blanks both separate, so "a:1, b:2" gives the two candidates "a:1" and "b:2".
bool Telvarcfg::assignCollectors(const std::string& candidates) {
    if (!config) return false;
    return Cfg::Configuration::putValueVec(Cfg::COLCAND, splitNonEmpty(candidates, ", "),
                                           config->getParamStoreForUpdate(), config->getParamDefStore());
}

// Stops at the first bad assignment. Those before it stay in config, but editAndPrint then fails
// without printing.
bool Telvarcfg::updateAttributes(int argc, char* const* argv, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string argument = argv[i];
        std::vector<std::string> pieces = splitNonEmpty(argument, "=");
        // A value may hold one "=" of its own.
        if (pieces.size() == 3) {
            // "CPU.x=a=b" comes as three pieces and is joined again to the value "a=b". A second
            // "=" inside the value makes four pieces, which the next check refuses.
            pieces[1] += "=" + pieces[2];
            pieces.pop_back();
        }
        if (pieces.size() != 2) {
            logger.logError("Illegal assignment: %s", argument.c_str());
            return false;
        }
        if (!updateAttribute(trim(pieces[0]), trim(pieces[1]))) return false;
    }
    return true;
}

// The key must split into exactly a sensor name and an attribute: "CPU.period" passes, "CPU" and
// "CPU.a.b" do not.
bool Telvarcfg::updateAttribute(const std::string& key, const std::string& value) {
    std::vector<std::string> pieces = splitNonEmpty(key, ". ");
    if (pieces.size() != 2) {
        logger.logError("Illegal key argument: %s. Expect 'name.attribute'", key.c_str());
        return false;
    }
    // With no configuration or no sensor list, entry stays null and the sensor is reported as
    // unknown.
    Cfg::ParamVec* sensors = config ? sensorEntries(*config) : nullptr;
    Cfg::ParamValStore* entry = nullptr;
    if (sensors != nullptr) {
        Cfg::ParamVec::iterator match = findSensor(*sensors, pieces[0]);
        if (match != sensors->end()) entry = *match;
    }
    if (entry == nullptr) {
        logger.logError("Unknown sensor: %s", pieces[0].c_str());
        return false;
    }
    if (!Cfg::Configuration::putValue(pieces[1], value, *entry, Cfg::SensorDefaultConfig::get_SensorsDefinition())) {
        logger.logError("Unknown attribute %s for sensor %s.", pieces[1].c_str(), pieces[0].c_str());
        return false;
    }
    return true;
}
