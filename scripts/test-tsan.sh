#!/usr/bin/env bash
# Builds the thread, queue, actor and logging tests with ThreadSanitizer and
# runs them once. Death tests are left out: they fork, which the sanitizer
# does not follow into new threads.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TSAN=ON -DKELVO_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target runtime_thread_tests runtime_logging_tests runtime_child_tests
# Kernels with wide mmap randomisation break the sanitizer's memory layout;
# run without address-space randomisation where setarch allows it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${norandom[@]}" ctest --test-dir "$dir" -L runtime-threads -E 'DeathTest' --output-on-failure -j "$jobs" --timeout 300
