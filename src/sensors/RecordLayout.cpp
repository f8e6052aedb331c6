/*
 * Builds the metric table rows that describe a record's fields, and writes the record's leading
 * names and its big-endian numbers.
 */
#include "sensors/RecordLayout.h"

#include "sensors/RecordWriter.h"

MetricsMetadata metricRow(const char* name, uint16_t element, DataTypeID type, SemanticType semantic) {
    MetricsMetadata row{};
    putName(row.metricName, sizeof row.metricName, name);
    row.metricID = element;
    row.metricType = type;
    row.metricLen = static_cast<uint16_t>(widthOf(type));
    row.metricSemantic = semantic;
    return row;
}

MetricsMetadata keyMetricRow(const char* name, uint16_t element, uint32_t width) {
    MetricsMetadata row = metricRow(name, element, DT_STRING, SEMTYPE_IDENTIFIER);
    // widthOf gives 0 for a string, so the length set by metricRow has to be replaced with the
    // field's width.
    row.metricLen = static_cast<uint16_t>(width);
    return row;
}

MetricsMetadata nameHeadRow(NameHead head) {
    if (head == NameHead::Node) return kNodeHeadRows[0];
    return keyMetricRow("vesk_cluster_name", vesk_clustername, MAX_NODE_NAME_LEN);
}

void storeUnsigned(unsigned char* dst, uint32_t width, uint64_t value) {
    // Highest byte first: 0x1234 in 2 bytes is shifted by 8, then by 0, giving 12 34. Bits above
    // the width are dropped.
    for (uint32_t i = 0; i < width; ++i) dst[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

void fillNameHead(unsigned char* record, std::string_view firstName, const std::string& sensorName) {
    char* text = reinterpret_cast<char*>(record);
    putName(text, MAX_NODE_NAME_LEN, firstName);
    putName(text + MAX_NODE_NAME_LEN, MAX_SENSOR_NAME_LEN, sensorName);
}
