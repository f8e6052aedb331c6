#ifndef KELVO_SENSORS_TOPPROCRANKING_H
#define KELVO_SENSORS_TOPPROCRANKING_H

// The ranking and the record shared by the top-process sensors (the real one
// and the synthetic one of blaster mode): a bounded "k greatest" multiset, the
// order of report entries, and the 392-byte record with its metric table.

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "reports/IPFIXTopProc.h"

// A multiset that keeps only its k greatest elements (by Compare); iteration
// runs from the greatest to the least.
template <class T, class Compare = std::greater<T>, class Alloc = std::allocator<T>>
class topk_multiset {
public:
    typedef std::multiset<T, Compare, Alloc> multiset_type;
    typedef typename multiset_type::key_type key_type;
    typedef typename multiset_type::value_type value_type;
    typedef typename multiset_type::size_type size_type;
    typedef typename multiset_type::difference_type difference_type;
    typedef typename multiset_type::key_compare key_compare;
    typedef typename multiset_type::value_compare value_compare;
    typedef typename multiset_type::allocator_type allocator_type;
    typedef typename multiset_type::reference reference;
    typedef typename multiset_type::const_reference const_reference;
    typedef typename multiset_type::iterator iterator;
    typedef typename multiset_type::const_iterator const_iterator;
    typedef typename multiset_type::reverse_iterator reverse_iterator;
    typedef typename multiset_type::const_reverse_iterator const_reverse_iterator;

    explicit topk_multiset(size_type k, const Compare& comp = Compare(), const Alloc& alloc = Alloc())
        : m_k(k), m_comp(comp), m_multiset(comp, alloc) {}

    // Adds x while fewer than k elements are held (after any equal ones);
    // once full, x replaces the least element only when strictly greater.
    // True when x was kept.
    bool insert(const value_type& x) {
        if (m_multiset.size() < m_k) {
            m_multiset.insert(x);
            return true;
        }
        if (m_multiset.empty() || !m_comp(x, *m_multiset.rbegin())) return false;
        m_multiset.erase(std::prev(m_multiset.end()));
        m_multiset.insert(x);
        return true;
    }

    iterator begin() { return m_multiset.begin(); }
    const_iterator begin() const { return m_multiset.begin(); }
    iterator end() { return m_multiset.end(); }
    const_iterator end() const { return m_multiset.end(); }
    reverse_iterator rbegin() { return m_multiset.rbegin(); }
    const_reverse_iterator rbegin() const { return m_multiset.rbegin(); }
    reverse_iterator rend() { return m_multiset.rend(); }
    const_reverse_iterator rend() const { return m_multiset.rend(); }

    bool empty() const { return m_multiset.empty(); }
    size_type size() const { return m_multiset.size(); }
    size_type max_size() const { return m_multiset.max_size(); }

    iterator erase(const_iterator position) { return m_multiset.erase(position); }
    size_type erase(const key_type& x) { return m_multiset.erase(x); }
    iterator erase(const_iterator first, const_iterator last) { return m_multiset.erase(first, last); }
    void clear() { m_multiset.clear(); }

    key_compare key_comp() const { return m_multiset.key_comp(); }
    value_compare value_comp() const { return m_multiset.value_comp(); }

    iterator find(const key_type& x) { return m_multiset.find(x); }
    const_iterator find(const key_type& x) const { return m_multiset.find(x); }
    size_type count(const key_type& x) const { return m_multiset.count(x); }
    iterator lower_bound(const key_type& x) { return m_multiset.lower_bound(x); }
    const_iterator lower_bound(const key_type& x) const { return m_multiset.lower_bound(x); }
    iterator upper_bound(const key_type& x) { return m_multiset.upper_bound(x); }
    const_iterator upper_bound(const key_type& x) const { return m_multiset.upper_bound(x); }
    std::pair<iterator, iterator> equal_range(const key_type& x) { return m_multiset.equal_range(x); }
    std::pair<const_iterator, const_iterator> equal_range(const key_type& x) const {
        return m_multiset.equal_range(x);
    }

    allocator_type get_allocator() const { return m_multiset.get_allocator(); }

private:
    size_type m_k;
    Compare m_comp;
    multiset_type m_multiset;
};

// Busiest first: orders host-order report entries by CPU share.
struct IPFIXTopProcGreater {
    bool operator()(const IPFIXTopProcType& a, const IPFIXTopProcType& b) const {
        return a.totCPUpm > b.totCPUpm;
    }
};

typedef topk_multiset<IPFIXTopProcType, IPFIXTopProcGreater> topProcSet_t;

// Writes the ranked entries (host order) into the report in wire order,
// busiest first; the entries no process takes hold EMPTY_TOP_ITEM.
inline void fillTopReport(topReport_t& report, const topProcSet_t& ranked) {
    size_t slot = 0;
    for (auto it = ranked.begin(); it != ranked.end() && slot < TOPK; ++it, ++slot)
        ipfixTopProcToNet(report[slot], *it);
    for (; slot < TOPK; ++slot) ipfixTopProcToNet(report[slot], EMPTY_TOP_ITEM);
}

// The top-process record as sent: the report's numbers big-endian, the key in
// host byte order.
struct topSensorData_t {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    MetricKey metricKey;
    topReport_t topReport;
};
static_assert(sizeof(topSensorData_t) == 392, "top-process record is 392 bytes");

// The metric table of a top-process record; only the report row's name differs
// between the sensors. The report row carries length 0 in the metadata; the
// metric template gives the field its 280 bytes.
constexpr uint32_t TOP_PROC_METRIC_ROWS = 4;
inline std::array<MetricsMetadata, TOP_PROC_METRIC_ROWS> topProcMetaRows(const char* reportName) {
    std::array<MetricsMetadata, TOP_PROC_METRIC_ROWS> rows = {{
        {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
        {"", top_proc, DT_REPORT, 0, SEMTYPE_REPORT},
    }};
    std::strncpy(rows[3].metricName, reportName, MAX_METRIC_NAME_LEN - 1);
    return rows;
}
inline const std::array<MetricsMetadata, TOP_PROC_METRIC_ROWS> topProcMetas = topProcMetaRows("top");

// The metric template of a top-process record, the report at its full width.
inline std::vector<FieldSpecifier> topProcMetricTemplate() {
    return {{node_name, MAX_NODE_NAME_LEN, ENTERPRISE_ID_Orvane},
            {sensor_name, MAX_SENSOR_NAME_LEN, ENTERPRISE_ID_Orvane},
            {metric_key, METRIC_KEY_LEN, ENTERPRISE_ID_Orvane},
            {top_proc, sizeof(topReport_t), ENTERPRISE_ID_Orvane}};
}

#endif
