#ifndef KELVO_SENSORS_VESKCAPPARSER_H
#define KELVO_SENSORS_VESKCAPPARSER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Readers of the file system's command outputs as the command proxies return
// them (one string per line, normally ending in its newline). Pure: text in,
// values out; no state between calls, no logging. A null reply pointer means
// the proxy client had no reply at all.
class VeskCapParser {
public:
    using Lines = std::vector<std::string>;
    using Record = std::map<std::string, std::string>;
    // File systems to poll: (local device name, owning cluster ":" remote device name).
    using FsList = std::vector<std::pair<std::string, std::string>>;
    // Per pool and usage kind: [0] disk sizes, [1] free blocks, [2] free fragments.
    using PoolSums = std::map<std::string, std::map<std::string, std::vector<uint64_t>>>;
    using InodeValues = std::map<std::string, uint64_t>;

    // The usage kinds of a disk.
    static const std::string DATA;
    static const std::string METADATA;
    static const std::string DATAMETA;
    static const std::string DESC;

    // Colon-separated tables: header lines (containing "HEADER") name the
    // columns of the table keyed by their first two fields; each data line
    // of a known table becomes one record. On failure errorString is set and
    // outv is emptied; on success errorString is left untouched.
    void parseCmdInput(const Lines* input, std::vector<Record>& outv, std::string& errorString) const;

    // The repository's file-system list. clusterName is set from local rows.
    void parseFilesystemCFGRQuery(const Lines* input, FsList& listFSremoteFS, std::string& clusterName,
                                  bool monRemoteFlag, std::string& errorString) const;

    // 0 when the mount-state reply lists at least one mount, else -1 with the
    // reason in errorString.
    int32_t processZEXStatusOutput(const Lines* input, const std::string& fs, std::string& errorString) const;

    // The disk-free tables: per-pool sums, the disk rows with their usage
    // kind added as "usage", and the file system's inode counts.
    void parseKavDFResponse(const Lines* input, PoolSums& totalVals, std::vector<Record>& perDiskVals,
                            InodeValues& inodeVals, std::string& errorString) const;

    // The usage kind of a disk from its "metadata" and "data" flags.
    static const std::string& getUsageType(const std::string& holdsMeta, const std::string& holdsData);

    // The pool listing, one row per pool line (appended to outv).
    void parsePoolResponse(const Lines* input, std::vector<Record>& outv, std::string& errorString) const;

    // The tokens of one pool line: the name is cut at blanks and tabs, the
    // rest at " ,.-()"; runs of delimiters give no empty token.
    static std::vector<std::string> cutPoolLine(const std::string& line);
};

#endif
