#!/usr/bin/env bash
# Builds quorind (and the other installed programs, so that `cmake --install
# build` works after it) and runs quorind in the foreground with the example
# configuration (this machine's Linux sensors), exporting to a local collector
# that prints every record it receives. Ctrl-C stops the daemon cleanly, then
# the collector. Stops at once when the collector cannot listen.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-config/quorind-example.cfg}
port=47390

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kelvo_programs kelvo_collector -j4

workdir=$(mktemp -d)
collector=
relay=
cleanup() {
  if [ -n "$collector" ]; then
    kill "$collector" 2>/dev/null || true
    wait "$collector" 2>/dev/null || true
  fi
  if [ -n "$relay" ]; then wait "$relay" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# The collector's output comes through a FIFO: its first line says that it
# listens; when it cannot (the port taken), it ends instead, and quorind must
# not send this machine's statistics to whatever holds the port.
mkfifo "$workdir/collector.out"
build/kelvo_collector "$port" >"$workdir/collector.out" &
collector=$!
exec 3<"$workdir/collector.out"
if ! IFS= read -r -t 10 ready <&3 || [[ "$ready" != *listening* ]]; then
  echo "run-demo.sh: the collector cannot listen on 127.0.0.1:$port (is the port in use?); quorind not started" >&2
  exit 1
fi
echo "$ready"
cat <&3 &
relay=$!
exec 3<&-

echo "quorind: configuration $config, PID file in $workdir; Ctrl-C stops it"
# SIGINT reaches quorind (same process group), which stops its sensors and
# removes its PID file; the shell waits for that before cleaning up.
build/quorind -C "$config" -R "$workdir" || true
