// The configuration tools over what they read: a sensors configuration, an
// add-sensors file and the edit and node arguments. The input is cut at the
// poll separator into those three parts; the third holds one argument a
// line (delete list, collector list, node number, node classes, then
// attribute assignments). Whatever telvarcfg prints on success, and
// whatever telvarctl writes, must read back into the same configuration.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/TelvarCtrl.h"
#include "sensors/veskCfgCmds/Telvarcfg.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "util/CfgFileParser.h"

namespace {

constexpr size_t MAX_ASSIGNMENTS = 16;

std::vector<std::string> argumentLines(std::string_view text) {
    std::vector<std::string> lines;
    fuzz::forEachInputLine(text, [&](std::string_view line) {
        if (lines.size() < 4 + MAX_ASSIGNMENTS) lines.emplace_back(line);
    });
    lines.resize(std::max<size_t>(lines.size(), 4));
    return lines;
}

// Runs telvarcfg; on success its output without the header reads back equal.
void editAndReadBack(const std::string& cfgPath, const std::string& addPath, const std::vector<std::string>& lines) {
    std::vector<std::string> words{"telvarcfg", "-f", cfgPath, "-a", addPath};
    if (!lines[0].empty()) words.insert(words.end(), {"-d", lines[0]});
    if (!lines[1].empty()) words.insert(words.end(), {"-c", lines[1]});
    words.insert(words.end(), lines.begin() + 4, lines.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    fuzz::QuietLogger logger;
    std::ostringstream out, err;
    Telvarcfg tool(&logger, &out, &err);
    int rc = tool.produceConfig(static_cast<int>(words.size()), argv.data());
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0 || tool.getConfig() == nullptr || out.str().empty()) return;

    Cfg::ParamValStore again;
    std::istringstream back(out.str());
    Cfg::CfgFileParser parser;
    FUZZ_CHECK(parser.parse(back, again, Cfg::SensorDefaultConfig::get_KelvoSensorsDefinition()));
    FUZZ_CHECK(again == tool.getConfig()->getParamStore());
}

// Runs telvarctl's steps short of the service; a written file is unchanged
// when compared again.
void assignAndWrite(const std::string& cfgPath, const std::vector<std::string>& lines) {
    static const std::string lockPath = fuzz::scratchSubdir("tool_config") + "/tool.lck";
    static const std::string nodePath = fuzz::scratchSubdir("tool_config") + "/node.cfg";
    std::vector<std::string> words{"telvarctl", "enable", lines[2], "node", cfgPath, lines[3]};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    fuzz::QuietLogger logger;
    std::ostringstream usage;
    TelvarCtrl ctrl(logger, &usage);
    if (!ctrl.init(static_cast<int>(words.size()), argv.data(), lockPath)) return;
    ctrl.applyFilter();
    if (!ctrl.assignCollectors()) return;
    if (!ctrl.writeConfig(nodePath)) return;
    FUZZ_CHECK(!ctrl.hasChanged(nodePath));
}

}  // namespace

KELVO_FUZZ_TARGET(tool_config) {
    static const fuzz::ScratchFile cfgFile("tool.cfg");
    static const fuzz::ScratchFile addFile("add.cfg");
    std::vector<std::string_view> parts = fuzz::splitPolls(data, size, 3);
    cfgFile.write(parts[0]);
    addFile.write(parts.size() > 1 ? parts[1] : std::string_view());
    const std::vector<std::string> lines = argumentLines(parts.size() > 2 ? parts[2] : std::string_view());
    editAndReadBack(cfgFile.path(), addFile.path(), lines);
    assignAndWrite(cfgFile.path(), lines);
    return 0;
}
