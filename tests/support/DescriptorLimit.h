#ifndef KELVO_TESTS_SUPPORT_DESCRIPTORLIMIT_H
#define KELVO_TESTS_SUPPORT_DESCRIPTORLIMIT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "util/FdHandle.h"

namespace testsupport {

// Lets this process open only `spare` more descriptors until destroyed: the
// holes below the highest open descriptor are filled, and the limit is set
// just above. Only for tests that run no other thread meanwhile.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved);
        int highest = -1;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) highest = fd;
        // Bounded by the holes below `highest`.
        for (FdHandle filler(open("/dev/null", O_RDONLY | O_CLOEXEC)); filler && filler.get() <= highest;
             filler.reset(open("/dev/null", O_RDONLY | O_CLOEXEC)))
            fillers.push_back(std::move(filler));
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        applied = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~DescriptorLimit() { lift(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool ok() const { return applied; }
    void lift() {
        if (applied) setrlimit(RLIMIT_NOFILE, &saved);
        applied = false;
        fillers.clear();
    }

private:
    struct rlimit saved {};
    std::vector<FdHandle> fillers;
    bool applied = false;
};

}  // namespace testsupport

#endif
