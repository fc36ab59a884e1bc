#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times xwdtool against its peers (netpbm, ImageMagick, ffmpeg) on large
# generated files of every kind: XWD to PPM, XWD to PNG (with the sizes
# written), PNG to XWD and PPM to XWD, on one processor (taskset) and on
# all; then peak memory, batches of small files and describing them.
# Inputs live on a tmpfs, so the page cache holds them and no disk is
# timed. For PPM every tool writes to /dev/null (xwdtool through out.ppm,
# a link to it; its time for a real file on the tmpfs is shown beside);
# for PNG and XWD every tool writes a file on the tmpfs. Every output of
# xwdtool that is timed is first checked against the picture by another
# program.
#
#   bench/compare.sh [--size N] [--big N] [--reps R] [--files N] [--build DIR]
#
#   --size N   side of the square pictures that are converted (4096)
#   --big N    side of the pictures whose peak memory is measured (16384)
#   --reps R   runs of every command; the tables show the median (5)
#   --files N  small files described, and converted as a batch (1000)
#   --build D  the build of xwdtool and xwd_gen (build/bench, the bench preset's);
#              configured when missing, brought up to date before timing
set -euo pipefail

SIZE=4096
BIG=16384
REPS=5
FILES=1000
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/bench

while (($#)); do
  case $1 in
    --size) SIZE=$2; shift 2 ;;
    --big) BIG=$2; shift 2 ;;
    --reps) REPS=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --build) BUILD=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# The system's own tools, called by path: a convert earlier on PATH may be
# something else.
XWDTOPNM=/usr/bin/xwdtopnm
CONVERT=/usr/bin/convert
IDENTIFY=/usr/bin/identify
TIME=/usr/bin/time
FFMPEG=/usr/bin/ffmpeg
PNMTOPNG=/usr/bin/pnmtopng
PNGTOPNM=/usr/bin/pngtopnm
PNMTOXWD=/usr/bin/pnmtoxwd
PAMDEPTH=/usr/bin/pamdepth
PNGCHECK=/usr/bin/pngcheck
TASKSET=/usr/bin/taskset
for tool in "$XWDTOPNM" "$CONVERT" "$IDENTIFY" "$TIME" "$FFMPEG" "$PNMTOPNG" "$PNGTOPNM" \
  "$PNMTOXWD" "$PAMDEPTH" "$PNGCHECK" "$TASKSET"; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is missing (netpbm, imagemagick, ffmpeg, pngcheck," \
    "time, util-linux)" >&2; exit 1; }
