#include "sensors/vesk/TarqInfo.h"

#include <chrono>

#include "sensors/CommandText.h"
#include "sensors/vesk/KavDFStub.h"
#include "util/LogExcerpt.h"
#include "util/PollStop.h"

namespace {

const char cfgrQuery[] = "tarqInfo";
const char QUERYTOKEN[] = "kavcfgrquery";
const char TARQINFO[] = "cfgrq_tarq_info";
constexpr std::size_t kDiskField = 7;
constexpr std::size_t kLastField = 9;

// Fields 1..9 of a reply line. A field is present while the line has not
// ended before it (an empty field between two colons is present). The line's
// newline ends the line: it is not part of the pool name.
bool readFields(const std::string& line, std::string (&fields)[kLastField + 1]) {
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    std::size_t pos = 0;
    for (std::size_t i = 1; i <= kLastField; ++i) {
        if (pos >= end) return false;
        std::size_t colon = line.find(':', pos);
        if (colon == std::string::npos || colon > end) colon = end;
        fields[i] = line.substr(pos, colon - pos);
        pos = colon + 1;
    }
    return true;
}

// The reference is taken at the first refresh and given back with the map.
class KavCmdReplySource : public TarqInfo::ReplySource {
public:
    ~KavCmdReplySource() override { KavCmdStub::closeInstance(stub); }
    bool acquire() override {
        stub = KavCmdStub::getInstance();
        return stub != nullptr;
    }
    std::unique_ptr<TarqInfo::Lines> query(const std::string& request) override { return stub->executeCmd(request); }

private:
    KavCmdStub* stub = nullptr;
};

}  // namespace

TarqInfo::TarqInfo(time_t refreshSeconds) : TarqInfo(refreshSeconds, std::make_unique<KavCmdReplySource>()) {}

int64_t TarqInfo::monotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

TarqInfo::TarqInfo(time_t refreshSeconds, std::unique_ptr<ReplySource> replySource, SecondsClock secondsClock)
    : refresh(refreshSeconds), source(std::move(replySource)), clock(std::move(secondsClock)) {}

const std::string* TarqInfo::fillMap(const Lines& reply, tarqMap_t& map) {
    for (const std::string& line : reply) {
        std::string fields[kLastField + 1];
        bool ok = readFields(line, fields) && fields[1] == QUERYTOKEN && fields[2] == TARQINFO;
        for (std::size_t i = kDiskField; ok && i <= kLastField; ++i) ok = !fields[i].empty();
        if (!ok) return &line;
        poolFS_t& entry = map[fields[kDiskField]];
        entry.fs = fields[8];
        entry.pool = fields[9];
    }
    return nullptr;
}

const TarqInfo::poolFS_t& TarqInfo::getPoolAndFS(const std::string& disk) {
    bool due = !lastUpdate || *lastUpdate + refresh < clock();
    if (due && !failedThisPoll) populateMap();
    auto it = tarqMap.find(disk);
    return it == tarqMap.end() ? unusedDisk : it->second;
}

void TarqInfo::populateMap() {
    failedThisPoll = true;
    if (!sourceAcquired) {
        if (source == nullptr || !source->acquire()) return;
        sourceAcquired = true;
    }
    std::unique_ptr<Lines> reply = source->query(cfgrQuery);
    if (reply == nullptr && PollStop::wasCut()) return;  // the stop: the poll gives no sample anyway
    if (reply == nullptr) {
        // No call here sets an error number; the client logs the reasons it knows.
        fprintf(messages, "An error occurred executing %s: no reply from the command proxy\n", cfgrQuery);
        return;
    }
    tarqMap.clear();
    if (const std::string* bad = fillMap(*reply, tarqMap)) {
        // Shown without its own line end, escaped.
        fprintf(messages, "Couldn't parse kavcfgrquery output: %s\n", logExcerpt(CommandText::withoutNewlines(*bad)).c_str());
        return;
    }
    lastUpdate = clock();
    failedThisPoll = false;
}
