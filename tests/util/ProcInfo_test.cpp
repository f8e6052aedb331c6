#include "util/ProcInfo.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KELVO_LEAK_CHECKED_TEST 1
#endif

namespace {

std::string displayName(pid_t tid, const std::string& name) {
    char cmd[PROC_NAME_SIZE];
    std::memset(cmd, 'x', sizeof(cmd));
    procDisplayName(tid, name, cmd);
    // Everything after the text must be NUL up to the full width.
    const size_t len = strnlen(cmd, sizeof(cmd));
    for (size_t i = len; i < sizeof(cmd); ++i) EXPECT_EQ(cmd[i], '\0') << "byte " << i << " of " << name;
    return std::string(cmd, len);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ownCommandName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

const procInfo_t* findSelf(const procInfoMap_t& map) {
    auto it = map.find(getpid());
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

TEST(ProcDisplayName, FollowsTheNameRules) {
    struct Case {
        pid_t tid;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {42, "sh", "42_sh"},
        {42, "a", "42_a"},
        {42, " ", "42"},
        {42, "  ", "42_  "},
        {42, "", "42"},
        {42, "bash", "bash"},
        {7, "kworker/0:1H-kblockd", "kworker/0:1H-k"},    // 20 characters cut to 14
        {7, "fifteen_chars_x", "fifteen_chars_"},         // 15 characters lose the last
        {7, "exactly14chars", "exactly14chars"},
        {7, "(sd-pam)", "(sd-pam)"},
        {7, "a@b#c+d.e f", "a@b#c+d.e f"},
        {42, "kworker[1]", "42"},                         // bracket outside the set
        {42, std::string("caf\xc3\xa9"), "42"},           // bytes above 127
        {42, "tab\there", "42"},
        {2147483647, "ab", "2147483647_ab"},
        {2147483647, "x", "2147483647_x"},
        {1234567890, "12", "1234567890_12"},
        {-2147483647 - 1, "ab", "-2147483648_ab"},  // the longest prefixed form fits in 14
        {123456789, "123", "123"},
    };
    for (const Case& c : cases) EXPECT_EQ(displayName(c.tid, c.name), c.expected) << c.name;
}

TEST(ProcInfo, SnapshotHoldsThisProcessWithGrowingCpuTicks) {
    ASSERT_EQ(initProcMap(), 0) << "libproc2.so.0 did not bind";
    EXPECT_EQ(initProcMap(), 0);

    procInfoMap_t first;
    timeval before, taken;
    gettimeofday(&before, nullptr);
    ASSERT_EQ(loadProcMap(first, taken), 0);
    EXPECT_GE(taken.tv_sec, before.tv_sec);
    const procInfo_t* self = findSelf(first);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->tid, getpid());
    char expected[PROC_NAME_SIZE];
    procDisplayName(getpid(), ownCommandName(), expected);
    EXPECT_EQ(std::memcmp(self->cmd, expected, PROC_NAME_SIZE), 0);
    EXPECT_GT(self->vmRss, 0u);
    EXPECT_EQ(first.count(1), 1u);  // other processes are there too
    const uint64_t ticksBefore = self->utime + self->stime;

    // Burn CPU until the ticks move, within a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint64_t ticksAfter = ticksBefore;
    volatile uint64_t sink = 0;
    while (ticksAfter <= ticksBefore && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 5000000; ++i) sink = sink + static_cast<uint64_t>(i);
        procInfoMap_t later;
        ASSERT_EQ(loadProcMap(later, taken), 0);
        ASSERT_NE(findSelf(later), nullptr);
        ticksAfter = findSelf(later)->utime + findSelf(later)->stime;
    }
    EXPECT_GT(ticksAfter, ticksBefore);
}

TEST(ProcInfo, SnapshotOverwritesPresentProcessesAndKeepsOthers) {
    ASSERT_EQ(initProcMap(), 0);
    procInfoMap_t map;
    procInfo_t gone = {};
    gone.tid = INT_MAX;
    std::strcpy(gone.cmd, "gone");
    gone.utime = 11;
    map[INT_MAX] = gone;
    procInfo_t stale = {};
    stale.tid = getpid();
    std::strcpy(stale.cmd, "stale");
    stale.utime = UINT64_MAX;
    stale.vmRss = 0;
    map[getpid()] = stale;

    timeval taken;
    ASSERT_EQ(loadProcMap(map, taken), 0);
    ASSERT_EQ(map.count(INT_MAX), 1u);
    EXPECT_STREQ(map[INT_MAX].cmd, "gone");
    EXPECT_EQ(map[INT_MAX].utime, 11u);
    EXPECT_STRNE(map[getpid()].cmd, "stale");
    EXPECT_NE(map[getpid()].utime, UINT64_MAX);
    EXPECT_GT(map[getpid()].vmRss, 0u);
    for (const auto& entry : map) EXPECT_EQ(entry.first, entry.second.tid);
}

// Binding attempts that must fail, then one that must succeed; exits 0 when all went so.
void bindFailuresThenSuccess() {
    const char* const missing[] = {"libkelvo-no-such-library.so.0", nullptr};
    const char* const wrongLibrary[] = {"libc.so.6", nullptr};
    const char* const none[] = {nullptr};
    bool ok = initProcMapFrom(missing) == -1 && initProcMapFrom(wrongLibrary) == -1 &&
              initProcMapFrom(none) == -1;
    procInfoMap_t map;
    timeval untouched = {12345, 678};
    ok = ok && loadProcMap(map, untouched) == -1 && map.empty() && untouched.tv_sec == 12345 &&
         untouched.tv_usec == 678;
    ok = ok && initProcMap() == 0 && loadProcMap(map, untouched) == 0 && !map.empty();
    std::exit(ok ? 0 : 1);
}

// Runs in a fresh process: the binding made by another test must not be inherited.
TEST(ProcInfo, LibraryThatDoesNotLoadOrBindLeavesSnapshotsFailing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bindFailuresThenSuccess(), ::testing::ExitedWithCode(0), "");
}

