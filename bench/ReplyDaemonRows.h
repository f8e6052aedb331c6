#ifndef KELVO_BENCH_REPLYDAEMONROWS_H
#define KELVO_BENCH_REPLYDAEMONROWS_H

#include <string>
#include <vector>

namespace bench {

// Runs the rows (all, or those named in only) on the daemon of buildDir, whose
// relay test build and fake directory are there too, and prints the table.
// True when every row kept its limits.
bool runReplyDaemonRows(const std::string& buildDir, const std::vector<std::string>& only);

}  // namespace bench

#endif
