#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine-run.sh runs a GoogleTest program again only when wine died of
# SIGSEGV after the program's summary of every test passed, and reports
# every other ending at once. wine is played by a script that ends each run
# as told, printing what a test program under wine prints.
# Usage: wine-run-test.sh WINE_RUN WORK_DIR
set -uo pipefail
wine_run=$1 work=$2

rm -rf "$work"
mkdir -p "$work/bin" "$work/prefix"
cd "$work" || exit 1
echo wine-played >prefix/.xwd-ready
for tool in wineboot wineserver; do
  printf '#!/bin/sh\nexit 0\n' >"bin/$tool"
done
# Run k ends as word k of PLAN says.
cat >bin/wine <<'PLAYED'
#!/usr/bin/env bash
if [ "$1" = --version ]; then
  echo wine-played
  exit 0
fi
echo run >>runs.txt
read -r -a plan <<<"$PLAN"
ending=${plan[$(($(wc -l <runs.txt) - 1))]}
line() { printf '%s\r\n' "$@"; }
line '[==========] Running 1 test from 1 test suite.' '[ RUN      ] Probe.Runs'
case $ending in
  segv-in-test) kill -s SEGV $$ ;;
esac
case $ending in
  fail | segv-after-fail)
    line '[  FAILED  ] Probe.Runs (0 ms)' '[==========] 1 test from 1 test suite ran. (0 ms total)' \
      '[  PASSED  ] 0 tests.' '[  FAILED  ] 1 test, listed below:' '[  FAILED  ] Probe.Runs' '' \
      ' 1 FAILED TEST'
    ;;
  *)
    line '[       OK ] Probe.Runs (0 ms)' '[==========] 1 test from 1 test suite ran. (0 ms total)' \
      '[  PASSED  ] 1 test.'
    ;;
esac
case $ending in
  pass) exit 0 ;;
  fail) exit 1 ;;
  segv-after-pass | segv-after-fail) kill -s SEGV $$ ;;
  page-fault-after-pass)
    echo 'wine: Unhandled page fault on read access to 00000000 at address 004015D8' \
      '(thread 0024), starting debugger...' >&2
    exit 5
    ;;
esac
echo "wine played: no ending $ending" >&2
exit 99
PLAYED
chmod +x bin/*

problems=0
segv=$((128 + $(kill -l SEGV)))

# expect NAME PLAN STATUS RUNS [ARGUMENT...]: wine-run.sh with ARGUMENTs,
# its runs ending as PLAN says, ends with STATUS after RUNS runs.
expect() {
  local name=$1 plan=$2 status=$3 runs=$4
  shift 4
  rm -f runs.txt
  (
    ulimit -c 0
    PATH="$work/bin:$PATH" WINEPREFIX="$work/prefix" PLAN=$plan "$wine_run" probe.exe "$@"
  ) >"$name.log" 2>&1
  local got=$? ran=0
  [ -f runs.txt ] && ran=$(wc -l <runs.txt)
  if [ "$got" -eq "$status" ] && [ "$ran" -eq "$runs" ]; then
    echo "ok: $name: exit $got after $ran run(s)"
  else
    echo "FAIL: $name: exit $got after $ran run(s), expected exit $status after $runs" >&2
    sed 's/^/  | /' "$name.log" >&2
    problems=$((problems + 1))
  fi
}

filter=--gtest_filter=Probe.Runs
expect passes "pass" 0 1 "$filter"
expect fails "fail" 1 1 "$filter"
expect crash_after_passing_once "segv-after-pass pass" 0 2 "$filter"
expect crash_after_passing_twice "segv-after-pass segv-after-pass pass" 0 3 "$filter"
expect crash_after_passing_every_run "segv-after-pass segv-after-pass segv-after-pass" \
  "$segv" 3 "$filter"
expect crash_after_passing_then_failure "segv-after-pass fail" 1 2 "$filter"
expect crash_after_a_failure "segv-after-fail pass" "$segv" 1 "$filter"
expect crash_in_a_test "segv-in-test pass" "$segv" 1 "$filter"
expect program_fault_after_passing "page-fault-after-pass pass" 5 1 "$filter"
# Not a test of ctest's: its output streamed, never run again.
expect crash_after_passing_unfiltered "segv-after-pass pass" "$segv" 1

if [ "$problems" -ne 0 ]; then
  echo "wine-run-test: $problems problem(s)" >&2
  exit 1
fi
