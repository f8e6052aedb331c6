#include "sensors/vesk/KeyedLayout.h"

#include <cstring>

#include "sensors/NodeRecordHead.h"
#include "sensors/RecordWriter.h"

std::vector<MetricsMetadata> metricRows(const KeyedLayout& l) {
    std::vector<MetricsMetadata> rows{kNodeHeadRows[0], kNodeHeadRows[1]};
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        MetricsMetadata row = metricRow(l.keys[i].metric, l.keys[i].element, DT_STRING, SEMTYPE_IDENTIFIER);
        row.metricLen = static_cast<uint16_t>(l.keys[i].width);
        rows.push_back(row);
    }
    rows.push_back(kNodeHeadRows[2]);
    std::vector<MetricsMetadata> values = metricRows(l.values);
    rows.insert(rows.end(), values.begin(), values.end());
    return rows;
}

void fillNameHead(unsigned char* record, const char (&nodeName)[MAX_NODE_NAME_LEN], const std::string& sensorName) {
    char* text = reinterpret_cast<char*>(record);
    putName(text, MAX_NODE_NAME_LEN, nodeNameText(nodeName));
    putName(text + MAX_NODE_NAME_LEN, MAX_SENSOR_NAME_LEN, sensorName);
}

KeyChain fillReplyKeys(const KeyedLayout& l, const KavstatRecord& reply, unsigned char* record, Logger& log) {
    KeyChain chain;
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        const KeyField& key = l.keys[i];
        if (key.replyKey == nullptr) continue;
        char* field = reinterpret_cast<char*>(record + keyOffset(l, i));
        const char* text = reply.getStrMain(key.replyKey, log);
        if (text == nullptr) {
            std::memset(field, 0, key.width);
            chain.skip();
            continue;
        }
        putName(field, key.width, text);
        chain.add(field, key.width);
    }
    return chain;
}

std::string keyTexts(const KeyedLayout& l, const unsigned char* record) {
    std::string texts;
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        const char* field = reinterpret_cast<const char*>(record + keyOffset(l, i));
        if (i > 0) texts += ' ';
        texts.append(field, strnlen(field, l.keys[i].width));
    }
    return texts;
}

void putMetricKey(const KeyedLayout& l, unsigned char* record, const MetricKey& key) {
    std::memcpy(record + metricKeyOffset(l), &key, sizeof key);
}
