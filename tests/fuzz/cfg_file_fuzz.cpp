// The configuration reader over the daemon's schema: any text is refused or
// read, and what it reads is written back by the writer into a text that
// reads back equal.
#include <algorithm>
#include <sstream>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/CfgFileParser.h"

KELVO_FUZZ_TARGET(cfg_file) {
    static Cfg::SensorDefaultConfig defaults;
    const Cfg::ParamDefStore& defs = Cfg::SensorDefaultConfig::get_KelvoSensorsDefinition();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As the daemon reads its file: over the built-in defaults.
    {
        Cfg::ParamValStore store(defaults.get_KelvoSensorsConfig());
        std::istringstream in(text);
        Cfg::CfgFileParser parser;
        parser.parse(in, store, defs);
        FUZZ_CHECK(parser.getLastIdent() != nullptr);
    }

    Cfg::ParamValStore store;
    std::istringstream in(text);
    Cfg::CfgFileParser parser;
    const bool ok = parser.parse(in, store, defs);
    const long newlines = std::count(text.begin(), text.end(), '\n');
    FUZZ_CHECK(parser.getLineNo() >= 1 && parser.getLineNo() <= newlines + 1);
    if (!ok) {
        FUZZ_CHECK(parser.getErrorNum() != Cfg::CfgFileParser::noError);
        return 0;
    }

    // Whatever the reader accepts lies within the format's limits.
    std::string problem;
    FUZZ_CHECK(Cfg::CfgFileParser::checkWritable(store, problem));
    std::ostringstream out;
    Cfg::CfgFileParser::dumpCfg(out, "", store);
    Cfg::ParamValStore again;
    std::istringstream back(out.str());
    Cfg::CfgFileParser reparser;
    FUZZ_CHECK(reparser.parse(back, again, defs));
    FUZZ_CHECK(again == store);
    return 0;
}
