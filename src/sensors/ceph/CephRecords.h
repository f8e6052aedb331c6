#ifndef KELVO_SENSORS_CEPH_CEPHRECORDS_H
#define KELVO_SENSORS_CEPH_CEPHRECORDS_H

// The Ceph sensors as record layouts whose sources are the reply keys of a
// line, and their reader. The records open with the Ceph cluster's name where
// node records hold the node's, so every node reports a cluster under the same
// key; the key fields (the pool name) hash into the metric key's cluster id.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipfix/SensorID.h"
#include "sensors/RecordArray.h"
#include "sensors/RecordLayout.h"
#include "sensors/ceph/CephReplyParser.h"

// Width of the name fields of a Ceph record; the cluster name fills the node name's place.
constexpr uint32_t CEPH_NAME_LEN = 64;
static_assert(CEPH_NAME_LEN == MAX_NODE_NAME_LEN, "the cluster name is the record's first name");
enum CephElementID : uint16_t { ceph_pool_name = 14310 };

// Where a value comes from: the reply key of the line.
struct CephKey {
    const char* replyKey;
};
using CephRow = ValueRow<CephKey>;
using CephLayout = KeyedRecordLayout<CephKey>;

struct CephSensorDef {
    SensorID::SensorID id;
    const char* request;  // the query word sent to the proxy
    CephLayout layout;
};

// The metric table of a layout: the Ceph cluster name, then as any keyed record.
MetricTables cephMetricTables(const CephLayout& l);

// The value of key in line; a missing key reads as an empty text (an empty
// name, the number 0).
std::string_view cephValue(const CephFields& line, const char* key);

// Every value row of t read from line (parseCephNumber) into its field, from valuesStart on.
void fillCephValues(const ValueTable<CephKey>& t, const CephFields& line, unsigned char* valuesStart);

// Writes one record per parsed line that carries `cluster_name` and the
// layout's key fields into out (prepared for the records, all bytes written) and returns their
// count: names NUL-padded and cut to their width, the key in host byte order
// ({hash of the cluster name field, hash chained over the key fields or 0
// without any, sensor id, 0}), numbers big-endian.
std::size_t fillCephRecords(const CephSensorDef& def, const std::string& sensorName, const CephLines& lines,
                            RecordArray<uint8_t>& out);

#endif
