#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build installed as a host developer gets it: the DLLs,
# xwdtool.exe, the import libraries, the headers, the CMake package and the
# pkg-config file. The example host is built against that tree with
# find_package and with a plain compiler line from pkg-config, a host that
# links XWDFILTER.DLL's import library with find_package; all run under wine
# with only the installed bin/ on the DLL search path, and must give what
# the installed xwdtool.exe gives for every sample.
# Usage: windows-sdk-test.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE CC RUNNER
set -euo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE CC RUNNER" >&2
  exit 2
fi
build=$(realpath "$1")
src=$(realpath "$2")
work=$(realpath -m "$3")
toolchain=$(realpath "$4")
cc=$5
runner=$(realpath "$6")
for tool in cmake pkg-config "$cc"; do
  command -v "$tool" >/dev/null || {
    echo "windows-sdk-test: $tool not found (bash tests/install-deps.sh)" >&2
    exit 1
  }
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for file in bin/xwdfilter.dll bin/imgcore.dll bin/xwdtool.exe lib/libimgcore.dll.a \
  lib/libxwdfilter.dll.a include/xwdfilter/xwdhost.h include/xwdfilter/xwdfilter.h \
  include/xwdfilter/imgcore.h include/xwdfilter/imgcore_host.h include/xwdfilter/xwdfilter_version.h \
  lib/cmake/xwdfilter/xwdfilterConfig.cmake lib/pkgconfig/xwdfilter.pc; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done

strict="-Wall -Wextra -Wpedantic -Wconversion -Werror"
for project in examples tests/sdk/consumer; do
  out=$work/$(basename "$project")
  cmake -S "$src/$project" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -Dxwdfilter_DIR="$prefix/lib/cmake/xwdfilter" \
    -DCMAKE_C_FLAGS="$strict" >"$out.log" && cmake --build "$out" >>"$out.log" ||
    fail "$project does not build against the installed tree ($out.log)"
done
# Without a module path the example loads xwdfilter.dll by name, from the
# DLL search path.
mkdir -p "$work/pc"
# shellcheck disable=SC2046,SC2086
PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$cc" -std=c99 $strict -o "$work/pc/xwd_example.exe" \
  "$src/examples/xwd_example.c" $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs xwdfilter) ||
  fail "the example does not build from pkg-config's flags"

# The installed bin/ alone is where Windows finds IMGCORE.DLL and, by name,
# XWDFILTER.DLL (the programs sit elsewhere).
export WINEPATH="Z:${prefix//\//\\}\\bin"
run() { "$runner" "$@" | tr -d '\r'; }
cd "$work"
count=0
for sample in "$src"/samples/*.xwd; do
  name=$(basename "$sample" .xwd)
  count=$((count + 1))
  if ! run "$prefix/bin/xwdtool.exe" -q convert --depth 24 "$sample" "ref-$name.xwd"; then
    fail "$name: the installed xwdtool.exe cannot convert it"
    continue
  fi
  run "$work/consumer/direct_link.exe" "$sample" >"direct-$name.txt" ||
    fail "$name: direct_link.exe failed"
  for host in examples pc; do
    if ! run "$work/$host/xwd_example.exe" "$sample" "$host-$name.xwd" >"$host-$name.txt"; then
      fail "$name: the $host build of the example failed"
    elif ! cmp -s "$host-$name.xwd" "ref-$name.xwd"; then
      fail "$name: the $host build's XWD differs from xwdtool.exe's"
    elif ! cmp -s "$host-$name.txt" "direct-$name.txt"; then
      fail "$name: the example and direct_link.exe describe it differently"
    fi
  done
done
[ "$count" -gt 0 ] || fail "no samples in $src/samples"
echo "ok: $count samples"

if [ "$failures" -ne 0 ]; then
  echo "windows-sdk-test: $failures problem(s)" >&2
  exit 1
fi
echo "windows-sdk-test: the installed Windows tree works"
