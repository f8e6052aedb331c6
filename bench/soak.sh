#!/usr/bin/env bash
# Soak run of quorind (not part of the test suite): every Linux sensor at a
# period of 1 s, exporting to a loopback collector that is stopped and started
# again every minute. Prints the daemon's resident memory at the start (after
# a warm-up), every minute, and at the end; fails when it grew by 1 MiB or
# more after the warm-up, or when the daemon did not run and stop cleanly.
#
# Usage: bench/soak.sh [path/to/quorind] [minutes] [outage-seconds]
#   defaults: build/quorind, 10 minutes, the collector down 15 s each minute
# Use a plain build: under the address sanitizer freed memory stays in its
# quarantine, so resident memory grows without any leak (leaks, if any, are
# printed when the daemon ends).
set -euo pipefail

quorind=${1:-build/quorind}
minutes=${2:-10}
outage=${3:-15}
warmup=60          # seconds before the first resident-memory figure
limit_kib=1024     # allowed growth after the warm-up
sensors="Load CPU Memory Netstat Diskstat Network DiskFree HDDTemp Infiniband TopProc"

[ -x "$quorind" ] || { echo "no executable $quorind (build it first)" >&2; exit 1; }
case "$minutes$outage" in *[!0-9]*) echo "minutes and outage-seconds are whole numbers" >&2; exit 2 ;; esac
[ "$outage" -lt 60 ] || { echo "the outage must be shorter than a minute" >&2; exit 2; }

workdir=$(mktemp -d /tmp/kelvo-soak-XXXXXX)
sink_pid=""
daemon_pid=""
cleanup() {
    [ -n "$daemon_pid" ] && kill -KILL "$daemon_pid" 2>/dev/null || true
    [ -n "$sink_pid" ] && kill -TERM "$sink_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

# A collector on a loopback port that discards what it gets; the first one
# takes an ephemeral port, later ones the same port again.
start_sink() {
    python3 - "$workdir/port" "${1:-0}" <<'PY' &
import os, select, socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[2])))
listener.listen(4)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
peers = []
while True:
    ready, _, _ = select.select([listener] + peers, [], [])
    for s in ready:
        if s is listener:
            peers.append(listener.accept()[0])
        elif not s.recv(1 << 20):
            peers.remove(s)
            s.close()
PY
    sink_pid=$!
    for _ in $(seq 50); do [ -s "$workdir/port" ] && return 0; sleep 0.1; done
    echo "the collector did not start" >&2
    exit 1
}
stop_sink() {
    kill -TERM "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=""
    rm -f "$workdir/port"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon_pid/status" 2>/dev/null || echo 0; }

start_sink 0
port=$(cat "$workdir/port")

{
    echo "collectors = { host = \"127.0.0.1\" port = \"$port\" }"
    echo "daemonize = F"
    echo "logfile = \"$workdir/quorind.log\""
    echo "loglevel = \"info\""
    echo "piddir = \"$workdir\""
    echo "delay_initial_poll = F"
    printf 'sensors = '
    first=1
    for name in $sensors; do
        [ $first -eq 1 ] || printf ',\n  '
        first=0
        printf '{ name = "%s" period = 1 }' "$name"
    done
    echo
} > "$workdir/quorind.cfg"

"$quorind" -C "$workdir/quorind.cfg" > "$workdir/stdout" 2>&1 &
daemon_pid=$!

echo "quorind $daemon_pid, sensors: $sensors; collector on port $port, down ${outage} s every minute"
sleep "$warmup"
kill -0 "$daemon_pid" 2>/dev/null || { echo "quorind ended early"; cat "$workdir/stdout"; exit 1; }
rss_start=$(rss_kib)
echo "after ${warmup} s warm-up: RSS ${rss_start} KiB"

for minute in $(seq "$minutes"); do
    stop_sink
    sleep "$outage"
    start_sink "$port"
    sleep $((60 - outage))
    kill -0 "$daemon_pid" 2>/dev/null || { echo "quorind ended in minute $minute"; exit 1; }
    echo "minute $minute: RSS $(rss_kib) KiB"
done

rss_end=$(rss_kib)
growth=$((rss_end - rss_start))
kill -TERM "$daemon_pid"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=""

if [ -s "$workdir/stdout" ]; then
    echo "quorind printed (a sanitizer build reports leaks here):"
    tail -n 40 "$workdir/stdout"
fi
log="$workdir/quorind.log"
echo "RSS start ${rss_start} KiB, end ${rss_end} KiB, growth ${growth} KiB (limit ${limit_kib} KiB)"
echo "log: $(grep -c 'Error on socket\|Failed to connect' "$log" || true) connection-error lines," \
     "$(grep -c 'Sending to .* failed' "$log" || true) send failures," \
     "$(grep -c 'successfully established' "$log" || true) connections established; exit status $status"
[ "$status" -eq 0 ] || { echo "FAIL: quorind did not stop cleanly"; exit 1; }
[ "$growth" -lt "$limit_kib" ] || { echo "FAIL: resident memory grew by ${growth} KiB"; exit 1; }
echo "PASS"
