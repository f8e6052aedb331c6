// The colon-separated table reader and the file-system list read from it.
#include "fuzz/FuzzTarget.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/ReplyLines.h"

KELVO_FUZZ_TARGET(vesk_cmd_table) {
    const std::vector<std::string> lines =
        vesktest::replyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    VeskCapParser parser;
    std::vector<VeskCapParser::Record> records{{{"before", "x"}}};
    std::string error;
    parser.parseCmdInput(&lines, records, error);
    // A failure leaves nothing behind; a success keeps what was there.
    FUZZ_CHECK(error.empty() ? !records.empty() && records.front().count("before") == 1 : records.empty());
    for (bool remote : {false, true}) {
        VeskCapParser::FsList list;
        std::string cluster;
        std::string listError;
        parser.parseFilesystemCFGRQuery(&lines, list, cluster, remote, listError);
        for (const auto& [device, remoteName] : list) {
            FUZZ_CHECK(!device.empty());
            FUZZ_CHECK(remoteName.find(':') != std::string::npos);
            FUZZ_CHECK(remoteName.find('\n') == std::string::npos);
        }
    }
    return 0;
}
