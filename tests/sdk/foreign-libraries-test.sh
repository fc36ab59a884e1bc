#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xwdtool started from a folder that holds files named like the libraries
# it loads must still load its own: nothing is looked for in the current
# folder.
#   foreign-libraries-test.sh XWDTOOL WORK
set -euo pipefail
xwdtool=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
needed=$(readelf -d "$xwdtool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || { echo "no libraries listed in $xwdtool" >&2; exit 1; }
for library in $needed; do
  echo "not a library" >"$work/$library"
done
cd "$work"
if ! "$xwdtool" --version >version.txt 2>error.txt; then
  echo "xwdtool run in a folder of foreign libraries failed:" >&2
  cat error.txt >&2
  exit 1
fi
grep -q '^xwdtool' version.txt
