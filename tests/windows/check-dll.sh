#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the export and import tables of the Windows build with objdump -p:
#   - XWDFILTER.DLL exports exactly DllMain (1), fltInfo (100), fltLoad (101)
#     and fltSave (102), by name and number, undecorated;
#   - it imports from IMGCORE.DLL by number only, and only numbers of the
#     eleven services;
#   - IMGCORE.DLL exports the eleven services under their numbers;
#   - neither needs a DLL beyond Windows' own (no GCC or C++ runtime DLLs).
# Usage: check-dll.sh OBJDUMP XWDFILTER.DLL IMGCORE.DLL
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OBJDUMP XWDFILTER.DLL IMGCORE.DLL" >&2
  exit 2
fi
objdump=$1
module=$2
imgcore=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# "ordinal name" for every export of $1, sorted, from the export address
# table (index -> ordinal) and the name table (index -> name). Numbered
# entries without a name appear as "ordinal -".
exports_of() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^[^ \t]/ { section = "" }
    section == "eat" && match($0, /^[ \t]*\[ *[0-9]+\] \+base\[ *[0-9]+\]/) {
      line = substr($0, RSTART, RLENGTH)
      gsub(/[^0-9]+/, " ", line)
      split(line, n, " ")
      ordinal[n[1]] = n[2]
      next
    }
    section == "names" && match($0, /^[ \t]*\[ *[0-9]+\] /) {
      index_text = substr($0, RSTART, RLENGTH)
      gsub(/[^0-9]/, "", index_text)
      name = substr($0, RSTART + RLENGTH)
      named[index_text + 0] = name
    }
    END {
      for (i in ordinal) print ordinal[i], ((i + 0) in named ? named[i + 0] : "-")
    }' | sort -n
}

# "ordinal name" for every function $1 imports from DLL $2 ("name" is
# <none> for an import by number alone), sorted.
imports_of() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /^[ \t]*DLL Name:/ { inside = (toupper($3) == toupper(dll)); next }
    inside && /^[ \t]*$/ { inside = 0 }
    inside && /^[ \t]*[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+/ { print $2, $3 }' | sort -n
}

# The names of the DLLs $1 imports from, upper case, sorted.
dlls_of() {
  "$objdump" -p "$1" | awk '/^[ \t]*DLL Name:/ { print toupper($3) }' | sort -u
}

# The eleven services and their numbers.
services="126 coreSetBitmapPalette
161 coreCreateFixedPalette
162 coreCreateGrayPalette
188 coreCloseFile
189 coreOpenFile
190 coreReadFile
191 coreSeekFile
192 coreWriteFile
277 coreCreatePaletteFromColors
282 coreAlloc
283 coreFree"

# --- the module's exports: exactly these, nothing more.
want_exports="1 DllMain
100 fltInfo
101 fltLoad
102 fltSave"
got_exports=$(exports_of "$module")
if [ "$got_exports" != "$want_exports" ]; then
  fail "$(basename "$module") exports"$'\n'"$got_exports"$'\n'"instead of"$'\n'"$want_exports"
fi

# --- the module's imports from IMGCORE.DLL: by number, of the eleven.
got_imports=$(imports_of "$module" IMGCORE.DLL)
if [ -z "$got_imports" ]; then
  fail "$(basename "$module") imports nothing from IMGCORE.DLL"
fi
while read -r number name; do
  [ -n "$number" ] || continue
  if [ "$name" != "<none>" ]; then
    fail "$(basename "$module") imports $name from IMGCORE.DLL by name"
  fi
  if ! grep -q "^$number " <<<"$services"; then
    fail "$(basename "$module") imports number $number, which is none of the eleven services"
  fi
done <<<"$got_imports"

# --- IMGCORE.DLL: the eleven services under their numbers, nothing decorated.
got_core=$(exports_of "$imgcore")
while read -r number name; do
  if ! grep -qx "$number $name" <<<"$got_core"; then
    fail "$(basename "$imgcore") does not export $name as number $number"
  fi
done <<<"$services"
if grep -q "@" <<<"$got_core"; then
  fail "$(basename "$imgcore") exports decorated names:"$'\n'"$(grep "@" <<<"$got_core")"
fi

# --- run-time needs: Windows' own DLLs only.
for dll in "$module" "$imgcore"; do
  while read -r needed; do
    case "$needed" in
      KERNEL32.DLL | MSVCRT.DLL | IMGCORE.DLL) ;;
      *) fail "$(basename "$dll") needs $needed" ;;
    esac
  done < <(dlls_of "$dll")
done

if [ "$failures" -ne 0 ]; then
  echo "check-dll: $failures problem(s)" >&2
  exit 1
fi
echo "check-dll: $(basename "$module") exports:"
sed 's/^/  /' <<<"$got_exports"
echo "check-dll: $(basename "$module") imports from IMGCORE.DLL by number:" \
  $(awk '{print $1}' <<<"$got_imports")
echo "check-dll: $(basename "$imgcore") exports the eleven services under their numbers"
