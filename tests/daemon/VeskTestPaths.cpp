// Linked into the daemon's file-system test build: the cluster files the
// sensors read lie in the build's fake directory, where tests write them.
#include "sensors/SingletonElection.h"
#include "sensors/VeskPaths.h"

namespace {

struct PointIntoFakeDirectory {
    PointIntoFakeDirectory() {
        setVeskClusterCfgFile(KELVO_VESK_FAKE_DIR "/gen/kavfs.cfg");
        setVeskNodeDataFile(KELVO_VESK_FAKE_DIR "/gen/kavfsNodeData");
        SingletonElection::processSettings().nodeDataFile = KELVO_VESK_FAKE_DIR "/gen/kavfsNodeData";
    }
};

const PointIntoFakeDirectory pointIntoFakeDirectory;

}  // namespace
