#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test suite: unit, end-to-end and interoperability
# tests; the same under AddressSanitizer and UndefinedBehaviorSanitizer; the
# concurrency tests under ThreadSanitizer; the 32-bit build; the Windows DLLs
# under wine; a bounded run of each fuzz target; and the packages (the .deb
# is installed on this machine and removed again, so it runs as root).
# A suite whose tools are missing fails; nothing is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(cmake g++ clang++-14 i686-w64-mingw32-g++ wine Xvfb xwd xsetroot xwdtopnm pnmtoxwd /usr/bin/convert /usr/bin/display ffmpeg)
# The package suite's tools.
need+=(pkg-config dpkg-shlibdeps file lintian man)
need+=(git clang-format pngcheck)
missing=0
for tool in "${need[@]}"; do command -v "$tool" >/dev/null || missing=1; done
for header in png.h gtest/gtest.h libdeflate.h zlib.h benchmark/benchmark.h; do
  [ -e "/usr/include/$header" ] || missing=1
done
[ -d /usr/lib/gcc/x86_64-linux-gnu/12/32 ] || missing=1
if [ "$missing" -eq 1 ]; then
  echo "run-all: installing missing build and test packages" >&2
  bash tests/install-deps.sh
fi

# Formatting first: a source file clang-format would change fails the run.
echo "=== suite: format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

suites=(dev asan tsan m32 mingw)
for suite in "${suites[@]}"; do
  echo "=== suite: $suite"
  cmake --workflow --preset "$suite"
done
echo "=== suite: fuzz"
bash fuzz/run.sh
# The .deb installed on this machine and removed again, and the Windows .zip.
echo "=== suite: package"
bash tests/sdk/package-test.sh
echo "=== every suite passed: format ${suites[*]} fuzz package"
