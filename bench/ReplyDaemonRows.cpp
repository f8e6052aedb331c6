// The reply bench's whole-path rows: quorind with a counter sensor, the Ceph
// sensors or a generic sensor, fed by stand-ins in this bench's directory and
// the fake counter service, exporting to a collector that discards.
#include "ReplyDaemonRows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "DaemonMemory.h"
#include "ReplyShapes.h"
#include "sensors/vesk/CounterQuery.h"
#include "support/FakeCounterService.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"

namespace bench {

namespace {

using std::chrono::seconds;
using testsupport::FakeCounterService;
using testsupport::QuorindProcess;
using testsupport::TempDir;

constexpr std::size_t kMiB = 1u << 20;

// A Ceph proxy that floods pool lines without end while "flood" exists.
const char* const kCephProxy = R"(#!/bin/sh
dir=$(dirname "$0")
while IFS= read -r request; do
  if [ -e "$dir/flood" ]; then
    exec yes 'cluster_name:ceph-prod,pool_name:flood,num_bytes:73521152,num_kb:71798,num_objects:1842,num_rd:90000'
  fi
  case "$request" in
    cluster) echo 'cluster_name:ceph-prod,kb:104857600,kb_used:26214400,kb_avail:78643200,num_objects:4242' ;;
    pool) echo 'cluster_name:ceph-prod,pool_name:rbd,num_bytes:1073741824,num_kb:1048576,num_objects:256,num_rd:90000' ;;
  esac
  echo "."
done
)";

// A generic proxy whose first answer after "flood" appears is one reply of
// distinct records without end; every other answer is one record.
const char* const kGenericProxy = R"(#!/bin/bash
dir=$1
while IFS= read -r request; do
  if [ -e "$dir/flood" ]; then
    rm -f "$dir/flood"
    echo "_response_ begin"
    seq 1 1000000000 | sed 's/.*/_key_ node:- sensor:- disk:d& part:1\n_val_ reads:1 queue:1 load:0.5 busy:1.5/'
    exit 0
  fi
  printf '_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:1 queue:1 load:0.5 busy:1.5\n_response_ end\n'
done
)";

// The key positions follow the order of the _key_ fields kGenericProxy prints, and the other
// metrics that of its _val_ fields. The proxyCmd here names no script; genericRow puts the path of
// the one it wrote into its sensor entry.
const char* const kGenericMeta = R"(sensorID = 70
keyelems = { pos = 0 elem = "node" }, { pos = 1 elem = "sensor" }, { pos = 2 elem = "disk" },
           { pos = 3 elem = "part" }
proxy = { proxyCmd = "/nonexistent" proxyArgs = "" subcmd = "disks" }
metrics = { name = "node" id = 100 type = "STRING" len = 64 semantic = "KEYELEM" },
          { name = "sensor" id = 101 type = "STRING" len = 36 semantic = "KEYELEM" },
          { name = "disk" id = 2000 type = "STRING" len = 8 semantic = "KEYELEM" },
          { name = "part" id = 2001 type = "STRING" len = 8 semantic = "KEYELEM" },
          { name = "reads" id = 2010 type = "UINT64" len = 8 semantic = "COUNTER" },
          { name = "queue" id = 2011 type = "UINT32" len = 4 semantic = "QUANTITY" },
          { name = "load" id = 2012 type = "FP2_32" len = 4 semantic = "QUANTITY" },
          { name = "busy" id = 2013 type = "FP6_64" len = 8 semantic = "DELTA" }
)";

// The limit comes back from run together with the figures, because a counter row can derive it
// from the size of the reply it builds.
struct Row {
    const char* name;
    // Runs the row on a fresh daemon; false when it could not be set up.
    std::function<bool(const std::string& buildDir, DaemonFigures& figures, std::size_t& peakLimit)> run;
};

// The collector is checked first, since its port goes into the configuration, and the
// configuration must be written before the daemon starts.
bool startDaemon(QuorindProcess& daemon, const DiscardingCollector& sink, const std::string& dir,
                 const std::string& sensors, const std::string& extra) {
    if (!sink.ok() || !daemon.writeConfig(testsupport::quorindConfig(sink.port(), dir, sensors, extra)) ||
        !daemon.start()) {
        std::fprintf(stderr, "could not start the daemon: %s\n", daemon.startError().c_str());
        return false;
    }
    return true;
}

