#ifndef KELVO_BENCH_COUNTERSENSORREPLIES_H
#define KELVO_BENCH_COUNTERSENSORREPLIES_H

// Every counter sensor with the queries it sends in one poll and the reply a
// stand-in counter service answers them with, for the benchmarks that run a
// whole round of them.

#include <string>
#include <vector>

#include "support/Fixtures.h"

namespace bench {

struct CounterSensorQueries {
    const char* name;
    std::vector<const char*> queries;
    const char* fixture;  // "": a one-record reply of its own
};

// The service has one reply a query: both virtual-disk sensors get the same.
inline const CounterSensorQueries kCounterSensors[] = {
    {"VeskDisk", {"kavstat ds"}, "VeskDisk.reply"},
    {"VeskFilesystem", {"kavstat fs"}, "VeskFilesystem.reply"},
    {"VeskTARQDisk", {"kavstat tarq_ds"}, "VeskTARQDisk.reply"},
    {"VeskPDDisk", {"kavstat pd_ds"}, "VeskPDDisk.reply"},
    {"VeskPoolIO", {"kavstat plios"}, ""},
    {"VeskVFS", {"kavstat vfss"}, "VeskVFS.reply"},
    {"VeskVFSX", {"kavstat vfssx"}, "VeskVFSX.reply"},
    {"VeskIOC", {"kavstat iocs"}, "VeskIOC.reply"},
    {"VeskVIO", {"kavstat vios"}, "VeskVIO.reply"},
    {"VeskVIO64", {"kavstat vios"}, "VeskVIO.reply"},
    {"VeskvFLUSH", {"kavstat vflush_stat"}, ""},
    {"VeskNode", {"kavstat ns"}, "VeskNode.reply"},
    {"VeskNodeAPI", {"kavstat is"}, "VeskNodeAPI.reply"},
    {"VeskFilesystemAPI", {"kavstat fis"}, ""},
    {"VeskKESH", {"kavstat keshstat"}, "VeskKESH.reply"},
    {"VeskWUBR", {"kavstat wubr"}, "VeskWUBR.reply"},
    {"VeskQVR", {"kavstat qvr"}, "VeskQVR.reply"},
    {"VeskQVRFS", {"kavstat qvr fs"}, "VeskQVRFS.reply"},
    {"VeskQVRFSET", {"kavstat qvr fset"}, "VeskQVRFSET.reply"},
    {"VeskMutex", {"kavstat mutex"}, ""},
    {"VeskCondvar", {"kavstat condvar"}, ""},
    {"VeskRPCS", {"kavstat rpcs ns"}, "VeskRPCS.reply"},
    {"VeskRPCSPeer", {"kavstat rpcs 1s"}, "VeskRPCSPeer.reply"},
    {"VeskWaiters", {"kavstat wt"}, ""},
    {"VeskBufMgr", {"kavstat bufmgr_s"}, "VeskBufMgr.reply"},
    {"VeskEventProducer", {"kavstat eps"}, "VeskEventProducer.reply"},
    {"VeskOpenFile", {"kavstat of_s"}, "VeskOpenFile.reply"},
    {"VeskPLOV", {"kavstat pdisk_s", "kavstat da_s"}, ""},
};

// The reply to query: the fixture's text, or a one-record reply of its own.
inline std::string counterReplyFor(const std::string& query, const char* fixture) {
    std::string reply = *fixture ? testsupport::fixtureText(std::string("vesk/") + fixture) : "";
    if (reply.empty()) reply = "_response_ begin " + query + "\n_kavstat::x _rc_ 0 _v_ 1\n_response_ end\n";
    return reply;
}

}  // namespace bench

#endif
