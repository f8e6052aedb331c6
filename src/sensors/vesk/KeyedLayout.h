#ifndef KELVO_SENSORS_VESK_KEYEDLAYOUT_H
#define KELVO_SENSORS_VESK_KEYEDLAYOUT_H

// Records keyed by strings of the counter reply (cluster, file system, disk,
// pool, lock name ...): the keyed layout of RecordLayout.h with counter rows,
// and the reading of the key fields from the reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/vesk/CounterTable.h"

using KeyedLayout = KeyedRecordLayout<ValueSource>;

// Copies every key field that has a reply key from the record's main part
// (an absent string leaves the field zero) and chains the present ones.
KeyChain fillReplyKeys(const KeyedLayout& l, const KavstatRecord& reply, unsigned char* record, Logger& log);

#endif
