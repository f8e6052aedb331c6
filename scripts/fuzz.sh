#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in build-fuzz and
# runs each one for a fixed time, starting from its seeds (tests/fuzz/seeds.list)
# and its kept crash inputs. Fails when any harness finds a crash, a leak, a
# time-out or a memory blow-up; each such input is copied to
# tests/fuzz/regressions/<harness>/, where the replay test of the normal
# builds picks it up once the fault is mended.
#
# usage: scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [--no-setup] [HARNESS...]
#   -t SECONDS   time per harness (default 20, or $FUZZ_SECONDS); use e.g.
#                -t 600 for a longer run on demand
#   -j PARALLEL  harnesses run at once (default 4)
#   --no-setup   skip scripts/setup.sh (the packages are known to be there)
#   HARNESS...   only these harnesses (default: all of seeds.list)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)

seconds=${FUZZ_SECONDS:-20}
parallel=4
setup=1
selected=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) parallel=$2; shift 2 ;;
    --no-setup) setup=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) selected+=("$1"); shift ;;
  esac
done
case "$seconds$parallel" in *[!0-9]*) echo "-t and -j take whole numbers" >&2; exit 2 ;; esac

[ "$setup" = 1 ] && scripts/setup.sh

dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BENCH=OFF >/dev/null
cmake --build "$dir" -j 4 --target kelvo_fuzzers

seedlist=tests/fuzz/seeds.list
mapfile -t all < <(awk '!/^#/ && NF { print $1 }' "$seedlist")
[ ${#selected[@]} -eq 0 ] && selected=("${all[@]}")

# Copies the seed files of one harness into a directory of their own:
# libFuzzer takes directories as corpora.
collect_seeds() {
  local harness=$1 target=$2 pattern file
  rm -rf "$target"; mkdir -p "$target"
  for pattern in $(awk -v h="$harness" '$1 == h { for (i = 2; i <= NF; i++) print $i }' "$seedlist"); do
    for file in $pattern; do
      [ -f "$file" ] && cp "$file" "$target/$(echo "$file" | tr '/' '_')"
    done
  done
}

run_harness() {
  local harness=$1
  local binary=$dir/fuzz/fuzz_$harness corpus=$dir/fuzz-corpus/$harness seeds=$dir/fuzz-seeds/$harness
  local artifacts=$dir/fuzz-artifacts/$harness kept=tests/fuzz/regressions/$harness log=$dir/fuzz-logs/$harness.log
  if [ ! -x "$binary" ]; then echo "no harness $harness" > "$log"; return 1; fi
  collect_seeds "$harness" "$seeds"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  local dirs=("$corpus" "$seeds")
  [ -d "$kept" ] && dirs+=("$kept")
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  local found=("$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*)
  local any=0 file
  for file in "${found[@]}"; do
    [ -f "$file" ] || continue
    any=1
    mkdir -p "$kept"
    cp "$file" "$kept/"
  done
  if [ $rc -ne 0 ] || [ $any -ne 0 ]; then return 1; fi
  return 0
}

mkdir -p "$dir/fuzz-logs"
declare -A pids
failed=()
running=0
for harness in "${selected[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_harness "$harness" &
  pids[$harness]=$!
  running=$((running + 1))
done
for harness in "${selected[@]}"; do
  if ! wait "${pids[$harness]}"; then failed+=("$harness"); fi
done

printf '%-16s %10s %8s  %s\n' harness runs corpus result
for harness in "${selected[@]}"; do
  log=$dir/fuzz-logs/$harness.log
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" 2>/dev/null | awk '{print $2}' | tail -1)
  units=$(find "$dir/fuzz-corpus/$harness" -type f 2>/dev/null | wc -l)
  result=ok
  for f in "${failed[@]}"; do [ "$f" = "$harness" ] && result=FAILED; done
  printf '%-16s %10s %8s  %s\n' "$harness" "${runs:-?}" "$units" "$result"
done
echo "fuzzing took $(( $(date +%s) - started )) s (${seconds} s per harness, ${parallel} at once)"

if [ ${#failed[@]} -gt 0 ]; then
  for harness in "${failed[@]}"; do
    echo "== $harness: $dir/fuzz-logs/$harness.log"
    grep -E 'ERROR|SUMMARY|invariant broken|runtime error|#[0-9]+ 0x' "$dir/fuzz-logs/$harness.log" | head -30 || true
    echo "   inputs kept in $root/tests/fuzz/regressions/$harness/"
  done
  exit 1
fi
