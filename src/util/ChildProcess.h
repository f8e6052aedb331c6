#ifndef KELVO_UTIL_CHILDPROCESS_H
#define KELVO_UTIL_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/ChildReaper.h"
#include "util/FdHandle.h"

// A long-lived helper program spoken to in lines: requests go to its standard
// input, replies come from its standard output. It is started from an
// argument vector with exactly the given path, leads its own process group
// (so the daemon's stop path can end it) and is signalled through a pidfd,
// never by a pid that may have been recycled. It is reaped the moment it
// ends, and its end ends its output even while a process it left behind
// holds its pipes. Not thread-safe: the client that owns it serialises its
// exchanges.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    enum class ErrorOutput {
        Inherit,  // its standard error is ours
        Join,     // its standard error joins the replies
    };
    enum class WriteResult {
        Ok,
        Refused,  // the line holds a line feed or carriage return: it would split
        Failed,   // the child no longer reads (errno tells why)
    };
    enum class ReadResult {
        Line,      // one line, without its line feed
        End,       // the child closed its output or ended (and every line before was returned)
        TimedOut,  // the deadline passed first
        TooLong,   // more than maxLine bytes without a line feed: the exchange is lost
        Failed,    // a read error
    };

    // Most a line may wait after the request pipe closed before the child's
    // group is killed, so closing never waits without end.
    static constexpr std::chrono::milliseconds CLOSE_GRACE{500};

    // Null when the program cannot be started; startErrno tells why, and
    // pipesFailed, when given, whether the pipes could not even be made. No
    // descriptor is left open by a failed start.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, ErrorOutput errorOutput,
                                               int& startErrno, bool* pipesFailed = nullptr);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes line and a line feed. A child that has gone gives Failed, never
    // SIGPIPE.
    WriteResult writeLine(std::string_view line);
    // Writes bytes as they are (a relay's traffic); false when the child no
    // longer reads.
    bool writeRaw(std::string_view bytes);

    // The next line, waiting at most until deadline. Bytes read past the line
    // stay buffered for the next call; a last line without a line feed is
    // returned before End.
    ReadResult readLine(std::string& line, Clock::time_point deadline, std::size_t maxLine);
    // Whether the line readLine returned last ended in a line feed (false for
    // a last line cut by the end of the output).
    bool lineEndedInLineFeed() const { return lastLineFed; }

    // Takes out what the child wrote and nobody has asked for yet: the bytes
    // already read past the last line, and whatever can be read now without
    // waiting. With wholeLinesOnly a last piece without a line feed is kept
    // (a line still being written).
    std::string takeUnread(bool wholeLinesOnly);
    // Whether bytes past the last line returned are waiting in the buffer.
    bool hasBuffered() const { return !pending.empty(); }
    // Whether the child closed its output (or ended) and every byte of it was taken.
    bool outputEnded() const { return (sawEnd || !fromChild) && pending.empty(); }

    // How the child ended, once its output has ended: its wait status, or -1
    // when that is not known (it has not ended within a short wait, or the
    // system reaped it as SIGCHLD is ignored). Kept once the child has ended.
    int endStatus();
    // endStatus in words for a log line ("exit status 3", "signal 9 (Killed)",
    // "an end whose status is not known").
    static std::string describeEnd(int status);

    // The reply pipe's read end (-1 once closed), to be watched, never read, by others.
    int replyFd() const { return fromChild.get(); }

    // Sends sig to the child itself; false when it has already ended.
    bool signal(int sig);
    pid_t pid() const { return childPid; }

    // Closes both pipes, gives the child CLOSE_GRACE to end, then kills its
    // group in every case (also when the child had ended or crashed: a
    // command it started may still hang) and reaps it (also when no pidfd
    // could be opened for it). Called by the destructor.
    void close();

private:
    ChildProcess(pid_t pid, FdHandle toChild, FdHandle fromChild, FdHandle pidfd, ChildReaper::Ticket reaping);
    // Whether the child has ended, by its pidfd, without waiting.
    bool exited() const;

    pid_t childPid;
    FdHandle toChild;
    FdHandle fromChild;
    FdHandle pidfd;
    ChildReaper::Ticket reaping;  // 0: not watched, close() reaps it
    // Reads what the child has written, waiting until deadline at most; false
    // on time-out or failure (result says which).
    bool readMore(Clock::time_point deadline, ReadResult& result);

    std::string pending;  // read from the child, not yet returned
    bool sawEnd = false;
    bool lastLineFed = false;
    bool closed = false;
    bool endLooked = false;
    int endedWith = -1;
};

#endif
