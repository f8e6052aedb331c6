// The fileset and pool sensors polled on command output: the input answers
// the fileset listing of the one's requests and the pool listing of the
// other's, through the injected replies of their command-proxy handle; the
// file-system list and the mount check come from fixed replies. Each sensor
// is initialised, polled twice and shut down.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/ReplyLines.h"
#include "sensors/vesk/ClusterRowSensor.h"

namespace {

constexpr std::string_view kFsInfo =
    "kavcfgrquery:cfgrq_fs_info:HEADER:version:reserved:reserved:cfgrq_device_name:cfgrq_fs_type:"
    "cfgrq_owning_cluster_name:cfgrq_remote_device_name:\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs1:local:cluster1.example::\n";
constexpr std::string_view kMounted =
    "File system fs1 (cluster1.example:fs1) is mounted on 1 nodes and mounted on:\n"
    "  10.0.0.11    node1.example    cluster1.example\n";

bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

void pollClusterSensor(const char* name, const char* listing, std::string_view input) {
    static const fuzz::ScratchFile clusterCfg = [] {
        fuzz::ScratchFile file("kavfs.cfg");
        file.write("clusterName cluster1.example\n");
        return file;
    }();
    std::unique_ptr<AbstractSensor> made(SensorFactory::createSensor(name));
    // The shared row-sensor piece is what this harness is for.
    auto* sensor = dynamic_cast<ClusterRowSensor*>(made.get());
    FUZZ_CHECK(sensor != nullptr);
    sensor->setLogger(std::make_unique<fuzz::QuietLogger>());
    sensor->setClusterCfgFile(clusterCfg.path());
    const std::string text(input);
    sensor->setCommandSource([&text, listing](const std::string& request) -> std::unique_ptr<VeskClusterSensor::Lines> {
        std::string_view reply;
        if (request == "fsInfo") {
            reply = kFsInfo;
        } else if (startsWith(request, "zexstatus:")) {
            reply = kMounted;
        } else if (startsWith(request, listing)) {
            reply = text;
        } else {
            return nullptr;
        }
        return std::make_unique<VeskClusterSensor::Lines>(vesktest::replyLines(reply));
    });
    sensor->setClock([] { return static_cast<time_t>(100000); });
    fuzz::initPollShutdown(*sensor, 2);
}

}  // namespace

KELVO_FUZZ_TARGET(vesk_cluster_rows) {
    fuzz::useFixedHostName();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    pollClusterSensor("VeskFileset", "zexlsfileset:", input);
    pollClusterSensor("VeskPool", "zexlspool:", input);
    return 0;
}
