#ifndef KELVO_UTIL_CHILDREAPER_H
#define KELVO_UTIL_CHILDREAPER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reaps a long-lived child the moment it ends, so a helper program that dies
// between two uses leaves no zombie until its owner next looks at it (which
// may be a day later). Only children handed to watch() are touched: a
// one-shot command whose starter waits for its status is never taken from
// it. One thread, running while any child is watched, sleeps on the
// children's pidfds and costs nothing while they live.
namespace ChildReaper {

using Ticket = std::uint64_t;

// Watches child pid (the leader of its own process group) through a copy of
// pidfd. Once it ends, its group is killed, so a helper it left behind ends
// too (it would hold the child's pipes), and it is reaped. 0 when it cannot
// be watched (no pidfd or no copy of it); its owner reaps it as before.
Ticket watch(pid_t pid, int pidfd);

// Ends the watch. True when the child had ended and was reaped already: its
// pid and group id may name other processes by now, so the owner must not
// signal, wait for or forget them. After a false return the reaper leaves
// the child alone.
bool unwatch(Ticket ticket);

// How a watched child that the reaper reaped ended: its wait status, or -1
// when it is not known (not reaped by the reaper, or reaped by the system as
// SIGCHLD is ignored).
int endStatus(Ticket ticket);

// Children being watched (tests).
std::size_t watched();

}  // namespace ChildReaper

#endif
