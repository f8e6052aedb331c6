#ifndef KELVO_TESTS_SUPPORT_ODDFILES_H
#define KELVO_TESTS_SUPPORT_ODDFILES_H

// What may stand under a name where a program expects a regular file, and a
// bounded wait for code that must refuse it at once.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace testsupport {

struct OddFile {
    const char* what;
    // The kind the refusal names: "a FIFO", "a directory", ...
    const char* kind;
    // Made as a symbolic link to that kind.
    bool link;
    // Makes it under path; false on failure.
    bool (*make)(const std::string& path);
};

// A FIFO without writer, a directory, an endless device (reached through a
// link, as the daemon's paths are fixed) and a link to a FIFO.
inline const OddFile ODD_FILES[] = {
    {"FIFO", "a FIFO", false, [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"directory", "a directory", false, [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    {"link to /dev/zero", "a character device", true,
     [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    {"link to a FIFO", "a FIFO", true,
     [](const std::string& p) {
         const std::string target = p + ".fifo";
         return mkfifo(target.c_str(), 0600) == 0 && symlink(target.c_str(), p.c_str()) == 0;
     }},
};

// Runs call on a thread of its own and waits at most limit for its result.
// When it does not return in time, a FIFO at path (or behind a link there) is
// opened from the writing side, which lets an open that waits for a writer
// go, and timedOut is set; the result is then the late one.
template <class Call>
auto callWithin(std::chrono::milliseconds limit, const std::string& path, bool& timedOut, Call call) {
    auto result = std::async(std::launch::async, std::move(call));
    timedOut = result.wait_for(limit) != std::future_status::ready;
    if (timedOut) {
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    return result.get();
}

}  // namespace testsupport

#endif
