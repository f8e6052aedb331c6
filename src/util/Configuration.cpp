/*
 * Turns configuration text, command-line options and single name/value pairs into typed values,
 * with the definition store deciding which names exist and how their text is converted. Both file
 * loaders end in parseOpened, which feeds a descriptor through a stream buffer to the parser and
 * turns a failure into one log line. Command-line options and name/value pairs skip the parser and
 * are converted here by the type of their definition. A false return reports failure, and a null
 * logger silences the message without changing the result.
 */
#include "util/Configuration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "util/LogExcerpt.h"
#include "util/RegularFile.h"
#include "util/string_util.h"

namespace Cfg {

Configuration::Configuration(const ParamDefStore& defStore, ParamValStore& values)
    : defs(defStore), params(values) {}

// other is dereferenced at once, so it must not be null.
Configuration::Configuration(const Configuration* other) : defs(other->defs), params(other->params) {}

namespace {

// Reads an opened file from its start with pread, so the same descriptor can
// be parsed twice, or a pipe from where it stands; keeps the error of a failed
// read (the parser sees an end).
class FileReadBuffer : public std::streambuf {
public:
    FileReadBuffer(int descriptor, bool isPipe) : fd(descriptor), pipe(isPipe) {}
    int error() const { return readError; }

protected:
    // Refills only when the block is used up, and returns the next character without consuming it,
    // as streambuf requires.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t got;
        do {
            // Only pread takes the offset, leaving the descriptor's own position alone; a pipe
            // cannot seek and is read in order. If each read fills what it can, a 5000-byte file
            // comes as 4096 bytes from 0, 904 from 4096, then 0 at 5000, which is the end.
            got = pipe ? readPipe(fd, buffer, sizeof buffer) : pread(fd, buffer, sizeof buffer, offset);
        } while (got < 0 && errno == EINTR);
        // End and error look alike to the stream, so the errno kept here is the only trace of a
        // failed read.
        if (got <= 0) {
            if (got < 0) readError = errno;
            return traits_type::eof();
        }
        offset += got;
        setg(buffer, buffer, buffer + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd;
    bool pipe;
    off_t offset = 0;
    int readError = 0;
    char buffer[4096];
};

}  // namespace

bool Configuration::loadConfigFile(const std::string& filename, Logger* logger, PipeInput pipes) {
    std::string why;
    bool isPipe = false;
    const FdHandle file = pipes == PipeInput::readToEnd ? openRegularFileOrPipe(filename, why, isPipe)
                                                        : openRegularFile(filename, O_RDONLY, why);
    if (!file) {
        if (logger == nullptr) return false;
        // A file that is simply not there keeps the line as it always was.
        const std::string shown = logExcerpt(filename);
        if (errno == ENOENT)
            logger->logError("Could not open configuration file %s for reading.", shown.c_str());
        else
            logger->logError("Could not open configuration file %s for reading: %s.", shown.c_str(), why.c_str());
        return false;
    }
    return parseOpened(file.get(), isPipe, filename, logger);
}

// fd stays open and remains the caller's. It must be seekable: it is read with pread, which fails
// on a pipe and so ends as a read error.
bool Configuration::loadOpenedConfigFile(int fd, const std::string& filename, Logger* logger) {
    return parseOpened(fd, false, filename, logger);
}

bool Configuration::parseOpened(int fd, bool isPipe, const std::string& filename, Logger* logger) {
    FileReadBuffer buffer(fd, isPipe);
    std::istream text(&buffer);
    CfgFileParser parser;
    const bool parsed = parser.parse(text, params, defs);
    // A read error (a failing disk) ends the text as its end would: what came
    // before may parse, or fail as a syntax error where the text holds none.
    if (parsed && buffer.error() == 0) return true;
    if (logger == nullptr) return false;
    // Kept as a named string because file points into it until the last message is written.
    const std::string shown = logExcerpt(filename);
    const char* file = shown.c_str();
    if (buffer.error() != 0) {
        logger->logError("Read error in configuration file %s: %s", file, strerror(buffer.error()));
        return false;
    }
    switch (parser.getErrorNum()) {
    case CfgFileParser::unknownIdentifier:
        logger->logError("Unknown identifier \"%s\", line %d in configuration file %s", parser.getLastIdent(),
                         parser.getLineNo(), file);
        break;
    case CfgFileParser::wrongType:
        logger->logError("Wrong type for identifier \"%s\", line %d in configuration file %s", parser.getLastIdent(),
                         parser.getLineNo(), file);
        break;
    default:
        logger->logError("Syntax Error on or before line %d in configuration file %s", parser.getLineNo(), file);
        break;
    }
    return false;
}

// Directory and program name are set even when no options are defined. Options before a bad one
// have already been stored when false is returned.
bool Configuration::parseArgs(int argc, char* const* argv, Logger* log) {
    dir_base_name(argc > 0 ? argv[0] : nullptr, dirname, progname);
    // Stops getopt from printing its own messages; failures are reported below through log.
    opterr = 0;
    std::string optString;
    defs.getOptString(optString);
    if (optString.empty() || argc < 1) return true;
    optind = 0;  // full rescan, also when called again in one process
    int opt;
    while ((opt = getopt(argc, argv, optString.c_str())) != -1) {
        // getopt gives '?' for an unknown option and also for one whose argument is missing;
        // optopt then holds its letter.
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
            // The option string must mark int and string options as taking an argument, or optarg
            // would be null here. Unlike textToInt, strtol accepts text without digits: "abc"
            // gives 0.
            params.putInt(def->name, static_cast<int>(strtol(optarg, nullptr, 10)));
            break;
        case ParamType::strVec: params.putStr(def->name, optarg); break;
        case ParamType::flag: params.putFlag(def->name, true); break;
        // Such an option is accepted but stores nothing.
        case ParamType::paramVec: break;
        }
    }
    return true;
}

// The first match wins and the result points into argv, not to a copy. The loop stops one short of
// the end so that a following argument exists: with "prog -c x" argc is 3 and i = 1 returns "x",
// while a trailing "-c" gives defValue.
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
    // Set before the store is asked, so defStore may have changed even when the call returns
    // false.
    defStore = def->paramDefMap;
    return params.getStoreVecForUpdate(name, stores);
}

namespace {

// A formatted stream read: leading blanks, optional sign, digits; the rest is ignored.
bool textToInt(const std::string& text, int& out) {
    std::istringstream in(text);
    int v;
    // Empty text, text without leading digits and a number too large for int all fail and leave
    // out untouched; "12abc" gives 12.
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
        // Only the first letter counts, in either case: "yes" and "True" set the flag, "no" clears
        // it, "on" and "1" are refused. The cast is needed because toupper is undefined for
        // negative char values.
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
        // Gathered first and stored only when every element converts, so {"1", "x"} leaves the
        // store unchanged. An empty list is stored as an empty vector.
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
