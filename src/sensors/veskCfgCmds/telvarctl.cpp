// telvarctl: turns this node's sensors configuration on, refreshes it or
// turns it off, and restarts or stops the daemon's service.
#include <new>

#include "sensors/veskCfgCmds/TelvarCtrl.h"
#include "util/DaemonUtil.h"

// A test build places every file it touches in its working directory.
#ifdef TELVARCTL_TEST_PATHS
static void useTestPaths(TelvarCtrlPaths& paths) {
    paths.lockFile = "KelvoSensors.lck";
    paths.cfgFile = "KelvoSensors.cfg";
    ServiceManagerPaths serviceManager;
    serviceManager.initDir = "init.d/";
    serviceManager.binDirs = {"."};
    setServiceManagerPaths(serviceManager);
}
#endif

int main(int argc, char** argv) {
    TelvarCtrlPaths paths;
#ifdef TELVARCTL_TEST_PATHS
    useTestPaths(paths);
#endif
    try {
        return runTelvarctl(argc, argv, paths);
    } catch (const std::bad_alloc&) {
        StdErrLogger().logError("Out of memory.");
        return -1;
    }
}
