// Children, descriptors and system calls from /proc, for the checks of tests.
#include "support/ProcessProbe.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <sstream>

#include "support/TempDir.h"

namespace testsupport {

namespace {

bool allDigits(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

std::vector<ChildInfo> childrenOf(pid_t parent) {
    std::vector<ChildInfo> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        if (!allDigits(entry->d_name)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses,
        // so the fields after it are found from the last ')'.
        const std::string stat = readText(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const pid_t ppid = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
        if (ppid != parent) continue;
        children.push_back({static_cast<pid_t>(std::atoi(entry->d_name)), stat.substr(open + 1, close - open - 1),
                            stat[close + 2] == 'Z'});
    }
    closedir(proc);
    return children;
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& commPrefix) {
    std::vector<pid_t> named;
    const std::string prefix = commPrefix.substr(0, 15);  // the kernel keeps 15 characters of a name
    for (const ChildInfo& child : childrenOf(parent))
        if (child.comm.compare(0, prefix.size(), prefix) == 0) named.push_back(child.pid);
    return named;
}

std::size_t countChildren(pid_t parent, const std::string& commPrefix) {
    return childrenNamed(parent, commPrefix).size();
}

std::vector<pid_t> zombieChildren(pid_t parent) {
    std::vector<pid_t> zombies;
    for (const ChildInfo& child : childrenOf(parent))
        if (child.zombie) zombies.push_back(child.pid);
    return zombies;
}

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // "pid (comm) state ...": the name may hold any character, so the state follows the last ')'.
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (dirent* entry = readdir(fds))
        if (allDigits(entry->d_name)) ++count;
    closedir(fds);
    return count > 0 ? count - 1 : 0;  // the directory stream's own
}

bool waitsOnStandardInput(pid_t pid) {
    // The system call it sleeps in, then its arguments in hex ("running" while it runs).
    std::istringstream syscall(readText("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string descriptor;
    return (syscall >> number >> descriptor) && number == SYS_read && descriptor == "0x0";
}

}  // namespace testsupport