// The resident set of a stopped process, as its status file gives it (kB).
uint32_t statusResidentKb(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
    return 0;
}

TEST(ProcInfo, ResidentSetEqualsTheStatusFigure) {
    ASSERT_EQ(initProcMap(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char> touched(512 * 1024, 1);  // a resident set well above the minimum
        for (;;) pause();
    }
    // The child's memory is settled once it is stopped.
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i) {
        usleep(10000);
        stopped = readFile("/proc/" + std::to_string(child) + "/stat").find(") S ") != std::string::npos;
    }
    kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    procInfoMap_t map;
    timeval taken;
    ASSERT_EQ(loadProcMap(map, taken), 0);
    const uint32_t expected = statusResidentKb(child);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ASSERT_EQ(map.count(child), 1u);
    EXPECT_GT(expected, 512u);
    // The stat file gives the kernel's quick read of the resident counter, the
    // status file may sum it exactly: they differ at most by what each CPU
    // holds back (a batch of pages per CPU).
    const long slackKb = 64L * 4L * sysconf(_SC_NPROCESSORS_CONF);
    EXPECT_NEAR(static_cast<long>(map[child].vmRss), static_cast<long>(expected), slackKb);
    releaseProcMap();
}

bool libraryLoaded() {
    void* handle = dlopen("libproc2.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Exits 0 when the probe leaves the library unloaded and snapshots work
// exactly while it is held. Once bound it stays loaded: an unload would leak
// the buffers it keeps.
void libraryResidentOnlyWhileHeld() {
    bool ok = !libraryLoaded() && probeProcMap() == 0 && !libraryLoaded();
    procInfoMap_t map;
    timeval taken;
    ok = ok && loadProcMap(map, taken) == -1;
    {
        ProcMapHold outer;
        ProcMapHold inner;
        ok = ok && outer.bound() && inner.bound() && loadProcMap(map, taken) == 0;
    }
    ok = ok && libraryLoaded() && loadProcMap(map, taken) == -1;
    releaseProcMap();  // one release too many does no harm
    ok = ok && initProcMap() == 0 && loadProcMap(map, taken) == 0;
    std::exit(ok ? 0 : 1);
}

TEST(ProcInfo, LibraryIsResidentOnlyWhileHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(libraryResidentOnlyWhileHeld(), ::testing::ExitedWithCode(0), "");
}

// Exits 0 when snapshots taken on threads that then end leave nothing the
// leak checker reports (in a sanitizer build; elsewhere only the snapshots
// count). Each ended thread's stack goes to the thread cache; later threads
// take those stacks over, and with them goes what the library kept there.
void snapshotsOnEndedThreadsLeaveNoLeak() {
    bool ok = initProcMap() == 0;
    for (int i = 0; i < 3; ++i) {
        std::thread reader([&ok] {
            procInfoMap_t map;
            timeval taken;
            ok = ok && loadProcMap(map, taken) == 0 && !map.empty();
        });
        reader.join();
    }
    for (int i = 0; i < 3; ++i) std::thread([] {}).join();
    releaseProcMap();
#ifdef KELVO_LEAK_CHECKED_TEST
    ok = ok && __lsan_do_recoverable_leak_check() == 0;
#endif
    std::exit(ok ? 0 : 1);
}

TEST(ProcInfo, SnapshotsOnThreadsThatEndLeaveNoLeak) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(snapshotsOnEndedThreadsLeaveNoLeak(), ::testing::ExitedWithCode(0), "");
}

class DumpProcMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (chdir(oldCwd) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
    }

    static procInfo_t sample(pid_t tid, const char* cmd, uint64_t utime, uint64_t stime, uint32_t rss) {
        procInfo_t p = {};
        p.tid = tid;
        std::strncpy(p.cmd, cmd, PROC_NAME_SIZE - 1);
        p.utime = utime;
        p.stime = stime;
        p.vmRss = rss;
        return p;
    }

    char oldCwd[4096];
    testsupport::TempDir dir{"kelvo-procdump"};
    // 2024-03-05 14:00:00 UTC
    const time_t t = 1709647200;
    const std::string hourDir = "24-03-05-14";
    const std::string file = "24-03-05-14/1709647200";
};

