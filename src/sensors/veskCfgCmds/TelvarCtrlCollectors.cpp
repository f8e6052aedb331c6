// The node-class filter and the collector assignment of TelvarCtrl.
#include <memory>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/TelvarCtrl.h"
#include "sensors/veskCfgCmds/cfgUtil.h"

// Changes the loaded entries in place, so hasChanged and writeConfig, which runLocked calls later,
// work with the zeroed periods. An entry without a restriction keeps its period.
void TelvarCtrl::applyFilter() {
    if (!config) return;
    Cfg::ParamVec* entries = sensorEntries(*config);
    if (entries == nullptr) return;
    for (Cfg::ParamValStore* entry : *entries) {
        std::string restriction;
        if (!entry->getString(Cfg::SENSRESTRICT, restriction)) continue;
        // Period 0 switches the sensor off here; the entry stays for other nodes.
        if (!restrictionAllows(restriction, nodeAttributes)) entry->putInt(Cfg::SENSPERIOD, 0);
    }
}

// chooseCollectors picks for this nodeNumber, and createCollectorsConfig stores the picks. On
// false runLocked gives up before the file is compared or written.
bool TelvarCtrl::assignCollectors() {
    if (!config) return false;
    const Cfg::StrVec* candidates = nullptr;
    if (!config->getParamStore().getStrVec(Cfg::COLCAND, candidates)) {
        logger.logError("No collectors defined!");
        return false;
    }
    if (candidates->front().empty()) {
        logger.logError("Collector candidate list is empty!");
        return false;
    }
    int redundancy = DEFAULT_COLLECTOR_REDUNDANCY;
    config->getParamStore().getInt(Cfg::COLREDUNDANCY, redundancy);
    CollectorChoice choice = chooseCollectors(*candidates, redundancy, nodeNumber);
    // Too few picks are logged but do not fail the run by themselves: with 1 of 2 chosen, the list
    // gets one collector. With none chosen, createCollectorsConfig returns false.
    if (choice.chosen.size() < choice.wanted) {
        logger.logError("Only %zu of %zu collectors could be chosen from the collector candidates.",
                        choice.chosen.size(), choice.wanted);
    }
    return createCollectorsConfig(choice.chosen);
}

// Brings the list to the length of chosen, then fills it by position.
bool TelvarCtrl::createCollectorsConfig(const stringSet_t& chosen) {
    if (!config || chosen.empty()) return false;
    Cfg::ParamVec* entries = nullptr;
    const Cfg::ParamDefStore* entryDefs = nullptr;
    if (!config->getParamStoreVecForUpdate(Cfg::COLLECTORS, entries, entryDefs)) {
        logger.logError("Could not find parameter definition for %s", Cfg::COLLECTORS.c_str());
        return false;
    }
    // Check every candidate before touching the list: a collector without a
    // host would be written as one the daemon cannot reach.
    std::vector<std::pair<std::string, std::string>> hostPorts;
    for (const std::string& candidate : chosen) {
        std::string host, port;
        if (!splitCandidate(candidate, host, port)) {
            logger.logError("Collector candidate \"%s\" names no host.", candidate.c_str());
            return false;
        }
        hostPorts.emplace_back(host, port);
    }
    // A new entry starts as a copy of the first, and its host and port are overwritten below. With
    // 1 entry and 3 candidates, two copies are added.
    while (entries->size() < hostPorts.size()) {
        std::unique_ptr<Cfg::ParamValStore> copy(new Cfg::ParamValStore(*entries->front()));
        entries->push_back(copy.get());
        // Given up only after push_back has returned: if that throws, copy still owns the entry
        // and frees it.
        copy.release();
    }
    // The list holds raw pointers, so a surplus entry is deleted before its slot goes.
    while (entries->size() > hostPorts.size()) {
        delete entries->back();
        entries->pop_back();
    }
    for (std::size_t i = 0; i < hostPorts.size(); ++i) {
        Cfg::Configuration::putValue(Cfg::COLHOST, hostPorts[i].first, *(*entries)[i], *entryDefs);
        Cfg::Configuration::putValue(Cfg::COLPORT, hostPorts[i].second, *(*entries)[i], *entryDefs);
    }
    return true;
}
