#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR):
# quiet, without display, Mono or Gecko, in a prefix of its own. The prefix
# is WINEPREFIX if set, else XWD_WINEPREFIX, else one per user under TMPDIR.
# Creating a prefix takes seconds to minutes, so the first caller creates it
# under a lock while the others wait; a program never meets a half-made one.
# With no program, it only makes sure the prefix is ready.
# Usage: wine-run.sh [PROGRAM.EXE [ARGUMENTS...]]
set -euo pipefail

for tool in wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine-run: $tool not found; install Debian's wine and wine32" \
      "(after dpkg --add-architecture i386)" >&2
    exit 1
  fi
done

prefix=${WINEPREFIX:-${XWD_WINEPREFIX:-${TMPDIR:-/tmp}/xwdfilter-wine-$(id -u)}}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export DISPLAY=
# The prefix is made again when wine has changed since (wine would update it
# on the first run otherwise, in the middle of a test).
ready=$prefix/.xwd-ready
version=$(wine --version)

if [ "$(cat "$ready" 2>/dev/null)" != "$version" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ "$(cat "$ready" 2>/dev/null)" != "$version" ]; then
      if ! wineboot --init >"$prefix.boot.log" 2>&1 || ! wineserver --wait ||
        [ ! -f "$prefix/system.reg" ]; then
        echo "wine-run: could not create the wine prefix $prefix:" >&2
        cat "$prefix.boot.log" >&2
        exit 1
      fi
      echo "$version" >"$ready"
    fi
  ) 9>"$prefix.lock"
fi

if [ $# -eq 0 ]; then
  exit 0
fi

# Now and then wine itself dies of SIGSEGV as a test program exits, once
# GoogleTest has printed its summary of every test passed (rarely, and only
# with many runs at once). A GoogleTest run (ctest names its test with
# --gtest_filter) that ends so, and only so, is run again, three runs at
# most; every other ending, a fault of the program's own included, is
# reported at once, as it came. Other programs run as they are, their
# output streamed.
gtest_run=false
for arg in "$@"; do
  case $arg in --gtest_filter=*) gtest_run=true ;; esac
done
if [ "$gtest_run" = false ]; then
  exec wine "$@"
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# The summary is the last line GoogleTest prints (its lines end in CR LF),
# after any failure's.
crashed_after_passing() {
  [ "$1" -eq $((128 + $(kill -l SEGV))) ] &&
    grep -av '^[[:space:]]*$' "$out" | tail -n 1 | grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.'
}

runs=3
for run in $(seq "$runs"); do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  if [ "$run" -lt "$runs" ] && crashed_after_passing "$status"; then
    echo "wine-run: wine died of SIGSEGV after every test passed; run $((run + 1)) of $runs" >&2
    continue
  fi
  if [ "$status" -gt 128 ]; then
    # Ended by the signal that ended wine, so ctest reports it as such.
    rm -f "$out" "$err"
    trap - EXIT
    kill -s "$(kill -l "$((status - 128))")" "$$"
  fi
  exit "$status"
done
