#ifndef KELVO_TESTS_SUPPORT_THREADOVERPIPES_H
#define KELVO_TESTS_SUPPORT_THREADOVERPIPES_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "util/FdHandle.h"

namespace testsupport {

// A program's serving loop run on a thread of the test over two pipes, as
// the daemon talks to it: the test writes requests and reads replies. The
// loop owns its ends; it sees the end of its input when the test closes the
// requests, and a failed write once the test closed the replies.
class ThreadOverPipes {
public:
    using Serve = std::function<int(FdHandle requests, FdHandle replies)>;
    static constexpr std::chrono::milliseconds kWait{10000};

    ThreadOverPipes() = default;
    ~ThreadOverPipes() {
        closeEnds();
        if (result.valid()) result.wait();
    }
    ThreadOverPipes(const ThreadOverPipes&) = delete;
    ThreadOverPipes& operator=(const ThreadOverPipes&) = delete;

    // False when the pipes could not be made.
    bool start(Serve serve) {
        signal(SIGPIPE, SIG_IGN);  // a write into a closed pipe must fail, not end the test
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        FdHandle requests(in[0]);
        toServer.reset(in[1]);
        if (pipe2(out, O_CLOEXEC) != 0) {
            toServer.reset();
            return false;
        }
        FdHandle replyEnd(out[1]);
        fromServer.reset(out[0]);
        result = std::async(std::launch::async,
                            [serve = std::move(serve), in = std::move(requests), out = std::move(replyEnd)]() mutable {
                                return serve(std::move(in), std::move(out));
                            });
        return true;
    }
    bool started() const { return result.valid(); }

    bool send(const std::string& bytes) {
        return write(toServer.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void closeRequests() { toServer.reset(); }
    // Both of the test's ends, so the loop ends whatever it waits for.
    void closeEnds() {
        closeRequests();
        fromServer.reset();
    }
    int replies() const { return fromServer.get(); }
    // The loop's result, or -1 when it has not returned within kWait.
    int exitStatus() { return result.wait_for(kWait) == std::future_status::ready ? result.get() : -1; }

private:
    FdHandle toServer;
    FdHandle fromServer;
    std::future<int> result;
};

}  // namespace testsupport

#endif
