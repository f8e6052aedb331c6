#ifndef KELVO_BENCH_CONTROLLERRUN_H
#define KELVO_BENCH_CONTROLLERRUN_H

// Starting the controller with the fake sensors of an export benchmark.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "util/LoggerBackend.h"

namespace bench {

// Starts the controller over `cfg` with `candidates`: it owns those it
// takes, which go to `sensors` (the others are deleted), and their metric
// template IDs to `templateIds`. False, said on standard error, when it
// does not start.
inline bool startController(const Cfg::Configuration* cfg, const std::vector<FakeSensor*>& candidates,
                            std::vector<FakeSensor*>& sensors, std::vector<uint16_t>& templateIds) {
    auto setup = [&](SensorCtrl& ctrl) {
        for (FakeSensor* sensor : candidates) {
            if (ctrl.addSensor(sensor, nullptr))
                sensors.push_back(sensor);
            else
                delete sensor;
        }
    };
    if (SensorCtrl::startSensorCtrl(nullptr, cfg, setup) != 0) {
        std::fprintf(stderr, "cannot start the controller\n");
        return false;
    }
    for (const SensorCtrlBlock* cb : SensorCtrl::sensorCtrl->getSensorBlocks())
        templateIds.push_back(cb->metricsTemplate[0].getTemplateID());
    return true;
}

// Stops the controller (which deletes its sensors) and the logger; the
// polls each sensor made, and its name.
inline void stopController(const std::vector<FakeSensor*>& sensors, std::vector<int>& polls,
                           std::vector<std::string>& names) {
    for (FakeSensor* s : sensors) {
        polls.push_back(s->pollCalls.load());
        names.push_back(s->getName());
    }
    SensorCtrl::terminateSensorCtrl(nullptr);
    LoggerBackend::destroy();
}

// A controller a benchmark drives itself (no controller or sensor
// threads), exporting to collectors on these loopback ports; its lines are
// kept in `log`.
struct DirectController {
    explicit DirectController(const std::vector<std::string>& ports) {
        ctrltest::ConfigOptions options;
        options.collectorPorts = ports;
        cfg = ctrltest::makeConfig(options);
        scope.reset(new ctrltest::ConfigScope(cfg.get()));
        ctrl.reset(new SensorCtrl(&log));
    }
    // Warnings and errors go to standard error, after `what`.
    void printWarnings(const char* what) const {
        for (const CapturingLogger::Line& l : log.lines())
            if (l.severity >= LogNameSpace::esWarning) std::fprintf(stderr, "%s: %s\n", what, l.text.c_str());
    }

    std::unique_ptr<Cfg::Configuration> cfg;
    std::unique_ptr<ctrltest::ConfigScope> scope;
    CapturingLogger log;
    std::unique_ptr<SensorCtrl> ctrl;
};

}  // namespace bench

#endif
