#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages: `cmake --workflow --preset package` makes Debian's three
# (libxwdfilter0: the module and imgcore; libxwdfilter-dev: the SDK;
# xwdtool: the program and its manual page), which lintian must pass
# without an error or a warning; they are installed on this machine,
# xwdtool, its manual page and the example host are used from the system's
# paths, and they are purged again. `--preset package-mingw` makes the
# Windows .zip, whose xwdtool.exe runs under wine from the unpacked tree.
# Needs root (CI runs as root on a throwaway machine).
# Usage: package-test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: installs packages, so it runs as root" >&2
  exit 1
fi
for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps lintian man pkg-config python3 cc; do
  command -v "$tool" >/dev/null || {
    echo "package-test: $tool not found (bash tests/install-deps.sh)" >&2
    exit 1
  }
done

packages=(libxwdfilter0 libxwdfilter-dev xwdtool)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
installed=0
purge() { dpkg --purge "${packages[@]}" xwdfilter >/dev/null 2>&1 || true; }
cleanup() {
  if [ "$installed" -eq 1 ]; then purge; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- the .debs"
rm -f build/package/*.deb
cmake --workflow --preset package >"$work/deb.log" || {
  cat "$work/deb.log" >&2
  exit 1
}
debs=()
for package in "${packages[@]}"; do
  found=(build/package/"${package}"_*.deb)
  [ "${#found[@]}" -eq 1 ] && [ -f "${found[0]}" ] || {
    echo "package-test: expected one ${package}_*.deb in build/package, found: ${found[*]}" >&2
    exit 1
  }
  debs+=("${found[0]}")
done
# These packages are not uploaded to Debian, so there is no bug asking for
# them (an ITP) for their first changelog entry to close.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" \
  >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian finds errors or warnings"
}
version=$(dpkg-deb -f "${debs[0]}" Version)
upstream=${version%-*}
soversion=${upstream%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch
# What each package holds, by its contents.
holds() {
  local deb=$1
  shift
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
  for file in "$@"; do grep -qx "$file" "$work/contents" || fail "$(basename "$deb") holds no $file"; done
}
holds "${debs[0]}" "$libdir/libimgcore.so.$soversion" "$libdir/libimgcore.so.$upstream" \
  "$libdir/libxwdfilter.so.$soversion" "$libdir/libxwdfilter.so.$upstream" \
  usr/share/doc/libxwdfilter0/copyright usr/share/doc/libxwdfilter0/changelog.Debian.gz \
  usr/share/doc/libxwdfilter0/NOTICE
holds "${debs[1]}" usr/include/xwdfilter/xwdhost.h usr/include/xwdfilter/xwdfilter.h \
  usr/include/xwdfilter/imgcore.h usr/include/xwdfilter/imgcore_host.h \
  usr/include/xwdfilter/xwdfilter_version.h "$libdir/libimgcore.so" "$libdir/libxwdfilter.so" \
  "$libdir/cmake/xwdfilter/xwdfilterConfig.cmake" "$libdir/pkgconfig/xwdfilter.pc" \
  usr/share/doc/libxwdfilter-dev/host-guide.md usr/share/doc/libxwdfilter-dev/changelog.gz \
  usr/share/doc/libxwdfilter-dev/examples/xwd_example.c usr/share/doc/libxwdfilter-dev/copyright
holds "${debs[2]}" usr/bin/xwdtool usr/share/man/man1/xwdtool.1.gz \
  usr/share/doc/xwdtool/copyright usr/share/doc/xwdtool/NOTICE
dpkg-deb -f "${debs[2]}" Depends | grep -q libpng || fail "xwdtool names no libpng dependency"
dpkg-deb -f "${debs[2]}" Depends | grep -q "libxwdfilter0 (= $version)" ||
  fail "xwdtool does not depend on its own libxwdfilter0"
dpkg-deb -f "${debs[1]}" Depends | grep -q "libxwdfilter0 (= $version)" ||
  fail "libxwdfilter-dev does not depend on its own libxwdfilter0"
for deb in "${debs[@]}"; do
  if dpkg-deb -c "$deb" | awk '{print $6}' | grep -q '^\./usr/share/doc/xwdfilter/README'; then
    fail "$(basename "$deb") still installs the repository's README"
  fi
done

purge
dpkg -i "${debs[@]}" >"$work/dpkg.log"
installed=1

echo "--- the installed package"
[ "$(command -v xwdtool)" = /usr/bin/xwdtool ] || fail "xwdtool on PATH is $(command -v xwdtool || echo none)"
xwdtool --help | grep -q "xwdtool convert" || fail "xwdtool --help does not work from PATH"
[ "$(man -w xwdtool)" = /usr/share/man/man1/xwdtool.1.gz ] || fail "man does not find xwdtool(1)"
MANWIDTH=80 man xwdtool 2>/dev/null | grep -q "describe and convert X Window Dump" ||
  fail "man xwdtool does not show the manual page"
# ld.so's cache read whole first: grep -q would end the pipe early, and
# ldconfig's death by SIGPIPE fail the line under pipefail.
ldconfig -p >"$work/ldcache"
grep -q "libxwdfilter.so.$soversion " "$work/ldcache" || fail "ld.so does not know libxwdfilter.so.$soversion"
[ "$(pkg-config --modversion xwdfilter)" = "$upstream" ] || fail "pkg-config does not find xwdfilter $upstream"
cd "$work"
# Loads the module by name from the system's library path.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o by-name "$src/examples/xwd_example.c" \
  $(pkg-config --cflags --libs xwdfilter) || fail "the example does not build from the system"
cmake -S "$src/examples" -B example >example.log && cmake --build example >>example.log ||
  fail "examples/ does not build with find_package from the system"
count=0
for sample in "$src"/samples/*.xwd; do
  name=$(basename "$sample" .xwd)
  count=$((count + 1))
  if ! xwdtool -q convert --depth 24 "$sample" "ref-$name.xwd" ||
    ! xwdtool -q convert "$sample" "ref-$name.ppm" ||
    ! xwdtool -q convert "$sample" "ref-$name.png"; then
    fail "$name: the installed xwdtool cannot convert it"
    continue
  fi
  for host in ./by-name example/xwd_example; do
    "$host" "$sample" "out-$name.xwd" >/dev/null && cmp -s "out-$name.xwd" "ref-$name.xwd" ||
      fail "$name: $host does not give xwdtool's XWD"
  done
done
[ "$count" -gt 0 ] || fail "no samples in $src/samples"
cd "$src"
dpkg --purge "${packages[@]}" >/dev/null
installed=0
[ ! -e /usr/bin/xwdtool ] || fail "xwdtool is still there after dpkg --purge"
ldconfig -p >"$work/ldcache"
if grep -q "libxwdfilter.so" "$work/ldcache"; then fail "ld.so still knows libxwdfilter after dpkg --purge"; fi

echo "--- the Windows .zip"
rm -f build/package-mingw/xwdfilter-*.zip
cmake --workflow --preset package-mingw >"$work/zip.log" || {
  cat "$work/zip.log" >&2
  exit 1
}
zips=(build/package-mingw/xwdfilter-*.zip)
[ "${#zips[@]}" -eq 1 ] && [ -f "${zips[0]}" ] || {
  echo "package-test: expected one .zip in build/package-mingw, found: ${zips[*]}" >&2
  exit 1
}
python3 -m zipfile -e "${zips[0]}" "$work/zip"
tree=$(find "$work/zip" -mindepth 1 -maxdepth 1 -type d)
for file in bin/xwdfilter.dll bin/imgcore.dll bin/xwdtool.exe lib/libxwdfilter.dll.a \
  lib/libimgcore.dll.a include/xwdfilter/xwdfilter.h include/xwdfilter/imgcore_host.h \
  lib/cmake/xwdfilter/xwdfilterConfig.cmake lib/pkgconfig/xwdfilter.pc \
  share/doc/xwdfilter/host-guide.md LICENSE NOTICE; do
  [ -f "$tree/$file" ] || fail "the .zip holds no $file"
done
wine_run=$src/tests/windows/wine-run.sh
"$wine_run" "$tree/bin/xwdtool.exe" --help | grep -q "xwdtool convert" ||
  fail "xwdtool.exe --help does not work from the unpacked .zip"
# netpbm's reading of a PNG as PPM, whatever kind of PNG each build chose.
png_pixels() { pngtopam "$1" | pamtopnm | ppmtoppm; }
for sample in "$src"/samples/*.xwd; do
  name=$(basename "$sample" .xwd)
  "$wine_run" "$tree/bin/xwdtool.exe" -q convert "$sample" "$work/win-$name.ppm" &&
    cmp -s "$work/win-$name.ppm" "$work/ref-$name.ppm" ||
    fail "$name: xwdtool.exe from the .zip does not give the Linux package's picture"
  # PNG through the system's codec: the Linux package's pixels, there and back.
  if "$wine_run" "$tree/bin/xwdtool.exe" -q convert "$sample" "$work/win-$name.png" &&
    "$wine_run" "$tree/bin/xwdtool.exe" -q convert "$work/win-$name.png" "$work/win-$name.xwd" &&
    "$wine_run" "$tree/bin/xwdtool.exe" -q convert "$work/win-$name.xwd" "$work/back-$name.ppm"; then
    cmp -s <(png_pixels "$work/win-$name.png") <(png_pixels "$work/ref-$name.png") ||
      fail "$name: xwdtool.exe's PNG does not hold the Linux package's pixels"
    cmp -s "$work/back-$name.ppm" "$work/ref-$name.ppm" ||
      fail "$name: xwdtool.exe's PNG does not come back as the Linux package's picture"
  else
    fail "$name: xwdtool.exe from the .zip cannot convert it to PNG and back"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures problem(s)" >&2
  exit 1
fi
echo "package-test: the .debs and the .zip work ($count samples)"
