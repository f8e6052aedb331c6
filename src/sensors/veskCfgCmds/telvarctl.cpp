// telvarctl: turns this node's sensors configuration on, refreshes it or
// turns it off, and restarts or stops the daemon's service.
#include <new>

#include "sensors/veskCfgCmds/TelvarCtrl.h"
#include "util/DaemonUtil.h"

// A test build places every file it touches in its working directory.
#ifdef TELVARCTL_TEST_PATHS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sensors/veskCfgCmds/ConfigFileWriter.h"
#include "util/FdHandle.h"

// While a FIFO "write-pause" lies in the working directory, a write stops
// before its text is put in place until the test has opened that FIFO and
// closed it again: the test knows where the run is and can signal it there.
static void pauseOnFifo() {
    struct stat st;
    if (lstat("write-pause", &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    FdHandle fifo(open("write-pause", O_RDONLY | O_CLOEXEC));
    char byte;
    while (fifo && read(fifo.get(), &byte, 1) > 0) {
    }
}

static void useTestPaths(TelvarCtrlPaths& paths) {
    setReplaceFilePause(pauseOnFifo);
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
