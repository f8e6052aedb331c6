/*
 * Reads memory use, blocked sends and open sockets of a process from /proc by its pid alone, so it
 * need not be a child of the caller. Each call takes a new look and keeps nothing for the next. A
 * process that is gone or unreadable gives 0, false or an empty set, the same as one with nothing
 * to report.
 */
#include "faults/ProcessProbes.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>

namespace faults {

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmRSS: 5120 kB" yields 5120: the six characters of the label are cut off
        // and the unit is left unread.
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        fields >> kib;
        return kib;
    }
    return 0;
}

bool blockedInSend(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool blocked = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The system call it sleeps in: its number, then its arguments.
        std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        if (!(syscall >> number)) continue;
        if (number != SYS_sendto && number != SYS_sendmsg && number != SYS_write) continue;
        std::ifstream wchan(tasks + "/" + entry->d_name + "/wchan");
        std::string where;
        std::getline(wchan, where);
        // wait_woken is a general kernel wait that also serves other calls, so the name counts
        // only after the system call number has matched a send or write.
        if (where == "sk_stream_wait_memory" || where == "wait_woken") blocked = true;
    }
    closedir(dir);
    return blocked;
}

std::set<unsigned long> socketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return inodes;
    const char prefix[] = "socket:[";
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        // readlink adds no terminator, hence the byte kept free for it.
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strncmp(target, prefix, sizeof prefix - 1) != 0) continue;
        // "socket:[48213]" gives 48213, as strtoul stops at the bracket.
        inodes.insert(std::strtoul(target + sizeof prefix - 1, nullptr, 10));
    }
    closedir(dir);
    return inodes;
}

}  // namespace faults
