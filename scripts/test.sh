#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then builds the tests that run worker threads under ThreadSanitizer
# and runs them. CI runs this. SNAPMEND_SANITIZERS=0: a plain debug build and suite instead, for a
# quicker run that checks less.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"
section() { printf '\n== %s (%s)\n' "$1" "$(date -u +%T)"; }

if [ "${SNAPMEND_SANITIZERS:-1}" = 0 ]; then
  section "debug build and suite"
  cmake --preset debug
  cmake --build --preset debug
  ctest --preset debug --parallel "$jobs"
  exit 0
fi

# The sanitizer build is the debug build with the checks compiled in: the same warnings fail it,
# and every test runs in it, so a plain debug suite on top would only repeat it.
section "AddressSanitizer + UndefinedBehaviorSanitizer: build and suite"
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
section "done"
