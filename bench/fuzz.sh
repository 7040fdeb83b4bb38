#!/usr/bin/env bash
# Fuzzing: runs every libFuzzer target for SECONDS (default 600) in turn, each on its seeds
# (fuzz/corpus/TARGET) and kept findings (fuzz/regressions/TARGET), and prints the executions and
# the findings (crashes, hangs, sanitizer reports, anything written outside the destination) of
# each. The corpus each run grows stays in build/fuzz/work/TARGET for the next run; findings go
# to build/fuzz/findings/TARGET. A finding, once fixed, is kept under fuzz/regressions/TARGET,
# where ctest replays it in every build.
#
# Usage: bench/fuzz.sh [SECONDS] [TARGET...]   (default: 600, every target)
# Needs: clang-14 and libclang-rt-14-dev (the "fuzz" preset). Runs under nice; one target at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(partitions volume_params basic deep log signatures)
command -v clang++-14 >/dev/null || { echo "needs clang-14 and libclang-rt-14-dev" >&2; exit 2; }

cmake --preset fuzz >/dev/null
nice -n 19 cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}" >/dev/null

status=0
printf '%-14s %8s %12s %10s %9s\n' target seconds executions exec/s findings
for t in "${targets[@]}"; do
  work="build/fuzz/work/$t"
  findings="build/fuzz/findings/$t"
  log="build/fuzz/findings/$t.log"
  mkdir -p "$work" "$findings" fuzz/regressions/"$t"
  # The card images are at most 34 MiB of mostly zeros; an input that keeps one busy for 30 s hangs.
  nice -n 19 "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=131072 -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$t" "fuzz/regressions/$t" >"$log" 2>&1 || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  printf '%-14s %8s %12s %10s %9s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
[ $status -eq 0 ] || echo "findings are in build/fuzz/findings/ (the logs beside them say what happened)"
exit $status
