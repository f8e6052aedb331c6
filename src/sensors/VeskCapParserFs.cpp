// The repository's file-system list and the mount-state reply.
#include "sensors/VeskCapParser.h"

#include <algorithm>

#include "sensors/CommandText.h"

using CommandText::endsWith;
using CommandText::withoutNewlines;

namespace {

// Starts with a blank because it is appended straight to the message text.
const char kListSuffix[] = " in kavcfgrquery cfgrq_fs_info all response.";

}  // namespace

void VeskCapParser::parseFilesystemCFGRQuery(const Lines* input, FsList& listFSremoteFS, std::string& clusterName,
                                             bool monRemoteFlag, std::string& errorString) const {
    listFSremoteFS.clear();
    if (input == nullptr || input->empty()) return;
    // parseCmdInput does not reset errorString on success, so text from an earlier call would look
    // like a failure below.
    errorString.clear();
    std::vector<Record> rows;
    parseCmdInput(input, rows, errorString);
    if (!errorString.empty()) return;

    static const std::string kNone;
    // An error return inside this loop leaves the entries of earlier rows in the list, so callers
    // have to check errorString before they use it.
    for (const Record& row : rows) {
        auto type = row.find("cfgrq_fs_type");
        if (type == row.end()) {
            errorString = std::string("Unable to find attribute cfgrq_fs_type") + kListSuffix;
            return;
        }
        bool local = type->second == "local";
        // Unwanted remote rows are passed over before the checks below, so their missing or empty
        // attributes raise no error.
        if (!local && !monRemoteFlag) continue;
        auto device = row.find("cfgrq_device_name");
        auto owner = row.find("cfgrq_owning_cluster_name");
        if (device == row.end() || owner == row.end()) {
            errorString =
                std::string("Unable to find attributes cfgrq_device_name or cfgrq_owning_cluster_name") + kListSuffix;
            return;
        }
        if (owner->second.empty() || device->second.empty()) {
            errorString =
                std::string("Unable to find values for cfgrq_device_name or cfgrq_owning_cluster_name") + kListSuffix;
            return;
        }
        auto remote = row.find("cfgrq_remote_device_name");
        // The remote name is optional. kNone is static so that the reference binds to a lasting
        // string and no copy is made.
        const std::string& remoteDevice = remote == row.end() ? kNone : remote->second;
        for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"cfgrq_owning_cluster_name", &owner->second},
                                          {"cfgrq_device_name", &device->second},
                                          {"cfgrq_remote_device_name", &remoteDevice}}) {
            if (!CommandText::printableAscii(*value)) {
                errorString = std::string("Found non-printable value for ") + name + kListSuffix;
                return;
            }
        }
        // With several local rows the last one sets the name; without any, the caller's value
        // stays.
        if (local) clusterName = owner->second;
        // A row with device fs1, owner c1 and remote device fs2 becomes the pair "fs1" and
        // "c1:fs2".
        listFSremoteFS.emplace_back(device->second, owner->second + ":" + remoteDevice);
    }
}

int32_t VeskCapParser::processZEXStatusOutput(const Lines* input, const std::string& fs,
                                              std::string& errorString) const {
    if (input == nullptr) {
        errorString = "Received null input";
        return -1;
    }
    const std::string notMounted = "File system " + fs + " is not mounted";
    if (input->empty()) {
        errorString = notMounted;
        return -1;
    }
    auto heading = std::find_if(input->begin(), input->end(), [](const std::string& line) {
        return line.find("and mounted on:") != std::string::npos;
    });
    // The emptiness check above makes front() valid here. A heading on the last line counts as no
    // list, just as a missing one does.
    if (heading == input->end() || heading + 1 == input->end()) {
        errorString = withoutNewlines(input->front()) + " (Error: no list of mounts)";
        return -1;
    }
    // Mounts marked INT do not count as mounts of this file system.
    bool mounted = std::any_of(heading + 1, input->end(), [](const std::string& line) {
        // Lines under four characters, such as a lone line feed, are no mounts. The suffix
        // includes the line feed, so lines have to keep theirs for the INT test to match.
        return line.size() >= 4 && !endsWith(line, "INT\n");
    });
    if (mounted) return 0;
    errorString = notMounted;
    return -1;
}
