#!/usr/bin/env bash
# Round trips through the Windows xwdtool.exe and XWDFILTER.DLL under wine:
# netpbm pictures to XWD (version 7 and 6, paletted and direct colour) and
# back must give the same pixels, and every sample XWD must survive
# XWD -> PPM -> XWD -> PPM unchanged.
# Usage: xwdtool-round-trip.sh RUNNER XWDTOOL.EXE SAMPLES_DIR WORK_DIR png|no-png
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 RUNNER XWDTOOL.EXE SAMPLES_DIR WORK_DIR png|no-png" >&2
  exit 2
fi
runner=$(realpath "$1")
xwdtool=$(realpath "$2")
samples=$(realpath "$3")
work=$(realpath -m "$4")
png=$5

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
round_trip few6 few.ppm ppm few.ppm --version 6
round_trip many7 many.ppm ppm many.ppm
round_trip many7_32 many.ppm ppm many.ppm --depth 32
round_trip bits7 bits.ppm ppm bits.ppm --depth 1
round_trip bits6 bits.ppm ppm bits.ppm --version 6 --depth 1
round_trip grey7 grey.pgm pgm grey.pgm
round_trip grey6 grey.pgm pgm grey.pgm --version 6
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

# PNG: a round trip where the build has libpng; else a refusal that says
# why and leaves no file behind.
if [ "$png" = png ]; then
  if tool convert few.ppm few.png; then
    round_trip png7 few.png ppm few.ppm
  else
    fail "few.ppm -> PNG failed"
  fi
else
  status=0
  tool convert few.ppm few.png 2>png.err || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "PNG" png.err || [ -e few.png ]; then
    fail "a PNG output was not refused cleanly (status $status: $(cat png.err))"
  else
    echo "ok: PNG refused: $(cat png.err)"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "xwdtool-round-trip: $failures problem(s)" >&2
  exit 1
fi
