#!/usr/bin/env bash
# Runs every fuzz target of a VT_BUILD_FUZZ build for SECONDS each, starting from its seed corpus in
# fuzz/corpus/<target>/ (copied, so the repository's seeds stay small). A crash leaves its input in
# BUILD/fuzz-artifacts/ and fails the run.
#   scripts/run-fuzz.sh [BUILD] [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-30}
list="$BUILD/fuzz-targets.txt"
[ -f "$list" ] || { echo "run-fuzz: $list missing (configure with -DVT_BUILD_FUZZ=ON)" >&2; exit 2; }

mkdir -p "$BUILD/fuzz-artifacts"
passed=0 failed=0
while read -r target; do
  [ -n "$target" ] || continue
  work="$BUILD/fuzz-corpus/$target"
  mkdir -p "$work"
  [ -d "fuzz/corpus/$target" ] && cp -n "fuzz/corpus/$target"/* "$work"/ 2>/dev/null
  log="$BUILD/fuzz-artifacts/$target.log"
  # Leaks are checked by the sanitizer test stage; here only crashes, hangs and broken invariants count.
  if ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$BUILD/fuzz-artifacts/$target-" "$work" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "fuzz $target: passed (${runs:-?} runs in ${SECONDS_EACH} s)"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAILED (log: $log)"
    tail -n 30 "$log"
    failed=$((failed + 1))
  fi
done <"$list"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
