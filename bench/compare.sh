#!/usr/bin/env bash
# Times xwdtool against the peers that read XWD (netpbm's xwdtopnm and
# ImageMagick's convert and identify) on large generated files of every
# kind, and prints one table. Inputs live on a tmpfs, so the page cache
# holds them and no disk is timed. Every tool writes its PPM to /dev/null
# (xwdtool through out.ppm, a link to it); xwdtool's time for writing a
# real file on the tmpfs is shown beside.
#
#   bench/compare.sh [--size N] [--big N] [--reps R] [--files N] [--build DIR]
#
#   --size N   side of the square pictures that are converted (4096)
#   --big N    side of the 32-bit picture whose peak memory is measured (16384)
#   --reps R   runs of every command; the table shows the median (5)
#   --files N  small files described in one call of xwdtool info (1000)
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
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# The system's own tools, called by path: a convert earlier on PATH may be
# something else.
XWDTOPNM=/usr/bin/xwdtopnm
CONVERT=/usr/bin/convert
IDENTIFY=/usr/bin/identify
TIME=/usr/bin/time
for tool in "$XWDTOPNM" "$CONVERT" "$IDENTIFY" "$TIME"; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is missing (netpbm, imagemagick, time)" >&2; exit 1; }
done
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

echo "$XWDTOOL against $XWDTOPNM and $CONVERT: ${SIZE}x${SIZE} pictures, median of $REPS runs," \
  "outputs on $TMP"
echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(nproc) CPUs, $(uname -r)"
echo
printf '%-9s %-44s %9s %9s %9s %8s %7s %7s %7s %-11s %9s\n' kind file 'xwdtool' 'xwdtopnm' \
  'convert' 'speedup' 'MiB us' 'MiB pnm' 'MiB IM' 'target >=5x' 'to a file'
printf '%-9s %-44s %9s %9s %9s %8s %7s %7s %7s %-11s %9s\n' '' '' ms ms ms '' '' '' '' '' ms

true32_ms=
while IFS=$'\t' read -r kind description; do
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

# ------------------------------------------------------------ peak memory

big=$WORK/big.xwd
"$GEN" xwd true32 "$BIG" "$BIG" "$big"
m_big=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$big" "$WORK/big.ppm")
rm -f "$big"
m_back=$(peak_kib "$WORK/stdout" "$XWDTOOL" convert "$WORK/big.ppm" "$WORK/back.xwd")
rm -f "$WORK/big.ppm" "$WORK/back.xwd"
memory_verdict() { [[ $1 == fails ]] && echo fails || awk -v k="$1" 'BEGIN {print (k <= 16384 ? "met" : "NOT met")}'; }
printf 'peak memory, %sx%s 32-bit XWD to PPM: %s MiB (target <= 16 MiB: %s)\n' "$BIG" "$BIG" \
  "$(mib "$m_big")" "$(memory_verdict "$m_big")"
printf 'peak memory, that PPM back to XWD:    %s MiB (target <= 16 MiB: %s)\n' \
  "$(mib "$m_back")" "$(memory_verdict "$m_back")"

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
echo
echo "speedup: the faster peer's time over xwdtool's; a peer that cannot read a kind is shown as fails."
echo "to a file: xwdtool writing its PPM to a new file on $TMP instead of /dev/null."
echo "MiB: peak resident set (/usr/bin/time -v) of one run of xwdtool, xwdtopnm and ImageMagick."