done
# A real X server's dump of the desktop picture, when Xvfb, xwd and
# ImageMagick's display are there (xvfb, x11-apps, imagemagick).
XVFB=/usr/bin/Xvfb
XWD=/usr/bin/xwd
SHOW=/usr/bin/display
((BASH_VERSINFO[0] >= 5)) || { echo "compare.sh: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

XWDTOOL=$BUILD/bin/xwdtool
GEN=$BUILD/bin/xwd_gen
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  (cd "$ROOT" && cmake --preset bench -B "$BUILD" >/dev/null)
fi
# What is timed is the source as it stands.
cmake --build "$BUILD" -j8 --target xwdtool xwdfilter xwd_gen >/dev/null

TMP=/dev/shm
[[ -d $TMP && -w $TMP ]] || TMP=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$TMP/xwd-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# ------------------------------------------------------------------ timing

# Removes an output of an earlier run, so that every run writes a new file;
# only files of the work folder (never /dev/null).
fresh() { if [[ $1 == "$WORK"/* ]]; then rm -f "$1"; fi; }

# run OUT CMD...: runs CMD with standard output to OUT (made fresh) and
# prints its wall time in seconds; fails when CMD does.
run() {
  local out=$1
  shift
  fresh "$out"
  local t0=$EPOCHREALTIME
  "$@" >"$out" 2>>"$WORK/errors" || ((TOLERATE)) || return 1
  local t1=$EPOCHREALTIME
  echo "${t1/./} ${t0/./}" | awk '{printf "%.6f\n", ($1 - $2) / 1e6}'
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# time_median OUT CMD...: the median of REPS runs, or "fails" (unless
# TOLERATE is 1: then a failing exit status still counts as a run).
TOLERATE=0
time_median() {
  local times=() t i
  for ((i = 0; i < REPS; i++)); do
    t=$(run "$@") || { echo fails; return; }
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | median
}

# peak_kib OUT CMD...: the peak resident set of one run, in KiB.
peak_kib() {
  local out=$1
  shift
  fresh "$out"
  "$TIME" -v -o "$WORK/time.txt" "$@" >"$out" 2>>"$WORK/errors" || { echo fails; return; }
  awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}

mib() { [[ $1 == fails ]] && echo - || awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
ms() { [[ $1 == fails ]] && echo fails || awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
ratio() { [[ $1 == fails || $2 == fails ]] && echo - || awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", a / b}'; }
faster() { # the smaller of two times, ignoring a peer that fails
  if [[ $1 == fails ]]; then echo "$2"; elif [[ $2 == fails ]]; then echo "$1"; else
    awk -v a="$1" -v b="$2" 'BEGIN {print (a < b ? a : b)}'; fi
}
verdict() { [[ $1 == - ]] && echo "n/a" || awk -v r="$1" -v t="$2" 'BEGIN {print (r >= t ? "met" : "NOT met")}'; }

# xwdtool writes beside its target and renames; standard output is empty.
xwdtool_convert() { "$XWDTOOL" convert "$1" "$2"; }
# A target that is a device is written in place.
ln -s /dev/null "$WORK/out.ppm"

# ------------------------------------------------------- conversion table

echo "${XWDTOOL#"$ROOT"/} against $XWDTOPNM and $CONVERT: ${SIZE}x${SIZE} pictures, median of $REPS runs," \
  "outputs on $TMP"
echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(nproc) CPUs, $(uname -r)"
echo
printf '%-9s %-44s %9s %9s %9s %8s %7s %7s %7s %-11s %9s\n' kind file 'xwdtool' 'xwdtopnm' \
  'convert' 'speedup' 'MiB us' 'MiB pnm' 'MiB IM' 'target >=5x' 'to a file'
printf '%-9s %-44s %9s %9s %9s %8s %7s %7s %7s %-11s %9s\n' '' '' ms ms ms '' '' '' '' '' ms

true32_ms=
while IFS=$'\t' read -r kind description _; do
  f=$WORK/$kind.xwd
  "$GEN" xwd "$kind" "$SIZE" "$SIZE" "$f" "$WORK/$kind.expected.ppm"
  # Every timing is of a correct conversion.
  xwdtool_convert "$f" "$WORK/check.ppm" 2>>"$WORK/errors"
  cmp -s "$WORK/check.ppm" "$WORK/$kind.expected.ppm" ||
    { echo "compare.sh: xwdtool's PPM of $kind is not the picture the file holds" >&2; exit 1; }
  rm -f "$WORK/check.ppm" "$WORK/$kind.expected.ppm"
  # Warm the page cache and the shared libraries once.
  cat "$f" >/dev/null

  t_us=$(time_median "$WORK/stdout" xwdtool_convert "$f" "$WORK/out.ppm")
  t_pnm=$(time_median /dev/null "$XWDTOPNM" "$f")
  t_im=$(time_median /dev/null "$CONVERT" "$f" ppm:-)
  t_file=$(time_median "$WORK/stdout" xwdtool_convert "$f" "$WORK/file.ppm")
  m_us=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$f" "$WORK/out.ppm")
  m_pnm=$(peak_kib /dev/null "$XWDTOPNM" "$f")
  m_im=$(peak_kib /dev/null "$CONVERT" "$f" ppm:-)
  best=$(faster "$t_pnm" "$t_im")
  speedup=$(ratio "$best" "$t_us")
  [[ $kind == true32 ]] && true32_ms=$t_us && true32_file=$f
  printf '%-9s %-44s %9s %9s %9s %7sx %7s %7s %7s %-11s %9s\n' "$kind" "$description" \
    "$(ms "$t_us")" "$(ms "$t_pnm")" "$(ms "$t_im")" "$speedup" "$(mib "$m_us")" \
    "$(mib "$m_pnm")" "$(mib "$m_im")" "$(verdict "$speedup" 5)" "$(ms "$t_file")"
  [[ $kind == true32 ]] || rm -f "$f"
  rm -f "$WORK/file.ppm"
done < <("$GEN" kinds)

t_cat=$(time_median /dev/null cat "$true32_file")
cat_ratio=$(ratio "$true32_ms" "$t_cat")
echo
printf 'cat of the 32-bit ZPixmap file: %s ms; xwdtool convert takes %sx as long (target <= 4x: %s)\n' \
  "$(ms "$t_cat")" "$cat_ratio" \
  "$(awk -v r="$cat_ratio" 'BEGIN {print (r <= 4 ? "met" : "NOT met")}')"
rm -f "$true32_file"

# ------------------------------------------------------- PNG and back

# One processor: the first this script may run on. Every tool of a
# one-processor column is started under taskset, and so are its children.
CPU=$("$TASKSET" -pc $$ | sed 's/.*: //; s/[-,].*//')
CORES=$(nproc)
one() { "$TASKSET" -c "$CPU" "$@"; }
least() { printf '%s\n' "$@" | grep -v '^fails$' | sort -g | head -1 | grep . || echo fails; }
bytes() { [[ -s $1 ]] && stat -c %s "$1" || echo fails; }
# Shells for the netpbm pipelines, so that taskset and time see one command.
NETPBM_PNG='"$0" "$1" 2>/dev/null | "$2" >"$3" 2>/dev/null'
NETPBM_XWD='"$0" "$1" 2>/dev/null | "$2" >"$3" 2>/dev/null'

# The real X server's dump of the desktop picture: Xvfb shows it on its
# root window (ImageMagick's display) and xwd dumps the root.
xvfb_dump() { # PNG OUT EXPECTED: false when a tool is missing or the dump never shows the picture
  local png=$1 out=$2 fd_file=$WORK/display.txt server viewer tries
  [[ -x $XVFB && -x $XWD && -x $SHOW ]] || return 1
  : >"$fd_file"
  "$XVFB" -displayfd 9 -screen 0 "${SIZE}x${SIZE}x24" -nolisten tcp 9>"$fd_file" >/dev/null 2>&1 &
  server=$!
  for ((tries = 0; tries < 100; tries++)); do
    [[ -s $fd_file ]] && break
    sleep 0.1
  done
  local display=:$(cat "$fd_file") ok=1 shows
  # ImageMagick may take a while to show a large picture on a slow machine,
  # and now and then never shows it: then it is started again.
  for ((shows = 0; shows < 3 && ok; shows++)); do
    DISPLAY=$display "$SHOW" -window root "$png" >/dev/null 2>&1 &
    viewer=$!
    for ((tries = 0; tries < 60; tries++)); do
      sleep 0.5
      DISPLAY=$display "$XWD" -root -silent -out "$out" 2>/dev/null || continue
      if "$XWDTOPNM" "$out" 2>/dev/null | "$PAMDEPTH" 255 2>/dev/null | cmp -s - "$3"; then ok=0; break; fi
    done
    kill "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  return $ok
}

PNG_KINDS=(photo32 screen32 grad565 packed24 pseudo8 bit1 xvfb)
TOOLS=(xwdtool ffmpeg convert netpbm)
declare -A T1 TN SZ
png_done=()
for kind in "${PNG_KINDS[@]}"; do
  f=$WORK/$kind.xwd
  exp=$WORK/$kind.exp.ppm
  if [[ $kind == xvfb ]]; then
    # The desktop picture as a 24-bit Xvfb dumps it (32-bit pixels, LSBFirst).
    [[ -f $WORK/screen32.png ]] || continue
    cp "$WORK/screen32.exp.ppm" "$exp"
    xvfb_dump "$WORK/screen32.png" "$f" "$exp" ||
      { echo "compare.sh: no Xvfb dump of the desktop picture (Xvfb, xwd, display); its row is left out" >&2; continue; }
  else
    "$GEN" xwd "$kind" "$SIZE" "$SIZE" "$f" "$exp"
  fi
  # Every timing is of a correct conversion: ImageMagick reads back the
  # picture, and pngcheck finds nothing wrong.
  "$XWDTOOL" convert "$f" "$WORK/$kind.png" 2>>"$WORK/errors"
  "$CONVERT" "$WORK/$kind.png" -depth 8 ppm:- | cmp -s - "$exp" ||
    { echo "compare.sh: xwdtool's PNG of $kind is not the picture the file holds" >&2; exit 1; }
  problems=$("$PNGCHECK" -q "$WORK/$kind.png" || true)
  [[ -z $problems ]] || { echo "compare.sh: pngcheck on xwdtool's PNG of $kind: $problems" >&2; exit 1; }
  cat "$f" >/dev/null
  for tool in "${TOOLS[@]}"; do
    out=$WORK/out-$tool.png
    case $tool in
      xwdtool) cmd=("$XWDTOOL" convert "$f" "$out") ;;
      ffmpeg) cmd=("$FFMPEG" -v error -y -i "$f" "$out") ;;
      convert) cmd=("$CONVERT" "$f" "$out") ;;
      netpbm) cmd=(bash -c "$NETPBM_PNG" "$XWDTOPNM" "$f" "$PNMTOPNG" "$out") ;;
    esac
    rm -f "$out"
    T1[$kind:$tool]=$(time_median /dev/null one "${cmd[@]}")
    TN[$kind:$tool]=$(time_median /dev/null "${cmd[@]}")
    SZ[$kind:$tool]=$(bytes "$out")
    rm -f "$out"
  done
  png_done+=("$kind")
  [[ $kind == photo32 || $kind == screen32 || $kind == grad565 ]] || rm -f "$WORK/$kind.png" "$exp"
  rm -f "$f"
