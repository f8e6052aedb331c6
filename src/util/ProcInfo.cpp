#include "util/ProcInfo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libproc2/pids.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "util/FdHandle.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KELVO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KELVO_LEAK_CHECKED 1
#endif
#endif

namespace {

// The process-information library is loaded at run time, so a node without it
// still runs the daemon, only without the top-process sensor.
const char* const libprocnames[] = {"libproc2.so.0", nullptr};

typedef decltype(&procps_pids_new) pids_new_type;
typedef decltype(&procps_pids_reap) pids_reap_type;
typedef decltype(&procps_pids_unref) pids_unref_type;

// The items of one sample, in the order of the slots below. Every item comes
// from the stat file, so a snapshot reads one file per process; the resident
// set is the stat file's page counter (the same counter the status file shows in kB).
enum pids_item sampleItems[] = {PIDS_ID_PID, PIDS_CMD, PIDS_TICS_USER, PIDS_TICS_SYSTEM, PIDS_RSS};
enum SampleSlot { slotPid, slotCmd, slotUtime, slotStime, slotVmRss, slotCount };
static_assert(sizeof(sampleItems) / sizeof(sampleItems[0]) == slotCount, "one slot per item");

const char kNameChars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+.@#/:() ";

struct ProcEntryPoints {
    pids_new_type pidsNew;
    pids_reap_type pidsReap;
    pids_unref_type pidsUnref;
};

// The library's entry points once it is loaded (it then stays loaded) and how
// many users hold it bound; guarded by bindMutex.
ProcEntryPoints loadedLib{};
unsigned bindCount = 0;
std::mutex bindMutex;

unsigned long pageKilobytes() {
    static const unsigned long kb = [] {
        const long bytes = sysconf(_SC_PAGESIZE);
        return bytes > 0 ? static_cast<unsigned long>(bytes) / 1024 : 4;
    }();
    return kb;
}

// The whole table in one reap. The first reap on a thread makes the library
// allocate three read buffers (two of 128 KiB, one of 1 KiB) that it keeps in
// that thread's thread-local storage and frees nowhere; no entry point of the
// library releases them. Once the thread has ended (a sensor thread at the
// stop) the leak checker finds them unreachable. They are the library's own,
// so what a reap allocates is not reported; the table handle, ours to
// release, is allocated outside it and stays checked.
const pids_fetch* reapTasks(const ProcEntryPoints& lib, pids_info* info) {
#ifdef KELVO_LEAK_CHECKED
    __lsan::ScopedDisabler libraryBuffersAreNoLeak;
#endif
    return lib.pidsReap(info, PIDS_FETCH_TASKS_ONLY);
}

// Reads every process (no threads) through the given entry points and hands
// each (pid, name, utime, stime, rss) to visit. False when the table cannot be opened.
template <class Visit>
bool walkProcesses(const ProcEntryPoints& lib, timeval* procTime, Visit visit) {
    pids_info* info = nullptr;
    if (lib.pidsNew(&info, sampleItems, slotCount) < 0 || info == nullptr) return false;
    if (procTime != nullptr) gettimeofday(procTime, nullptr);
    const unsigned long pageKB = pageKilobytes();
    // One reap for the whole table: fetching process by process would make
    // the library read /proc/uptime once per process as well.
    const pids_fetch* fetch = reapTasks(lib, info);
    if (fetch == nullptr || fetch->counts == nullptr) {
        lib.pidsUnref(&info);
        return false;
    }
    for (int i = 0; i < fetch->counts->total; ++i) {
        const pids_result* r = fetch->stacks[i]->head;
        const char* name = r[slotCmd].result.str;
        visit(r[slotPid].result.s_int, name != nullptr ? name : "", r[slotUtime].result.ull_int,
              r[slotStime].result.ull_int, r[slotVmRss].result.ul_int * pageKB);
    }
    lib.pidsUnref(&info);
    return true;
}

std::string ownCommandName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The bound library must report this process with its own command name;
// otherwise its items are not what this code expects.
bool reportsThisProcess(const ProcEntryPoints& lib) {
    const pid_t self = getpid();
    const std::string selfName = ownCommandName();
    bool found = false;
    const bool opened = walkProcesses(lib, nullptr,
        [&](int pid, const char* name, unsigned long long, unsigned long long, unsigned long) {
            if (pid == self && !selfName.empty() && selfName == name) found = true;
        });
    return opened && found;
}

}  // namespace

