#!/usr/bin/env bash
# Builds and runs every test: a plain build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of every fuzz
# harness, and the thread layer under ThreadSanitizer.
#
#   scripts/test.sh          every stage, in this order: setup plain asan fuzz tsan
#   scripts/test.sh STAGE    that stage alone (the later stages expect setup done)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=(setup plain asan fuzz tsan)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_stage() {
  case "$1" in
    setup)
      scripts/setup.sh ;;
    plain)
      echo "== plain build"
      run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)
      echo "== sanitizer build (address, undefined)"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_BENCH=OFF ;;
    fuzz)
      echo "== fuzzing (libFuzzer, a short fixed time per harness)"
      scripts/fuzz.sh --no-setup ;;
    tsan)
      echo "== thread sanitizer (threads, queues, actor, logging)"
      scripts/test-tsan.sh ;;
    *)
      local IFS='|'
      echo "usage: $0 [${stages[*]}]" >&2
      exit 2 ;;
  esac
}

if [ $# -gt 1 ]; then
  run_stage --usage
elif [ $# -eq 1 ]; then
  run_stage "$1"
else
  for stage in "${stages[@]}"; do run_stage "$stage"; done
fi
