#ifndef KELVO_TESTS_SUPPORT_PIPEDPROGRAM_H
#define KELVO_TESTS_SUPPORT_PIPEDPROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/FdHandle.h"

namespace testsupport {

using Millis = std::chrono::milliseconds;

// Reads fd into `into` until pred(into) holds, end of file, an error or the
// timeout (monotonic clock). Returns pred(into) at the end.
bool readUntil(int fd, std::string& into, const std::function<bool(const std::string&)>& pred, Millis timeout);
// Reads until end of file or the timeout; true on end of file.
bool readToEnd(int fd, std::string& into, Millis timeout);

// A program talked to through pipes on its standard input and output, as the
// daemon talks to its proxies (standard error is inherited). It runs in a
// process group of its own, so the destructor's kill also ends whatever it
// started.
class PipedProgram {
public:
    PipedProgram() = default;
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // argv[0] is the exact path. False when it could not be started.
    bool start(const std::vector<std::string>& argv);
    bool write(std::string_view bytes);
    void closeInput();
    // No one reads its output any more.
    void closeOutput() { fromChild.reset(); }
    int output() const { return fromChild.get(); }
    pid_t pid() const { return child; }

    // Reads its output until `text` has arrived since the last call's end.
    bool readUntilEnd(const std::string& text, std::string& got, Millis timeout);
    // Waits for it to exit; exitCode as testsupport::exitCodeOf.
    bool waitExit(Millis timeout, int& exitCode);

private:
    pid_t child = -1;  // -1 once waited for
    pid_t group = -1;  // killed on destruction, with whatever the program left behind
    FdHandle toChild;
    FdHandle fromChild;
};

}  // namespace testsupport

#endif
