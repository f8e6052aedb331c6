#ifndef KELVO_SENSORS_VESK_TARQINFO_H
#define KELVO_SENSORS_VESK_TARQINFO_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Disk name → (storage pool, file system), from the repository's disk list,
// rebuilt when older than the refresh time at the lookup that needs it.
// Used from one sensor thread only.
class TarqInfo {
public:
    struct poolFS_t {
        std::string pool;
        std::string fs;
        bool operator<(const poolFS_t& other) const {
            return pool != other.pool ? pool < other.pool : fs < other.fs;
        }
    };
    using tarqMap_t = std::map<std::string, poolFS_t>;
    using Lines = std::vector<std::string>;

    // Where the disk list comes from (the disk-list command proxy in the
    // daemon). Its destructor releases a client reference it took.
    class ReplySource {
    public:
        virtual ~ReplySource() = default;
        // Takes the client reference; false while there is no client.
        virtual bool acquire() = 0;
        // One exchange; null when no reply could be obtained.
        virtual std::unique_ptr<Lines> query(const std::string& request) = 0;
    };
    // Monotonic whole seconds.
    using SecondsClock = std::function<int64_t()>;
    static int64_t monotonicSeconds();

    // The disk list comes through KavCmdStub.
    explicit TarqInfo(time_t refresh);
    TarqInfo(time_t refresh, std::unique_ptr<ReplySource> source, SecondsClock clock = monotonicSeconds);
    TarqInfo(const TarqInfo&) = delete;
    TarqInfo& operator=(const TarqInfo&) = delete;

    // The disk's entry, or unusedDisk (compare addresses) for an unknown disk.
    // A reference stays valid until the next refresh.
    const poolFS_t& getPoolAndFS(const std::string& disk);

    // Called by the sensor at the start of each poll: a refresh that failed is
    // tried again at most once per poll, not at every lookup of the poll.
    void startPoll() { failedThisPoll = false; }

    // Where the messages go (standard error by default).
    void setMessageStream(FILE* stream) { messages = stream; }

    // Reads the reply lines into map, in order, a later line for a disk
    // replacing an earlier one. Returns the first line that fails the checks
    // (the map then holds the lines before it), or null when all passed.
    static const std::string* fillMap(const Lines& reply, tarqMap_t& map);

    const poolFS_t unusedDisk{"unknown", "unknown"};

private:
    void populateMap();

    tarqMap_t tarqMap;
    std::optional<int64_t> lastUpdate;  // absent until a complete refresh
    time_t refresh;
    std::unique_ptr<ReplySource> source;
    SecondsClock clock;
    bool sourceAcquired = false;
    bool failedThisPoll = false;
    FILE* messages = stderr;
};

#endif
