#!/usr/bin/env bash
# Builds quorind and runs it in the foreground with the example configuration
# (this machine's Linux sensors), exporting to a local collector that prints
# every record it receives. Ctrl-C stops the daemon cleanly, then the collector.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-config/quorind-example.cfg}
port=47390

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quorind kelvo_collector -j4

workdir=$(mktemp -d)
build/kelvo_collector "$port" &
collector=$!
cleanup() {
  kill "$collector" 2>/dev/null || true
  wait "$collector" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

echo "quorind: configuration $config, PID file in $workdir; Ctrl-C stops it"
# SIGINT reaches quorind (same process group), which stops its sensors and
# removes its PID file; the shell waits for that before cleaning up.
build/quorind -C "$config" -R "$workdir" || true