// The execute bit is needed because the configuration names the script itself as the command, to
// be run through its #! line.
bool writeScript(const TempDir& dir, const std::string& name, const char* text) {
    return dir.write(name, text) && chmod(dir.file(name).c_str(), 0755) == 0;
}

// VeskDisk at period 1: a few disks, then `large` for a few polls, then the few again.
Row counterRow(const char* name, std::string (*makeLarge)(), bool capped) {
    // Captured by value: the row runs from runReplyDaemonRows, long after counterRow has returned.
    return {name, [=](const std::string& build, DaemonFigures& figures, std::size_t& peakLimit) {
                // Built only when the row runs, so rows left out cost nothing, and before the
                // daemon starts, so the work stays out of the measured phases.
                const std::string large = makeLarge();
                // Without the cap the limit grows with the reply: 8 MiB give 4 * 8,388,608 +
                // 16,000,000, about 49.6 MB, and 31 MiB about 146 MB. Capped rows get 256 MB
                // whatever their size.
                peakLimit = capped ? 256'000'000 : 4 * large.size() + 16'000'000;
                // The 64 spare bytes hold the head and tail lines (28 + 15), so exactly four disks
                // fit and a fifth does not.
                const std::string normal = counterReply(4 * diskRecord(0).size() + 64, diskRecord, "ds");
                // The directory may be there from an earlier row; mkdir then fails without harm.
                mkdir((build + "/vesk-fake").c_str(), 0755);
                FakeCounterService service(build + "/vesk-fake/kavstatSocket");
                // Set before the service starts, so that the first poll already finds the small
                // reply.
                service.setReply("kavstat ds", normal);
                std::string error;
                if (!service.start(&error)) {
                    std::fprintf(stderr, "fake counter service: %s\n", error.c_str());
                    return false;
                }
                // Locals go in reverse order, also on an early return: the daemon object before
                // the collector and the directory it uses, and the service last.
                TempDir dir("kelvo-memory-bench");
                DiscardingCollector sink;
                QuorindProcess daemon(build + "/quorind", dir.path());
                if (!startDaemon(daemon, sink, dir.path(), testsupport::sensorList({{"VeskDisk", 1}}),
                                 "kavstat = \"" + build + "/KavstatSockProxy_test\"\n"))
                    return false;
                // Load and calm only swap the reply; the daemon notices at its next poll. With 6
                // seconds before, 8 under load and 20 after, the row takes about 34 seconds.
                figures = measureDaemon(
                    daemon.pid(), [&] { service.setReply("kavstat ds", large); }, seconds(8),
                    [&] { service.setReply("kavstat ds", normal); });
                daemon.stop();
                return true;
            }};
}

// The flood has no size to scale a limit by, so the limit is fixed. The flood file is the switch,
// which the proxy looks for beside itself at each request. Since it then becomes yes through exec,
// removing the file does not end a flood already running: that lasts until its pipe closes or it
// is killed. A proxy started after the removal answers normally again.
bool cephRow(const std::string& build, DaemonFigures& figures, std::size_t& peakLimit) {
    peakLimit = 48'000'000;
    TempDir dir("kelvo-memory-bench");
    if (!writeScript(dir, "Quarnel", kCephProxy)) return false;
    DiscardingCollector sink;
    QuorindProcess daemon(build + "/quorind", dir.path());
    if (!startDaemon(daemon, sink, dir.path(), testsupport::sensorList({{"CephCluster", 1}, {"CephPool", 1}}),
                     "cephRados = \"" + dir.file("Quarnel") + "\"\n"))
        return false;
    figures = measureDaemon(
        daemon.pid(), [&] { dir.write("flood", ""); }, seconds(10), [&] { std::remove(dir.file("flood").c_str()); });
    daemon.stop();
    return true;
}

