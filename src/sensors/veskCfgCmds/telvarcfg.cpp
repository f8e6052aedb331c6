// telvarcfg: shows or edits a sensors configuration; the result goes to
// standard output.
#include <new>

#include "sensors/veskCfgCmds/Telvarcfg.h"

int main(int argc, char** argv) {
    try {
        Telvarcfg tool;
        return tool.produceConfig(argc, argv);
    } catch (const std::bad_alloc&) {
        StdErrLogger().logError("Out of memory.");
        return -1;
    }
}