done

png_row() { # ARRAY KIND TARGET: a row of times with the speedup over the fastest peer
  local -n times=$1
  local kind=$2 target=$3 best speedup
  best=$(least "${times[$kind:ffmpeg]}" "${times[$kind:convert]}" "${times[$kind:netpbm]}")
  speedup=$(ratio "$best" "${times[$kind:xwdtool]}")
  printf '%-9s %9s %9s %9s %9s %7sx %s\n' "$kind" "$(ms "${times[$kind:xwdtool]}")" \
    "$(ms "${times[$kind:ffmpeg]}")" "$(ms "${times[$kind:convert]}")" \
    "$(ms "${times[$kind:netpbm]}")" "$speedup" "$(verdict "$speedup" "$target")"
}

echo
echo "XWD to PNG, ms (netpbm: xwdtopnm | pnmtopng); speedup over the fastest peer"
printf '%-9s %9s %9s %9s %9s %8s %s\n' "1 CPU" xwdtool ffmpeg convert netpbm speedup 'target >=2x'
for kind in "${png_done[@]}"; do png_row T1 "$kind" 2; done
printf '%-9s %9s %9s %9s %9s %8s %s\n' "$CORES CPUs" xwdtool ffmpeg convert netpbm speedup \
  'target >=10x'
for kind in "${png_done[@]}"; do png_row TN "$kind" 10; done
echo
echo "PNG sizes, bytes; xwdtool's over the smallest peer's"
printf '%-9s %9s %9s %9s %9s %8s %s\n' kind xwdtool ffmpeg convert netpbm ratio 'target <=1.05x'
for kind in "${png_done[@]}"; do
  small=$(least "${SZ[$kind:ffmpeg]}" "${SZ[$kind:convert]}" "${SZ[$kind:netpbm]}")
  r=$([[ $small == fails ]] && echo - || awk -v a="${SZ[$kind:xwdtool]}" -v b="$small" 'BEGIN {printf "%.3f", a / b}')
  printf '%-9s %9s %9s %9s %9s %8s %s\n' "$kind" "${SZ[$kind:xwdtool]}" "${SZ[$kind:ffmpeg]}" \
    "${SZ[$kind:convert]}" "${SZ[$kind:netpbm]}" "$r" \
    "$([[ $r == - ]] && echo n/a || awk -v r="$r" 'BEGIN {print (r <= 1.05 ? "met" : "NOT met")}')"
