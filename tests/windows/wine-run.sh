#!/usr/bin/env bash
# Runs a Windows program under wine for ctest: quiet, without the Mono and
# Gecko installers, in a prefix of its own (WINEPREFIX, else XWD_WINEPREFIX,
# else ~/.wine-xwdfilter) that the first caller creates while the others
# wait.
set -euo pipefail
prefix=${WINEPREFIX:-${XWD_WINEPREFIX:-$HOME/.wine-xwdfilter}}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export DISPLAY=
if [ ! -f "$prefix/.xwd-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.xwd-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
      touch "$prefix/.xwd-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
