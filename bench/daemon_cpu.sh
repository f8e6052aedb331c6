#!/usr/bin/env bash
# CPU time per poll round and resident memory of quorind running the five /proc
# sensors (CPU, Load, Memory, Network, Diskstat) at a period of 1 s, exporting to a
# loopback sink. The CPU time is the sum of the on-CPU nanoseconds of all the
# daemon's threads (/proc/PID/task/*/schedstat), taken after a warm-up and again
# at the end of the run.
#
# Usage: bench/daemon_cpu.sh [path/to/quorind] [seconds] [sensors] [generic] [proxies]
#   defaults: build/quorind, 60, "CPU,Load,Memory,Network,Diskstat", 0, 1
# A shorter sensor list shows what each sensor adds; "" runs none of them.
# generic adds that many generic sensors (at most 88, one per sensor
# identifier), spread over that many healthy proxies (a small C program built
# with cc, answering at once), so the proxy exchange's cost shows.
set -euo pipefail

quorind=${1:-build/quorind}
seconds=${2:-60}
sensors=${3-CPU,Load,Memory,Network,Diskstat}
generic=${4:-0}
proxies=${5:-1}
warmup=3

[ -x "$quorind" ] || { echo "no executable $quorind" >&2; exit 1; }

workdir=$(mktemp -d /tmp/kelvo-daemon-bench-XXXXXX)
sink_pid=""
daemon_pid=""
cleanup() {
    [ -n "$daemon_pid" ] && kill -TERM "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
    [ -n "$sink_pid" ] && kill -TERM "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

# A collector that accepts on an ephemeral loopback port and discards what it gets.
python3 - "$workdir/port" "$((seconds + warmup + 30))" <<'EOF' &
import os, select, socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.monotonic() + float(sys.argv[2])
peers = []
while time.monotonic() < deadline:
    ready, _, _ = select.select([listener] + peers, [], [], 1.0)
    for s in ready:
        if s is listener:
            peers.append(listener.accept()[0])
        elif not s.recv(65536):
            peers.remove(s)
            s.close()
EOF
sink_pid=$!
for _ in $(seq 50); do [ -f "$workdir/port" ] && break; sleep 0.1; done
port=$(cat "$workdir/port")

# The generic sensors' proxy and meta files: sensor G<k> asks "g<k>" of the
# proxy started with the argument "p<k % proxies>".
if [ "$generic" -gt 0 ]; then
    mkdir -p "$workdir/meta"
    cat > "$workdir/proxy.c" <<'CODE'
#include <stdio.h>
#include <string.h>
int main(void) {
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        printf("_response_ begin\n_key_ node:- sensor:- item:%s\n_val_ v:1\n_response_ end\n", line);
        fflush(stdout);
    }
    return 0;
}
CODE
    cc -O2 -o "$workdir/proxy" "$workdir/proxy.c"
    for k in $(seq 0 $((generic - 1))); do
        cat > "$workdir/meta/G$k.cfg" <<META
sensorID = $k
keyelems = { pos = 0 elem = "node" }, { pos = 1 elem = "sensor" }, { pos = 2 elem = "item" }
proxy = { proxyCmd = "$workdir/proxy" proxyArgs = "p$((k % proxies))" subcmd = "g$k" }
metrics = { name = "node" id = 100 type = "STRING" len = 64 semantic = "KEYELEM" },
  { name = "sensor" id = 101 type = "STRING" len = 36 semantic = "KEYELEM" },
  { name = "item" id = 7020 type = "STRING" len = 8 semantic = "KEYELEM" },
  { name = "v" id = 7021 type = "UINT64" len = 8 semantic = "QUANTITY" }
META
    done
fi

# The sensors list: one block per name, each polled every second.
sensor_blocks() {
    local first=1 name k
    printf 'sensors = '
    for name in ${sensors//,/ }; do
        [ $first -eq 1 ] || printf ', \n'
        first=0
        printf '{\n\tname = "%s"\n\tperiod = 1\n}' "$name"
    done
    for k in $(seq 0 $((generic - 1))); do
        [ $first -eq 1 ] || printf ', \n'
        first=0
        printf '{\n\tname = "G%d"\n\tperiod = 1\n\ttype = "generic"\n}' "$k"
    done
    printf '\n'
}

cat > "$workdir/bench.cfg" <<EOF
collectors = {
	host = "127.0.0.1"
	port = "$port"
}
daemonize = F
hostname = "bench-node"
logfile = "$workdir/quorind.log"
loglevel = "info"
piddir = "$workdir"
metaCfgdir = "$workdir/meta"
$(sensor_blocks)
EOF

"$quorind" -C "$workdir/bench.cfg" >"$workdir/stdout" 2>&1 &
daemon_pid=$!

# Sum of the on-CPU nanoseconds of every thread of the daemon.
cpu_ns() {
    local total=0 ns
    for f in /proc/"$daemon_pid"/task/*/schedstat; do
        read -r ns _ < "$f" 2>/dev/null || continue
        total=$((total + ns))
    done
    echo "$total"
}

# Per thread, one "tid name ns wake-ups" line each: on-CPU nanoseconds and
# voluntary context switches (each one a sleep that a wake-up ended).
thread_ns() {
    local t ns vcs
    for t in /proc/"$daemon_pid"/task/*; do
        read -r ns _ < "$t/schedstat" 2>/dev/null || continue
        vcs=$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status" 2>/dev/null)
        echo "${t##*/} $(cat "$t/comm" 2>/dev/null) $ns ${vcs:-0}"
    done
}

sleep "$warmup"
kill -0 "$daemon_pid" 2>/dev/null || { echo "quorind ended early:" >&2; cat "$workdir/stdout" "$workdir/quorind.log" >&2 || true; exit 1; }
start_ns=$(cpu_ns)
start_threads=$(thread_ns)
start_s=$(date +%s.%N)
sleep "$seconds"
end_ns=$(cpu_ns)
end_threads=$(thread_ns)
end_s=$(date +%s.%N)
rss_kb=$(awk '/^VmRSS:/ {print $2}' /proc/"$daemon_pid"/status)
hwm_kb=$(awk '/^VmHWM:/ {print $2}' /proc/"$daemon_pid"/status)
threads=$(ls /proc/"$daemon_pid"/task | wc -l)

awk -v ns="$((end_ns - start_ns))" -v t0="$start_s" -v t1="$end_s" -v rss="$rss_kb" -v hwm="$hwm_kb" -v th="$threads" 'BEGIN {
    rounds = t1 - t0   # one poll round per second
    printf "run: %.1f s, %d threads\n", t1 - t0, th
    printf "CPU: %.3f ms total, %.1f us per poll round (%.4f %% of one CPU)\n", ns / 1e6, ns / 1e3 / rounds, ns / 1e7 / (t1 - t0)
    printf "memory: VmRSS %d kB, VmHWM %d kB\n", rss, hwm
}'
# What each thread spent per round (threads are named after their sensor).
awk -v t0="$start_s" -v t1="$end_s" 'NR == FNR { ns[$1] = $3; vcs[$1] = $4; next }
    ($1 in ns) {
        r = t1 - t0; c = ($3 - ns[$1]) / 1e3 / r; w = ($4 - vcs[$1]) / r
        printf "  %-14s %8.1f us %6.2f wake-ups per round\n", $2, c, w
        tc += c; tw += w
    }
    END { printf "  %-14s %8.1f us %6.2f wake-ups per round\n", "total", tc, tw }' \
    <(echo "$start_threads") <(echo "$end_threads")
