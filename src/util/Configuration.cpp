#include "util/Configuration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "util/string_util.h"

namespace Cfg {

Configuration::Configuration(const ParamDefStore& defStore, ParamValStore& values)
    : defs(defStore), params(values) {}

Configuration::Configuration(const Configuration* other) : defs(other->defs), params(other->params) {}

bool Configuration::loadConfigFile(const std::string& filename, Logger* logger) {
    std::ifstream file(filename);
    if (!file.is_open()) {
        if (logger) logger->logError("Could not open configuration file %s for reading.", filename.c_str());
        return false;
    }
    CfgFileParser parser;
    const bool parsed = parser.parse(file, params, defs);
    // A read error (a directory, a failing disk) ends the text as its end
    // would: what came before may parse, or fail as a syntax error where the
    // text holds none.
    if (file.bad()) {
        const int err = errno;
        if (logger) logger->logError("Read error in configuration file %s: %s", filename.c_str(), strerror(err));
        return false;
    }
    if (parsed) return true;
    if (logger) {
        switch (parser.getErrorNum()) {
        case CfgFileParser::unknownIdentifier:
            logger->logError("Unknown identifier \"%s\", line %d in configuration file %s", parser.getLastIdent(),
                             parser.getLineNo(), filename.c_str());
            break;
        case CfgFileParser::wrongType:
            logger->logError("Wrong type for identifier \"%s\", line %d in configuration file %s",
                             parser.getLastIdent(), parser.getLineNo(), filename.c_str());
            break;
        default:
            logger->logError("Syntax Error on or before line %d in configuration file %s", parser.getLineNo(),
                             filename.c_str());
            break;
        }
    }
    return false;
}

bool Configuration::parseArgs(int argc, char* const* argv, Logger* log) {
    dir_base_name(argc > 0 ? argv[0] : nullptr, dirname, progname);
    opterr = 0;
    std::string optString;
    defs.getOptString(optString);
    if (optString.empty() || argc < 1) return true;
    optind = 0;  // full rescan, also when called again in one process
    int opt;
    while ((opt = getopt(argc, argv, optString.c_str())) != -1) {
        const ParamDef* def = opt == '?' ? nullptr : defs.getDefByOption(static_cast<char>(opt));
        if (def == nullptr) {
            if (log) {
                log->logError("Unknown option %c.", optopt);
                defs.printHelp(std::cout);
            }
            return false;
        }
        switch (def->type) {
        case ParamType::intVec:
            params.putInt(def->name, static_cast<int>(strtol(optarg, nullptr, 10)));
            break;
        case ParamType::strVec: params.putStr(def->name, optarg); break;
        case ParamType::flag: params.putFlag(def->name, true); break;
        case ParamType::paramVec: break;
        }
    }
    return true;
}

const char* Configuration::getKnownParam(int argc, char* const* argv, const char* optStr, const char* defValue) {
    if (argv == nullptr || optStr == nullptr) return defValue;
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] != nullptr && strcmp(argv[i], optStr) == 0) return argv[i + 1];
    }
    return defValue;
}

bool Configuration::getParamStoreVecForUpdate(const std::string& name, ParamVec*& stores,
                                              const ParamDefStore*& defStore) {
    const ParamDef* def = defs.getDefByName(name);
    if (def == nullptr || def->type != ParamType::paramVec) return false;
    defStore = def->paramDefMap;
    return params.getStoreVecForUpdate(name, stores);
}

namespace {

// A formatted stream read: leading blanks, optional sign, digits; the rest is ignored.
bool textToInt(const std::string& text, int& out) {
    std::istringstream in(text);
    int v;
    if (!(in >> v)) return false;
    out = v;
    return true;
}

}  // namespace

bool Configuration::putValue(const std::string& name, const std::string& value, ParamValStore& paramStore,
                             const ParamDefStore& defStore) {
    const ParamDef* def = defStore.getDefByName(name);
    if (def == nullptr) return false;
    switch (def->type) {
    case ParamType::intVec: {
        int v;
        if (!textToInt(value, v)) return false;
        paramStore.putInt(name, v);
        return true;
    }
    case ParamType::strVec: paramStore.putStr(name, value); return true;
    case ParamType::flag:
        if (value.empty()) return false;
        switch (toupper(static_cast<unsigned char>(value[0]))) {
        case 'Y': case 'T': paramStore.putFlag(name, true); return true;
        case 'N': case 'F': paramStore.putFlag(name, false); return true;
        default: return false;
        }
    case ParamType::paramVec: return false;
    }
    return false;
}

bool Configuration::putValueVec(std::string name, const StrVec& value, ParamValStore& paramStore,
                                const ParamDefStore& defStore) {
    const ParamDef* def = defStore.getDefByName(name);
    if (def == nullptr) return false;
    switch (def->type) {
    case ParamType::intVec: {
        IntVec ints;
        for (const std::string& text : value) {
            int v;
            if (!textToInt(text, v)) return false;
            ints.push_back(v);
        }
        paramStore.putIntVec(name, ints);
        return true;
    }
    case ParamType::strVec: paramStore.putStrVec(name, value); return true;
    default: return false;
    }
}

}  // namespace Cfg
