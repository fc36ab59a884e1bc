#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Round trips through the Windows xwdtool.exe and XWDFILTER.DLL under wine:
# netpbm pictures to XWD (version 7 and 6, paletted and direct colour) and
# back must give the same pixels; every sample XWD must survive
# XWD -> PPM -> XWD -> PPM unchanged, and XWD -> PNG -> XWD through the
# system's PNG codec with netpbm reading the same pixels; PNG files of
# every kind read as netpbm reads them; a batch takes backslash paths and a
# wildcard; standard input and output are pipes.
# Usage: xwdtool-round-trip.sh RUNNER XWDTOOL.EXE SAMPLES_DIR WORK_DIR
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 RUNNER XWDTOOL.EXE SAMPLES_DIR WORK_DIR" >&2
  exit 2
fi
runner=$(realpath "$1")
xwdtool=$(realpath "$2")
samples=$(realpath "$3")
work=$(realpath -m "$4")
for program in pngtopam pamtopnm ppmtoppm pamdepth pnmtopng pamtopng; do
  command -v "$program" >/dev/null || {
    echo "xwdtool-round-trip: netpbm's $program is missing (tests/install-deps.sh)" >&2
    exit 1
  }
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

tool() {
  "$runner" "$xwdtool" -q "$@"
}

# Pictures with odd widths: few colours (a paletted XWD), many colours
# (direct colour), grey, and the same RGB pixels as PAM.
python3 - <<'EOF'
def ppm(name, w, h, pixel):
    data = bytearray()
    for y in range(h):
        for x in range(w):
            data += bytes(pixel(x, y))
    open(name, "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
    return data

few = lambda x, y: ((x * 40) % 256, (y * 90) % 256, ((x + y) * 17) % 256)
ppm("few.ppm", 37, 5, few)
ppm("many.ppm", 41, 30, lambda x, y: ((x * 6) % 256, (y * 8) % 256, (x * y) % 256))
ppm("bits.ppm", 10, 3, lambda x, y: (255, 255, 255) if (x + y) % 3 else (0, 0, 0))
grey = bytearray((x * 23 + y * 7) % 256 for y in range(4) for x in range(7))
open("grey.pgm", "wb").write(b"P5\n7 4\n255\n" + grey)
pam = bytearray()
for y in range(5):
    for x in range(37):
        pam += bytes(few(x, y))
open("few.pam", "wb").write(b"P7\nWIDTH 37\nHEIGHT 5\nDEPTH 3\nMAXVAL 255\n"
                           b"TUPLTYPE RGB\nENDHDR\n" + pam)
EOF

# round_trip LABEL INPUT BACK EXPECTED [xwdtool options...]: INPUT -> XWD
# with the options -> BACK, which must equal EXPECTED byte for byte.
round_trip() {
  local label=$1 input=$2 back=$3 expected=$4
  shift 4
  if ! tool convert "$@" "$input" "$label.xwd"; then
    fail "$label: $input -> XWD failed"
    return
  fi
  if ! tool convert "$label.xwd" "$label.$back"; then
    fail "$label: XWD -> $back failed"
    return
  fi
  if ! cmp -s "$label.$back" "$expected"; then
    fail "$label: $input -> XWD -> $back differs from $expected"
    return
  fi
  echo "ok: $label ($(tool info "$label.xwd" | sed 's/^[^:]*: //'))"
}

round_trip few7 few.ppm ppm few.ppm
round_trip few6 few.ppm ppm few.ppm --xwd-version 6
round_trip many7 many.ppm ppm many.ppm
round_trip many7_32 many.ppm ppm many.ppm --depth 32
round_trip bits7 bits.ppm ppm bits.ppm --depth 1
round_trip bits6 bits.ppm ppm bits.ppm --xwd-version 6 --depth 1
round_trip grey7 grey.pgm pgm grey.pgm
round_trip grey6 grey.pgm pgm grey.pgm --xwd-version 6
round_trip pam7 few.pam ppm few.ppm

# The header says what was asked for.
for want in "few6.xwd:XWD10" "many7_32.xwd:32 bits per pixel" "bits7.xwd:1 bit per pixel"; do
  file=${want%%:*}
  if ! tool info "$file" | grep -q "${want#*:}"; then
    fail "$file: info does not say ${want#*:}: $(tool info "$file" || true)"
  fi
done

# Every sample: XWD -> PPM -> XWD -> PPM gives the first PPM again.
count=0
for sample in "$samples"/*.xwd; do
  [ -e "$sample" ] || continue
  name=$(basename "$sample" .xwd)
  cp "$sample" "$name.xwd"
  if tool convert "$name.xwd" "$name.a.ppm" && tool convert "$name.a.ppm" "$name.b.xwd" &&
    tool convert "$name.b.xwd" "$name.c.ppm" && cmp -s "$name.a.ppm" "$name.c.ppm"; then
    count=$((count + 1))
  else
    fail "sample $name does not survive XWD -> PPM -> XWD -> PPM"
  fi
done
[ "$count" -gt 0 ] || [ "$failures" -gt 0 ] || fail "no sample XWD files in $samples"
echo "ok: $count samples survive XWD -> PPM -> XWD -> PPM"

# netpbm's reading of a PNG as PPM: transparency over white, 16-bit
# samples to 8 by rounding.
png_pixels() { pngtopam -mix -background=white "$1" | pamdepth 255 | pamtopnm | ppmtoppm; }

# PNG through the system's codec: what netpbm reads of it is the picture,
# and it comes back as the same XWD pixels.
if tool convert few.ppm few.png; then
  round_trip png7 few.png ppm few.ppm
  cmp -s <(png_pixels few.png) few.ppm || fail "few.png: netpbm reads other pixels than few.ppm"
else
  fail "few.ppm -> PNG failed"
fi
count=0
for sample in "$samples"/*.xwd; do
  [ -e "$sample" ] || continue
  name=$(basename "$sample" .xwd)
  if tool convert "$name.xwd" "$name.png" && tool convert "$name.png" "$name.d.xwd" &&
    tool convert "$name.d.xwd" "$name.d.ppm" && cmp -s "$name.d.ppm" "$name.a.ppm" &&
    cmp -s <(png_pixels "$name.png") "$name.a.ppm"; then
    count=$((count + 1))
  else
    fail "sample $name does not survive XWD -> PNG -> XWD with the same pixels"
  fi
done
echo "ok: $count samples survive XWD -> PNG -> XWD, and netpbm reads their PNG files alike"

# PNG files of other kinds, made by netpbm, read as netpbm reads them.
python3 - <<'EOF'
import struct
w, h = 13, 7
def pam(name, depth, tupltype, maxval, f):
    data = b"".join(struct.pack(">H" if maxval > 255 else ">B", c)
                    for y in range(h) for x in range(w) for c in f(x, y))
    open(name, "wb").write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                           % (w, h, depth, maxval, tupltype) + data)
pam("rgb16.pam", 3, b"RGB", 65535, lambda x, y: ((x * 4999) % 65536, (y * 9001) % 65536, 7))
pam("grey16.pam", 1, b"GRAYSCALE", 65535, lambda x, y: ((x * 3000 + y * 1111) % 65536,))
pam("rgba.pam", 4, b"RGB_ALPHA", 255, lambda x, y: ((x * 19) % 256, (y * 37) % 256, 100, x * 20))
pam("greya.pam", 2, b"GRAYSCALE_ALPHA", 255, lambda x, y: ((x * 19) % 256, (y * 37) % 256))
EOF
for kind in rgb16 grey16 rgba greya; do
  pamtopng "$kind.pam" >"$kind.png"
done
pnmtopng -transparent '#000000' bits.ppm >trns.png
pnmtopng -interlace many.ppm >interlaced.png
for kind in rgb16 grey16 rgba greya trns interlaced; do
  if ! tool convert "$kind.png" "$kind.w.ppm" || ! cmp -s "$kind.w.ppm" <(png_pixels "$kind.png"); then
    fail "$kind.png: xwdtool.exe does not read what netpbm reads"
  fi
done
echo "ok: PNG files of six kinds read as netpbm reads them"

# A batch as a Windows user types it: backslashes and a wildcard.
mkdir -p batch
cp "$samples"/*.xwd batch/
if tool convert --to ppm -o wout 'batch\*.xwd'; then
  for sample in "$samples"/*.xwd; do
    name=$(basename "$sample" .xwd)
    cmp -s "wout/$name.ppm" "$name.a.ppm" || fail "batch: wout/$name.ppm is not $name's picture"
  done
  [ "$(ls wout | wc -l)" -eq "$(ls batch | wc -l)" ] || fail "batch: wout holds $(ls wout)"
  echo "ok: a batch of batch\\*.xwd into wout"
else
  fail "convert --to ppm -o wout 'batch\\*.xwd' failed"
fi

# Standard input and output.
first=$(ls "$samples"/*.xwd | head -n 1)
name=$(basename "$first" .xwd)
if ! tool convert - - --to png <"$first" >piped.png ||
  ! cmp -s <(png_pixels piped.png) "$name.a.ppm"; then
  fail "convert - - --to png does not give $name's picture"
fi
if ! tool info - <"$first" | grep -q "^standard input: XWD version [67], "; then
  fail "info - does not describe standard input: $(tool info - <"$first" 2>&1 || true)"
fi
echo "ok: standard input and output"

if [ "$failures" -ne 0 ]; then
  echo "xwdtool-round-trip: $failures problem(s)" >&2
  exit 1
fi
