#!/usr/bin/env bash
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
exec wine "$@"
