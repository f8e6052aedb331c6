// Golden records of the multi-record counter sensors: each sensor's fixture
// reply (tests/fixtures/vesk/<sensor>.reply) polled, then a failed poll, then
// the fixture again; the metric tables, every field of every record and the
// log lines are compared with <sensor>.golden. KELVO_UPDATE_GOLDEN=1 rewrites
// the golden files; review their diff like code.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/SensorVeskTARQDisk.h"
#include "support/CaseName.h"

namespace {

// The disk list of the shared-disk sensor: disks tq1..tq3 in two file systems.
struct ListedDisks : TarqInfo::ReplySource {
    bool acquire() override { return true; }
    std::unique_ptr<TarqInfo::Lines> query(const std::string&) override {
        auto reply = std::make_unique<TarqInfo::Lines>();
        for (const char* l : {"tq1:fs1:system", "tq2:fs1:data", "tq3:fs2:data"})
            reply->push_back(std::string("kavcfgrquery:cfgrq_tarq_info:::::") + l + "\n");
        return reply;
    }
};

std::string fieldText(const unsigned char* at, uint16_t len, uint16_t type) {
    std::string out;
    if (type == DT_STRING) {
        out = "\"";
        for (uint16_t i = 0; i < len && at[i] != 0; ++i)
            out += std::isprint(at[i]) ? static_cast<char>(at[i]) : '?';
        // Bytes after the terminator must stay zero.
        bool tail = false;
        for (uint16_t i = static_cast<uint16_t>(out.size() - 1); i < len; ++i) tail |= at[i] != 0;
        return out + (tail ? "\"+tail" : "\"");
    }
    char hex[3];
    for (uint16_t i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", at[i]);
        out += hex;
    }
    return out;
}

class CounterGolden : public CounterSensorTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The metric tables of the virtual sensors, one line per row.
    std::string renderTables() const {
        std::string out;
        const dataSet_t* meta = sensor->getMetaData();
        for (uint32_t v = 0; v < sensor->getNumVirtualSensors(); ++v) {
            const auto* rows = static_cast<const MetricsMetadata*>(meta[v].data);
            for (uint32_t r = 0; r < meta[v].numSets; ++r)
                out += "table " + std::to_string(v) + " " + std::string(rows[r].metricName, strnlen(rows[r].metricName, 40)) +
                       " id=" + std::to_string(ntohs(rows[r].metricID)) + " type=" + std::to_string(ntohs(rows[r].metricType)) +
                       " len=" + std::to_string(ntohs(rows[r].metricLen)) +
                       " sem=" + std::to_string(ntohs(rows[r].metricSemantic)) + "\n";
        }
        return out;
    }
    // Every field of every record of the poll's data sets.
    std::string renderPoll(const dataSet_t* sets) const {
        std::string out;
        const dataSet_t* meta = sensor->getMetaData();
        for (uint32_t v = 0; v < sensor->getNumVirtualSensors(); ++v) {
            out += "set " + std::to_string(v) + " records=" + std::to_string(sets[v].numSets) +
                   " length=" + std::to_string(sets[v].setLength) + "\n";
            const auto* rows = static_cast<const MetricsMetadata*>(meta[v].data);
            for (uint32_t i = 0; i < sets[v].numSets; ++i) {
                const auto* record = static_cast<const unsigned char*>(sets[v].data) + size_t{i} * sets[v].setLength;
                uint32_t offset = 0;
                for (uint32_t r = 0; r < meta[v].numSets; ++r) {
                    const uint16_t len = ntohs(rows[r].metricLen);
                    out += "  " + std::to_string(i) + " " + std::to_string(ntohs(rows[r].metricID)) + "=" +
                           fieldText(record + offset, len, ntohs(rows[r].metricType)) + "\n";
                    offset += len;
                }
                EXPECT_EQ(offset, sets[v].setLength) << "set " << v;
            }
        }
        return out;
    }
    std::string renderLog() const {
        std::string out;
        for (const CapturingLogger::Line& line : reported())
            out += "log " + std::to_string(line.severity) + " " + line.text + "\n";
        return out;
    }
};

TEST_P(CounterGolden, RecordsMatchTheGoldenFile) {
    const std::string name = GetParam();
    makeAndInit(name);
    if (auto* tarq = dynamic_cast<SensorVeskTARQDisk*>(sensor.get()))
        tarq->setTarqInfo(std::make_unique<TarqInfo>(60, std::make_unique<ListedDisks>(), [] { return int64_t{1000}; }));
    const std::string reply = vesktest::fixtureText(name + ".reply");
    ASSERT_FALSE(reply.empty()) << name;
    std::string got = renderTables();
    got += "poll good\n" + renderPoll(poll(reply));
    got += "poll failed\n" + renderPoll(poll(std::nullopt));
    got += "poll good\n" + renderPoll(poll(reply));
    got += renderLog();

    const std::string path = vesktest::fixturePath(name + ".golden");
    if (std::getenv("KELVO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    EXPECT_EQ(got, vesktest::fixtureText(name + ".golden")) << "golden: " << path;
}

const char* const kSensors[] = {"VeskDisk", "VeskPDDisk",  "VeskFilesystem", "VeskTARQDisk", "VeskWaiters",
                                "VeskRPCS", "VeskRPCSPeer", "VeskQVR",       "VeskQVRFS",    "VeskQVRFSET"};
INSTANTIATE_TEST_SUITE_P(Sensors, CounterGolden, ::testing::ValuesIn(kSensors),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
