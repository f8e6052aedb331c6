#ifndef KELVO_UTIL_PROCINFO_H
#define KELVO_UTIL_PROCINFO_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

// Width of the command-name field of a process sample.
constexpr uint32_t PROC_NAME_SIZE = 16;

// One process's sample.
struct procInfo_t {
    pid_t tid;                  // process id
    char cmd[PROC_NAME_SIZE];   // display name, at most 14 characters, NUL-padded
    uint64_t utime;             // user-mode CPU time in clock ticks
    uint64_t stime;             // kernel-mode CPU time in clock ticks
    uint32_t vmRss;             // resident set size in kB (low 32 bits)
};

typedef std::map<int, procInfo_t> procInfoMap_t;

// Binds the process-information library (loaded at run time) and holds it
// once more. 0 when bound (now or earlier), -1 when it cannot be loaded or
// does not report this process correctly.
int initProcMap();
// As initProcMap, trying the given null-terminated list of library names.
int initProcMapFrom(const char* const* libNames);
// Gives up one hold of a successful initProcMap; after the last one snapshots
// fail. The library stays loaded once it has run: it keeps buffers of its own
// that an unload would leak.
void releaseProcMap();
// Whether the library loads with every entry point, without keeping it
// loaded (nothing of it runs): 0 or -1.
int probeProcMap();

// Holds the library for the life of the object (bound() tells whether it did).
class ProcMapHold {
public:
    ProcMapHold() : held(initProcMap() == 0) {}
    ~ProcMapHold() {
        if (held) releaseProcMap();
    }
    ProcMapHold(const ProcMapHold&) = delete;
    ProcMapHold& operator=(const ProcMapHold&) = delete;
    bool bound() const { return held; }

private:
    bool held;
};

// One snapshot of every process (no threads) into procMap, keyed by pid;
// procTime gets the wall-clock time of the snapshot. 0 on success, -1 when the
// library is not bound or the process table cannot be read.
int loadProcMap(procInfoMap_t& procMap, timeval& procTime);

// Writes the map to "<yy-mm-dd-HH>/<seconds>" under the working directory.
void dumpProcMap(const procInfoMap_t& procMap);
// As dumpProcMap, for the given time instead of now.
void dumpProcMapAt(const procInfoMap_t& procMap, time_t t);

// The display name of a process: its command name when that is safe to show
// and longer than 2 characters, else prefixed by (or replaced with) the pid.
void procDisplayName(pid_t tid, const std::string& name, char (&cmd)[PROC_NAME_SIZE]);

#endif
