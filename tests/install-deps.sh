#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every package the build and the test suites need (Debian 12).
set -euo pipefail
packages=(
  cmake g++ make libgtest-dev libgmock-dev libpng-dev pkg-config
  libdeflate-dev zlib1g-dev    # the PNG writer's strips, and joining their checksums
  g++-multilib                 # the 32-bit build
  clang-14 libclang-rt-14-dev  # libFuzzer and sanitizer runtimes
  clang-format git             # the formatting check
  libbenchmark-dev
  python3
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32  # the Windows DLL, run under wine
  xvfb x11-apps x11-xserver-utils imagemagick netpbm ffmpeg  # interoperability with real dumps and peers
  pngcheck                     # every PNG written is checked
  time hyperfine                                          # whole-process benchmarks
  dpkg-dev file                                           # cpack's .deb (dpkg-shlibdeps)
  lintian man-db groff-base                               # the packages checked, the manual page shown
)
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root, or install: ${packages[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends "${packages[@]}"
