#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed tree as a host developer meets it. A build of its own is
# installed to a temporary prefix, the build folder deleted and the prefix
# moved; then:
#   - the tree holds the headers, libimgcore.so.N and libxwdfilter.so.N
#     (SONAME N), the CMake package and the pkg-config file, and no path of
#     the build or source folder;
#   - RUNPATHs are relative ($ORIGIN), and the installed xwdtool finds its
#     module from its own path; a copied build bin/ works too;
#   - the installed headers compile as C99 (64- and 32-bit) and as C++;
#   - examples/ builds with find_package and with a plain cc line from
#     pkg-config, and the example's output for every sample equals xwdtool's;
#   - a host linking the module target describes the samples alike.
# Usage: sdk-test.sh SOURCE_DIR WORK_DIR SOVERSION CC CXX
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 SOURCE_DIR WORK_DIR SOVERSION CC CXX" >&2
  exit 2
fi
src=$(realpath "$1")
work=$(realpath -m "$2")
soversion=$3
cc=$4
cxx=$5
for tool in cmake pkg-config readelf "$cc" "$cxx"; do
  command -v "$tool" >/dev/null || {
    echo "sdk-test: $tool not found (bash tests/install-deps.sh)" >&2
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
build=$work/build
echo "--- a build of its own, installed"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXWD_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log"
cmake --build "$build" -j 4 >"$work/build.log"
cmake --install "$build" --prefix "$work/first" >"$work/install.log"
cp -r "$build/bin" "$work/copied-bin"
rm -rf "$build"
mv "$work/first" "$work/prefix"
prefix=$work/prefix
unset LD_LIBRARY_PATH

echo "--- the installed tree"
for file in include/xwdfilter/xwdhost.h include/xwdfilter/xwdfilter.h include/xwdfilter/imgcore.h \
  include/xwdfilter/imgcore_host.h include/xwdfilter/xwdfilter_version.h \
  lib/libimgcore.so.$soversion lib/libxwdfilter.so.$soversion \
  lib/cmake/xwdfilter/xwdfilterConfig.cmake lib/cmake/xwdfilter/xwdfilterConfigVersion.cmake \
  lib/pkgconfig/xwdfilter.pc bin/xwdtool share/doc/xwdfilter/host-guide.md \
  share/doc/xwdfilter/examples/xwd_example.c; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for lib in imgcore xwdfilter; do
  name=$(soname "$prefix/lib/lib$lib.so.$soversion")
  [ "$name" = "lib$lib.so.$soversion" ] || fail "lib$lib has the SONAME '$name'"
done
# The library folder first; its own folder (where a build tree keeps the
# libraries) after it; no empty entry, which would be the current folder.
[ "$(runpath "$prefix/bin/xwdtool")" = '$ORIGIN/../lib:$ORIGIN' ] ||
  fail "xwdtool RUNPATH: '$(runpath "$prefix/bin/xwdtool")'"
[ "$(runpath "$prefix/lib/libxwdfilter.so.$soversion")" = '$ORIGIN' ] ||
  fail "module RUNPATH: '$(runpath "$prefix/lib/libxwdfilter.so.$soversion")'"
if grep -rl -e "$build" -e "$src" -e "$work/first" "$prefix"; then
  fail "installed files name the build, source or first install folder (above)"
fi

echo "--- the installed headers as C99, 32-bit C99 and C++"
cat >"$work/header.c" <<'EOF'
#include <stdio.h>
#include <xwdfilter/imgcore_host.h>
#include <xwdfilter/xwdfilter.h>
#include <xwdfilter/xwdfilter_version.h>
int main(void) {
  static InfoRequest r;
  printf("%s %s\n", XWDFILTER_VERSION, XWDFILTER_MODULE_NAME);
  return r.fileHandle == CORE_FILE_INVALID ? 1 : SUCCESS - 1;
}
EOF
for flags in "-std=c99" "-std=c99 -m32" "-std=c11"; do
  # shellcheck disable=SC2086
  "$cc" $flags -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/header.c" \
    -o "$work/header.o" || fail "the headers do not compile with $cc $flags"
done
for std in c++98 c++11 c++20; do
  "$cxx" -x c++ -std=$std -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
    -c "$work/header.c" -o "$work/header.o" || fail "the headers do not compile with $cxx -std=$std"
done

echo "--- the example host with find_package and with pkg-config"
strict="-Wall -Wextra -Wpedantic -Wconversion -Werror"
cmake -S "$src/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$strict" \
  >"$work/example.log" && cmake --build "$work/example" >>"$work/example.log" ||
  fail "examples/ does not build against the installed tree ($work/example.log)"
cmake -S "$src/tests/sdk/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$strict" \
  >"$work/consumer.log" && cmake --build "$work/consumer" >>"$work/consumer.log" ||
  fail "a host linking the module target does not build ($work/consumer.log)"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir -p "$work/pc"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 $strict -o "$work/pc/xwd_example" "$src/examples/xwd_example.c" \
  $(pkg-config --cflags --libs xwdfilter) \
  -DXWDFILTER_MODULE="\"$(pkg-config --variable=module xwdfilter)\"" \
  -Wl,-rpath,"$(pkg-config --variable=libdir xwdfilter)" ||
  fail "the example does not build from pkg-config's flags"
# The version header, the pkg-config file and the installed module agree.
module=$(pkg-config --variable=module xwdfilter)
"$cc" -std=c99 -I"$prefix/include" -o "$work/version" "$work/header.c" || fail "no version program"
said=$("$work/version" || true)
[ "$said" = "$(pkg-config --modversion xwdfilter) $(basename "$module")" ] && [ -f "$module" ] ||
  fail "xwdfilter_version.h says '$said', pkg-config '$(pkg-config --modversion xwdfilter) $module'"

echo "--- every sample through the example hosts and xwdtool"
cd "$work"
count=0
for sample in "$src"/samples/*.xwd; do
  name=$(basename "$sample" .xwd)
  count=$((count + 1))
  if ! "$prefix/bin/xwdtool" -q convert --depth 24 "$sample" "ref-$name.xwd" ||
    ! "$prefix/bin/xwdtool" -q convert "$sample" "ref-$name.ppm"; then
    fail "$name: the installed xwdtool cannot convert it"
    continue
  fi
  "$work/consumer/direct_link" "$sample" >"direct-$name.txt" || fail "$name: direct_link failed"
  for host in example pc; do
    if ! "$work/$host/xwd_example" "$sample" "$host-$name.xwd" >"$host-$name.txt"; then
      fail "$name: the $host build of the example failed"
    elif ! cmp -s "$host-$name.xwd" "ref-$name.xwd"; then
      fail "$name: the $host build's XWD differs from xwdtool's"
    elif ! "$prefix/bin/xwdtool" -q convert "$host-$name.xwd" "$host-$name.ppm" ||
      ! cmp -s "$host-$name.ppm" "ref-$name.ppm"; then
      fail "$name: the $host build's XWD does not hold the picture"
    elif ! cmp -s "$host-$name.txt" "direct-$name.txt"; then
      fail "$name: the example and direct_link describe it differently"
    fi
  done
  if ! "$work/copied-bin/xwdtool" -q convert "$sample" "copied-$name.ppm" ||
    ! cmp -s "copied-$name.ppm" "ref-$name.ppm"; then
    fail "$name: xwdtool of a copied build bin/ fails"
  fi
done
[ "$count" -gt 0 ] || fail "no samples in $src/samples"
echo "ok: $count samples"

if [ "$failures" -ne 0 ]; then
  echo "sdk-test: $failures problem(s)" >&2
  exit 1
fi
echo "sdk-test: the installed tree works"