TEST_F(DumpProcMapTest, WritesOneLinePerProcessInPidOrder) {
    procInfoMap_t map;
    map[300] = sample(300, "kworker/0:1H-k", 18446744073709551615ull, 0, 4294967295u);
    map[2] = sample(2, "2_sh", 5, 6, 7);
    dumpProcMapAt(map, t);
    struct stat st;
    ASSERT_EQ(stat(hourDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readFile(file),
              "2 2_sh 5 6 7 \n"
              "300 kworker/0:1H-k 18446744073709551615 0 4294967295 \n");

    // A second dump in the same second replaces the first.
    map.erase(300);
    dumpProcMapAt(map, t);
    EXPECT_EQ(readFile(file), "2 2_sh 5 6 7 \n");

    dumpProcMapAt(procInfoMap_t(), t);
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(DumpProcMapTest, EmptyMapStillCreatesDirectoryAndFile) {
    dumpProcMapAt(procInfoMap_t(), t + 59);
    struct stat st;
    ASSERT_EQ(stat((hourDir + "/1709647259").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(DumpProcMapTest, PlantedSymbolicLinksAreNotFollowed) {
    procInfoMap_t map;
    map[1] = sample(1, "init", 1, 2, 3);
    const std::string victim = dir.file("victim");
    {
        std::ofstream(victim) << "precious";
    }
    ASSERT_EQ(mkdir(hourDir.c_str(), 0700), 0);
    ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    dumpProcMapAt(map, t);
    EXPECT_EQ(readFile(victim), "precious");

    // The hour directory itself may not be a link elsewhere either.
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), "24-03-05-15"), 0);
    dumpProcMapAt(map, t + 3600);
    struct stat st;
    EXPECT_NE(stat((elsewhere + "/1709650800").c_str(), &st), 0);
}

TEST_F(DumpProcMapTest, DumpOfALiveSnapshotNamesThisProcess) {
    ASSERT_EQ(initProcMap(), 0);
    procInfoMap_t map;
    timeval taken;
    ASSERT_EQ(loadProcMap(map, taken), 0);
    dumpProcMapAt(map, t);
    const std::string text = readFile(file);
    const procInfo_t* self = findSelf(map);
    ASSERT_NE(self, nullptr);
    const std::string line = std::to_string(getpid()) + " " + self->cmd + " ";
    EXPECT_NE(text.find("\n" + line), std::string::npos);
}
