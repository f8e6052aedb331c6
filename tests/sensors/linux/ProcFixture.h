#ifndef KELVO_TESTS_SENSORS_LINUX_PROCFIXTURE_H
#define KELVO_TESTS_SENSORS_LINUX_PROCFIXTURE_H

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/Fixtures.h"
#include "support/TempDir.h"

// Text of a fixture file under tests/fixtures/linux.
inline std::string readLinuxFixture(const std::string& name) {
    std::string text = testsupport::fixtureText("linux/" + name);
    if (text.empty()) throw std::runtime_error("missing fixture " + name);
    return text;
}

// Replaces the contents of path without replacing the file, as the kernel does
// with its statistics files, so a reader that keeps the file open sees the new text.
inline void rewriteInPlace(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != text.size()) throw std::runtime_error("short write to " + path);
}

#endif
