#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz preset and runs each libFuzzer target for a bounded time
# from the seed corpus. Fails on any finding; the crashing input is left in
# build/fuzz/findings/TARGET/ for copying into fuzz/regressions/TARGET/,
# which the ordinary test run replays.
#   XWD_FUZZ_SECONDS  seconds per target (default 90: about 3 minutes in all)
#   XWD_FUZZ_JOBS     parallel fuzzing jobs per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${XWD_FUZZ_SECONDS:-90}"
jobs="${XWD_FUZZ_JOBS:-1}"
targets=(load save image)

cmake --workflow --preset fuzz

work=build/fuzz/work
findings=build/fuzz/findings
status=0
for target in "${targets[@]}"; do
  # An input is at most 4 KiB, so a block above 64 MiB is one the file does
  # not justify. The image target's valid PNG inputs may inflate 1032-fold
  # and an interlaced one is held whole, as RGBA: up to 256 MiB there, and
  # longer runs for pictures of millions of pixels.
  # libFuzzer adds what it finds to the first corpus directory: a scratch
  # copy, so the seed corpus in the repository stays as it is.
  malloc_mb=64 timeout=10
  if [ "$target" = image ]; then malloc_mb=256 timeout=30; fi
  mkdir -p "$work/$target" "$findings/$target"
  log="$work/$target.log"
  echo "=== fuzz: $target for ${seconds}s (log $log)"
  set +e
  build/fuzz/bin/xwd_fuzz_"$target" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" \
    -timeout="$timeout" \
    -print_final_stats=1 -artifact_prefix="$findings/$target/" \
    $([ "$jobs" -gt 1 ] && echo "-fork=$jobs") \
    "$work/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  if [ "$rc" -ne 0 ] || ls "$findings/$target"/* >/dev/null 2>&1; then
    echo "fuzz: $target found a fault (exit $rc); inputs:" >&2
    ls -l "$findings/$target" >&2 || true
    grep -E -A 20 'ERROR: |xwdfuzz: |runtime error' "$log" | head -n 40 >&2 || true
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "fuzz: copy each input above into fuzz/regressions/<target>/ once it is fixed" >&2
  exit 1
fi
echo "=== fuzz: no findings in ${targets[*]}"
