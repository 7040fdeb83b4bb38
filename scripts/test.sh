#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. With SNAPMEND_SANITIZERS=1,
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests
# that run worker threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"
section() { printf '\n== %s (%s)\n' "$1" "$(date -u +%T)"; }

section "debug build and suite"
cmake --preset debug
cmake --build --preset debug
ctest --preset debug --parallel "$jobs"

[ "${SNAPMEND_SANITIZERS:-0}" = 1 ] || exit 0

section "AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --parallel "$jobs"

section "ThreadSanitizer: the threaded tests"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake --preset tsan
cmake --build --preset tsan --target threaded_tests
ctest --preset tsan --parallel "$jobs" -L threaded