int initProcMapFrom(const char* const* libNames) {
    std::lock_guard<std::mutex> lock(bindMutex);
    if (loadedLib.pidsNew != nullptr) {  // bound now, or before and kept loaded
        ++bindCount;
        return 0;
    }
    for (const char* const* name = libNames; name != nullptr && *name != nullptr; ++name) {
        void* handle = dlopen(*name, RTLD_NOW);
        if (handle == nullptr) continue;
        ProcEntryPoints lib;
        lib.pidsNew = reinterpret_cast<pids_new_type>(dlsym(handle, "procps_pids_new"));
        lib.pidsReap = reinterpret_cast<pids_reap_type>(dlsym(handle, "procps_pids_reap"));
        lib.pidsUnref = reinterpret_cast<pids_unref_type>(dlsym(handle, "procps_pids_unref"));
        if (lib.pidsNew != nullptr && lib.pidsReap != nullptr && lib.pidsUnref != nullptr &&
            reportsThisProcess(lib)) {
            loadedLib = lib;
            bindCount = 1;
            return 0;
        }
        dlclose(handle);
    }
    return -1;
}

int initProcMap() { return initProcMapFrom(libprocnames); }

void releaseProcMap() {
    std::lock_guard<std::mutex> lock(bindMutex);
    if (bindCount > 0) --bindCount;
    // At zero snapshots fail, but the library stays loaded: it keeps buffers
    // of its own that an unload would leak, on every bind again.
}

int probeProcMap() {
    std::lock_guard<std::mutex> lock(bindMutex);
    if (loadedLib.pidsNew != nullptr) return 0;
    // Loads and looks up only: nothing of the library runs, so it keeps no
    // buffers and unloads whole. The check that it reports this process waits
    // for the real bind.
    for (const char* const* name = libprocnames; *name != nullptr; ++name) {
        void* handle = dlopen(*name, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) continue;
        const bool complete = dlsym(handle, "procps_pids_new") != nullptr &&
                              dlsym(handle, "procps_pids_reap") != nullptr &&
                              dlsym(handle, "procps_pids_unref") != nullptr;
        dlclose(handle);
        if (complete) return 0;
    }
    return -1;
}

void procDisplayName(pid_t tid, const std::string& name, char (&cmd)[PROC_NAME_SIZE]) {
    std::memset(cmd, 0, sizeof(cmd));
    // Names with other characters could upset whoever displays them.
    const bool unsafe = name.find_first_not_of(kNameChars) != std::string::npos;
    const int limit = PROC_NAME_SIZE - 1;
    if (unsafe || name.empty() || name == " ")
        snprintf(cmd, limit, "%d", static_cast<int>(tid));
    else if (name.size() <= 2)
        snprintf(cmd, limit, "%d_%s", static_cast<int>(tid), name.c_str());
    else  // the common case, once per process and poll: no formatting
        std::memcpy(cmd, name.data(), std::min<size_t>(name.size(), limit - 1));
}

int loadProcMap(procInfoMap_t& procMap, timeval& procTime) {
    ProcEntryPoints lib;
    {
        std::lock_guard<std::mutex> lock(bindMutex);
        if (bindCount == 0) return -1;
        lib = loadedLib;
    }
    timeval snapshotTime;
    const bool opened = walkProcesses(lib, &snapshotTime,
        [&](int pid, const char* name, unsigned long long utime, unsigned long long stime,
            unsigned long rss) {
            procInfo_t& info = procMap[pid];
            info.tid = pid;
            procDisplayName(pid, name, info.cmd);
            info.utime = utime;
            info.stime = stime;
            info.vmRss = static_cast<uint32_t>(rss);
        });
    if (!opened) return -1;
    procTime = snapshotTime;
    return 0;
}

void dumpProcMap(const procInfoMap_t& procMap) { dumpProcMapAt(procMap, time(nullptr)); }

void dumpProcMapAt(const procInfoMap_t& procMap, time_t t) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        fputs("dumpProcMap: localtime failed\n", stderr);
        return;
    }
    char dirName[256];
    if (strftime(dirName, sizeof(dirName), "%y-%m-%d-%H", &local) == 0) {
        fputs("dumpProcMap: strftime failed\n", stderr);
        return;
    }
    mkdir(dirName, 0777);
    // Neither the hour directory nor the file may be a planted symbolic link.
    const FdHandle dirFd(open(dirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd) return;
    const std::string fileName = std::to_string(static_cast<long long>(t));
    FdHandle fileFd(openat(dirFd.get(), fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fileFd) return;
    FILE* out = fdopen(fileFd.get(), "w");
    if (out == nullptr) return;
    fileFd.release();  // the stream owns it now
    for (const auto& entry : procMap) {
        const procInfo_t& p = entry.second;
        char name[PROC_NAME_SIZE + 1] = {};
        std::memcpy(name, p.cmd, PROC_NAME_SIZE);
        fprintf(out, "%d %s %" PRIu64 " %" PRIu64 " %" PRIu32 " \n", static_cast<int>(p.tid), name,
                p.utime, p.stime, p.vmRss);
        fflush(out);
    }
    fclose(out);
}