// Like cephRow, but the proxy is given the directory as its argument and removes the flood file
// itself before it answers. One load therefore brings one endless reply, and a proxy started
// afterwards sends single records.
bool genericRow(const std::string& build, DaemonFigures& figures, std::size_t& peakLimit) {
    peakLimit = 48'000'000;
    TempDir dir("kelvo-memory-bench");
    if (!writeScript(dir, "genproxy", kGenericProxy) || !dir.write("GenDisk.cfg", kGenericMeta)) return false;
    DiscardingCollector sink;
    QuorindProcess daemon(build + "/quorind", dir.path());
    const std::string sensors = "{ name = \"GenDisk\" period = 1 type = \"generic\" proxyCmd = \"" +
                                dir.file("genproxy") + "\" proxyArgs = \"" + dir.path() + "\" }";
    // The metric description lies in this directory as GenDisk.cfg, under the name the sensor
    // entry uses.
    if (!startDaemon(daemon, sink, dir.path(), sensors, "metaCfgdir = \"" + dir.path() + "\"\n")) return false;
    // Nothing to undo in the calm phase: the proxy has already taken the flood file away.
    figures = measureDaemon(
        daemon.pid(), [&] { dir.write("flood", ""); }, seconds(10), [] {});
    daemon.stop();
    return true;
}

// These makers are plain functions without arguments because counterRow takes a function pointer
// and calls it when the row runs. The size is an upper bound: fill stops before the record that
// would pass it.
std::string disks8MiB() { return counterReply(8 * kMiB, diskRecord, "ds"); }
std::string disks31MiB() { return counterReply(31 * kMiB, diskRecord, "ds"); }
// At about 25 bytes a record this makes some 1.29 million disks, where full records of over 400
// bytes make far fewer in the same space.
std::string minimal31MiB() { return counterReply(31 * kMiB, minimalDiskRecord, "ds"); }
// As many disks as the disk sensor takes in a poll, each with a few keys:
// the most records, and so reader memory, beside the most record bytes.
std::string disksAtTheLimit() {
    constexpr std::size_t kDiskRecordBytes = 432;
    const std::size_t limit = recordLimitFor(kDiskRecordBytes);
    // From index limit on, the line is 32 MiB of blanks, more than the whole reply may hold, so
    // fill stops there without adding it. With a limit of 3, records 0, 1 and 2 go in and the
    // fourth call ends the reply. If the 31 MiB are full earlier, fill stops at that point
    // instead.
    return counterReply(
        31 * kMiB, [limit](std::size_t i) { return i < limit ? fewKeysDiskRecord(i) : std::string(32 * kMiB, ' '); },
        "ds");
}

}  // namespace

// Rows run one after the other, each with a daemon of its own, and the counter rows use the same
// socket path in turn. A name in only that matches no row is passed over, so a list without a
// match prints just the header and returns true.
bool runReplyDaemonRows(const std::string& buildDir, const std::vector<std::string>& only) {
    const Row rows[] = {
        counterRow("counter-disks-8MiB", disks8MiB, false),
        counterRow("counter-disks-31MiB", disks31MiB, false),
        counterRow("counter-minimal-disks-31MiB", minimal31MiB, true),
        counterRow("counter-disks-at-record-limit", disksAtTheLimit, true),
        {"ceph-flood", cephRow},
        {"generic-endless-reply", genericRow},
    };
    std::printf("daemon %s/quorind; before and after are VmRSS, peak VmHWM\n", buildDir.c_str());
    printDaemonHeader();
    bool kept = true;
    for (const Row& row : rows) {
        if (!only.empty() && std::find(only.begin(), only.end(), row.name) == only.end()) continue;
        DaemonFigures figures;
        std::size_t peakLimit = 0;
        if (!row.run(buildDir, figures, peakLimit)) {
            std::printf("%-34s could not be set up\n", row.name);
            // A row that could not be set up counts as a failure, but the rows after it still run.
            kept = false;
            continue;
        }
        // The call stands left of && so that a row is printed even when an earlier one went over
        // its limit.
        kept = printDaemonRow(row.name, figures, peakLimit) && kept;
    }
    return kept;
}

}  // namespace bench