done

# to_xwd TITLE INPUT-SUFFIX NETPBM-READER KIND...: the kinds' INPUT files to
# XWD by every tool, on one processor and on all.
to_xwd() {
  local title=$1 suffix=$2 reader=$3 kind tool in out
  shift 3
  echo
  echo "$title, ms; speedup over the fastest peer"
  printf '%-9s %9s %9s %9s %9s %8s | %9s %9s %9s %9s %8s %s\n' kind "xwdtool" ffmpeg convert netpbm \
    "1 CPU" "xwdtool" ffmpeg convert netpbm "$CORES CPUs" 'target >=3x'
  for kind in "$@"; do
    in=$WORK/$kind.$suffix
    [[ -f $in ]] || continue
    "$XWDTOOL" convert "$in" "$WORK/check.xwd" 2>>"$WORK/errors"
    "$XWDTOPNM" "$WORK/check.xwd" 2>/dev/null | "$PAMDEPTH" 255 2>/dev/null | cmp -s - "$WORK/$kind.exp.ppm" ||
      { echo "compare.sh: xwdtool's XWD of $kind.$suffix is not the picture" >&2; exit 1; }
    rm -f "$WORK/check.xwd"
    local -A t1=() tn=()
    for tool in "${TOOLS[@]}"; do
      out=$WORK/out-$tool.xwd
      case $tool in
        xwdtool) cmd=("$XWDTOOL" convert "$in" "$out") ;;
        ffmpeg) cmd=("$FFMPEG" -v error -y -i "$in" "$out") ;;
        convert) cmd=("$CONVERT" "$in" "$out") ;;
        netpbm)
          if [[ $reader == - ]]; then
            cmd=(bash -c '"$0" "$1" >"$2" 2>/dev/null' "$PNMTOXWD" "$in" "$out")
          else
            cmd=(bash -c "$NETPBM_XWD" "$reader" "$in" "$PNMTOXWD" "$out")
          fi
          ;;
      esac
      t1[$tool]=$(time_median /dev/null one "${cmd[@]}")
      tn[$tool]=$(time_median /dev/null "${cmd[@]}")
      rm -f "$out"
    done
    local s1 sn
    s1=$(ratio "$(least "${t1[ffmpeg]}" "${t1[convert]}" "${t1[netpbm]}")" "${t1[xwdtool]}")
    sn=$(ratio "$(least "${tn[ffmpeg]}" "${tn[convert]}" "${tn[netpbm]}")" "${tn[xwdtool]}")
    printf '%-9s %9s %9s %9s %9s %7sx | %9s %9s %9s %9s %7sx %s\n' "$kind" "$(ms "${t1[xwdtool]}")" \
      "$(ms "${t1[ffmpeg]}")" "$(ms "${t1[convert]}")" "$(ms "${t1[netpbm]}")" "$s1" \
      "$(ms "${tn[xwdtool]}")" "$(ms "${tn[ffmpeg]}")" "$(ms "${tn[convert]}")" \
      "$(ms "${tn[netpbm]}")" "$sn" "$(verdict "$s1" 3), $(verdict "$sn" 3)"
  done
}
# netpbm reads a PPM as it is.
to_xwd "PNG to XWD (netpbm: pngtopnm | pnmtoxwd)" png "$PNGTOPNM" photo32 screen32 grad565
to_xwd "PPM to XWD (netpbm: pnmtoxwd)" exp.ppm - photo32 screen32
rm -f "$WORK"/*.png "$WORK"/*.exp.ppm

# ------------------------------------------------------------ peak memory

echo
big=$WORK/big.xwd
"$GEN" xwd true32 "$BIG" "$BIG" "$big"
m_big=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$big" "$WORK/big.ppm")
m_png=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$big" "$WORK/big.png")
rm -f "$big" "$WORK/big.png"
m_back=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$WORK/big.ppm" "$WORK/back.xwd")
rm -f "$WORK/big.ppm" "$WORK/back.xwd"
"$GEN" xwd screen32 "$BIG" "$BIG" "$big"
m_screen=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$big" "$WORK/big.png")
rm -f "$big" "$WORK/big.png"
memory_verdict() { [[ $1 == fails ]] && echo fails || awk -v k="$1" -v t="$2" 'BEGIN {print (k <= t * 1024 ? "met" : "NOT met")}'; }
printf 'peak memory, %sx%s 32-bit XWD to PPM:      %s MiB (target <= 16 MiB: %s)\n' "$BIG" "$BIG" \
  "$(mib "$m_big")" "$(memory_verdict "$m_big" 16)"
printf 'peak memory, that PPM back to XWD:         %s MiB (target <= 16 MiB: %s)\n' \
  "$(mib "$m_back")" "$(memory_verdict "$m_back" 16)"
printf 'peak memory, %sx%s 32-bit XWD to PNG:      %s MiB (target <= 64 MiB: %s)\n' "$BIG" "$BIG" \
  "$(mib "$m_png")" "$(memory_verdict "$m_png" 64)"
printf 'peak memory, %sx%s desktop XWD to PNG:     %s MiB (target <= 64 MiB: %s)\n' "$BIG" "$BIG" \
  "$(mib "$m_screen")" "$(memory_verdict "$m_screen" 64)"

# --------------------------------------------------------------- describe

many=$WORK/many
mkdir -p "$many"
"$GEN" many "$FILES" "$many"
list=("$many"/*.xwd)
t_info=$(time_median "$WORK/info.txt" "$XWDTOOL" info "${list[@]}")
# ImageMagick reads neither XYPixmap nor version 6 and says so for those
# files; it describes the rest in the same call.
t_identify=$(TOLERATE=1 time_median "$WORK/identify.txt" "$IDENTIFY" "${list[@]}")
[[ $(wc -l <"$WORK/info.txt") -eq $FILES ]] || { echo "compare.sh: xwdtool info missed files" >&2; exit 1; }
info_ratio=$(ratio "$t_identify" "$t_info")
identified=$(wc -l <"$WORK/identify.txt")
per_file() { awk -v s="$1" -v n="$FILES" 'BEGIN {printf "%.1f", s * 1e6 / n}'; }
printf 'describe %s files in one call: xwdtool info %s ms (%s us a file), identify %s ms (%s us a file,' \
  "$FILES" "$(ms "$t_info")" "$(per_file "$t_info")" "$(ms "$t_identify")" "$(per_file "$t_identify")"
printf ' %s of them read): %sx (target >= 10x: %s)\n' "$identified" "$info_ratio" \
  "$(verdict "$info_ratio" 10)"
# A program started for each file, as a script over a folder would run it:
# on the first 100 files, which is enough for a figure per file.
identify_each() { local f; for f in "$@"; do "$IDENTIFY" "$f" || true; done; }
each=("${list[@]:0:100}")
t_each=$(time_median "$WORK/each.txt" identify_each "${each[@]}")
each_per_file=$(awk -v s="$t_each" -v n="${#each[@]}" 'BEGIN {printf "%.1f", s * 1e6 / n}')
printf 'identify started once per file (%s files): %s us a file, %sx xwdtool info'"'"'s\n' "${#each[@]}" \
  "$each_per_file" "$(awk -v e="$each_per_file" -v i="$(per_file "$t_info")" 'BEGIN {printf "%.0f", e / i}')"

# ---------------------------------------------------------------- batches

# The small files converted in one call, one file a thread: no more
# threads than files may ever be slower than a few.
batch_line() { # FORMAT
  local j t out=() times=()
  for j in 1 4 "$CORES"; do
    t=$(time_median /dev/null "$XWDTOOL" convert -q -j "$j" --to "$1" -o "$WORK/batch" "${list[@]}")
    out+=("-j $j $(ms "$t") ms")
    times+=("$t")
  done
  rm -rf "$WORK/batch"
  printf 'batch of %s small files to %s: %s, %s, %s (-j %s no slower than -j 4: %s)\n' "$FILES" \
    "${1^^}" "${out[0]}" "${out[1]}" "${out[2]}" "$CORES" \
    "$(awk -v a="${times[2]}" -v b="${times[1]}" 'BEGIN {print (a <= b * 1.02 ? "met" : "NOT met")}')"
}
batch_line ppm
batch_line png

echo
echo "speedup: the fastest peer's time over xwdtool's; a peer that cannot read a kind is shown as fails."
echo "1 CPU: every tool, with its children, under taskset -c $CPU; $CORES CPUs: as the system runs it."
echo "to a file: xwdtool writing its PPM to a new file on $TMP instead of /dev/null."
echo "MiB: peak resident set (/usr/bin/time -v) of one run of xwdtool, xwdtopnm and ImageMagick."
