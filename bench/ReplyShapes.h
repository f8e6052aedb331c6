#ifndef KELVO_BENCH_REPLYSHAPES_H
#define KELVO_BENCH_REPLYSHAPES_H

// Proxy replies of a given size for the memory benchmarks: counter-tool
// replies of several record shapes, generic replies and Ceph pool lines.

#include <cstddef>
#include <functional>
#include <string>

namespace bench {

// Lines until the text reaches `bytes`, between a head and a tail line.
inline std::string fill(std::size_t bytes, const std::string& head, const std::string& tail,
                        const std::function<std::string(std::size_t)>& line) {
    std::string text = head;
    text.reserve(bytes);
    for (std::size_t i = 0;; ++i) {
        const std::string next = line(i);
        if (text.size() + next.size() + tail.size() > bytes) break;
        text += next;
    }
    return text + tail;
}

inline std::string counterReply(std::size_t bytes, const std::function<std::string(std::size_t)>& record,
                                const std::string& name = "x") {
    return fill(bytes, "_response_ begin kavstat " + name + "\n", "_response_ end\n", record);
}

// A lock record as the tool lists them: a few keys of short values.
inline std::string shortRecord(std::size_t i) {
    return "_mutex_ _op_ acquire _nm_ lk" + std::to_string(i) + " _cnt_ 12 _sec_ 0.000125\n";
}

// One disk with all its keys and its read and write parts.
inline std::string diskRecord(std::size_t i) {
    const std::string part = " _ops_ 1842 _b_ 7352320 _ioq_ 0 _tq_ 0.000184 _sq_ 0.000031 _stwpb_ 0.000012 "
                             "_stw_ 0.000012 _ltwpb_ 0.004216 _ltw_ 0.004216 _sqtpb_ 0.000002 _lqtpb_ 0.000311 "
                             "_qt_ 0.000193\n";
    return std::string(i == 0 ? "_kavstat::ds _rc_ 0" : "_kavstat::ds") + " _cl_ cluster1.example _fs_ kvfs1 _d_ d" +
           std::to_string(i) + " _sn_ srv" + std::to_string(i % 64) + " _dt_ nsd\n_r_" + part + "_w_" + part;
}

// The smallest disk record the grammar takes: a header and a disk name.
inline std::string minimalDiskRecord(std::size_t i) {
    return std::string(i == 0 ? "_kavstat::ds _rc_ 0" : "_kavstat::ds") + " _d_ d" + std::to_string(i) + "\n";
}

// A disk with a few keys: as many of them fit a reply as of any disk the
// sensor keeps whole.
inline std::string fewKeysDiskRecord(std::size_t i) {
    return std::string(i == 0 ? "_kavstat::ds _rc_ 0" : "_kavstat::ds") + " _fs_ kvfs1 _d_ d" + std::to_string(i) +
           "\n_r_ _ops_ 1842 _b_ 7352320\n_w_ _ops_ 77 _b_ 315392\n";
}

// Four records that fill the reply: many keys and one long value each.
inline std::string longRecord(std::size_t replyBytes, std::size_t i) {
    const std::size_t size = replyBytes / 4 - 64;
    std::string line = "_kavstat::x _rc_ 0 _pad_ " + std::string(size / 2, 'p');
    for (std::size_t key = 0; line.size() + 32 < size; ++key)
        line += " _k" + std::to_string(key) + "_ " + std::to_string(i + key);
    return line + "\n";
}

// The smallest records that carry a value.
inline std::string tinyRecord(std::size_t i) { return "_wti_ _n_ " + std::to_string(i % 10) + "\n"; }

inline std::string genericRecord(std::size_t i) {
    return "_key_ host:node" + std::to_string(i) + " dev:sd" + std::to_string(i % 26) +
           "\n_val_ reads:1842 writes:77 queue:3 busy:0.25\n";
}

inline std::string genericReply(std::size_t bytes) {
    return fill(bytes, "_response_ begin\n", "_response_ end\n", genericRecord);
}

// The smallest records: one short key and one short value.
inline std::string genericTinyReply(std::size_t bytes) {
    return fill(bytes, "_response_ begin\n", "_response_ end\n",
                [](std::size_t i) { return "_key_ k:" + std::to_string(i % 10) + "\n_val_ v:1\n"; });
}

// A pool line with every key the pool sensor reads.
inline std::string cephPoolLine(std::size_t i) {
    return "cluster_name:ceph-prod,pool_name:pool" + std::to_string(i) +
           ",num_bytes:73521152,num_kb:71798,num_objects:1842,num_object_clones:0,num_object_copies:5526,"
           "num_objects_missing_on_primary:0,num_objects_unfound:0,num_objects_degraded:0,num_rd:90000,"
           "num_rd_kb:360000,num_wr:40000,num_wr_kb:160000\n";
}

inline std::string cephPoolReply(std::size_t bytes) { return fill(bytes, "", "", cephPoolLine); }

// Short lines of a few short fields.
inline std::string cephShortReply(std::size_t bytes) {
    return fill(bytes, "", "", [](std::size_t i) {
        return "pool:pool" + std::to_string(i) + ",id:" + std::to_string(i) +
               ",bytes_used:73521152,objects:1842,rd:77,wr:3\n";
    });
}

}  // namespace bench

#endif
