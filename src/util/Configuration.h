#ifndef KELVO_UTIL_CONFIGURATION_H
#define KELVO_UTIL_CONFIGURATION_H

#include <string>

#include "util/CfgFileParser.h"
#include "util/Logger.h"
#include "util/ParamDef.h"
#include "util/ParamValue.h"

namespace Cfg {

// Whether a configuration path may name a pipe.
enum class PipeInput { refused, readToEnd };

// A program's configuration: a copy of the defaults, the file loaded over it,
// then the command line applied over the file.
class Configuration {
public:
    Configuration(const ParamDefStore& defs, ParamValStore& values);
    // Same schema, deep copy of other's values (a scratch copy for reloads).
    explicit Configuration(const Configuration* other);
    ~Configuration() = default;

    const ParamValStore& getParamStore() const { return params; }
    // The top-level values for editing (the configuration tools).
    ParamValStore& getParamStoreForUpdate() { return params; }
    const ParamDefStore& getParamDefStore() const { return defs; }
    const std::string& getDirectoryName() const { return dirname; }
    const std::string& getProgramName() const { return progname; }

    // Reads filename over the current values; logs the failure (logger may be
    // null). Only a regular file is read: a FIFO, a device or a directory is
    // refused at once, without waiting for a writer. With PipeInput::readToEnd
    // (a file a tool's user named, read once) a pipe is read to its end too,
    // however long its writer takes.
    bool loadConfigFile(const std::string& filename, Logger* logger, PipeInput pipes = PipeInput::refused);
    // The same for a file the caller opened (openRegularFile), read from its
    // start whatever its offset; filename only names it in messages.
    bool loadOpenedConfigFile(int fd, const std::string& filename, Logger* logger);
    // Applies the command-line options; an unknown option logs and prints the help.
    bool parseArgs(int argc, char* const* argv, Logger* log);
    // The word following the first word equal to optStr, else defValue.
    static const char* getKnownParam(int argc, char* const* argv, const char* optStr,
                                     const char* defValue);

    // The live block list of a paramVec key and the schema of its blocks.
    bool getParamStoreVecForUpdate(const std::string& name, ParamVec*& stores,
                                   const ParamDefStore*& defStore);

    // Converts text by the key's type and stores it (one-element list or flag).
    static bool putValue(const std::string& name, const std::string& value,
                         ParamValStore& paramStore, const ParamDefStore& defStore);
    // List form of putValue; nothing is stored when any element is refused.
    static bool putValueVec(std::string name, const StrVec& value, ParamValStore& paramStore,
                            const ParamDefStore& defStore);

private:
    bool parseOpened(int fd, bool isPipe, const std::string& filename, Logger* logger);

    std::string dirname;
    std::string progname;
    const ParamDefStore& defs;
    ParamValStore params;
};

}  // namespace Cfg

#endif
