#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where xwdtool's output lands, against a shell redirect of the same bytes
# in the same setting: for every kind of target (links, a hard link, files
# the user may or may not write, a read-only folder, /dev/null, and
# /dev/stdout redirected to a file), as root and as an unprivileged user,
# each name afterwards must be what the redirect leaves: its kind, owner,
# group, mode, link count and bytes, and the run must succeed or fail
# alike. An input the user may not read says why. The cases that need root
# to set up say so when not run as root.
# Usage: output_targets_test.sh XWDTOOL SAMPLE.xwd
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 XWDTOOL SAMPLE.xwd" >&2
  exit 2
fi
work=$(mktemp -d /tmp/xwd-targets-XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy that another user can run: the module and imgcore beside it.
mkdir "$work/bin"
cp -a "$1" "$(dirname "$1")"/lib*.so* "$work/bin/"
xwdtool="$work/bin/$(basename "$1")"
cp "$2" "$work/in.xwd"
"$xwdtool" convert -q "$work/in.xwd" "$work/picture.png"
chmod 644 "$work/in.xwd" "$work/picture.png"

root=0
[ "$(id -u)" -eq 0 ] && root=1
other=65534  # nobody

failures=0
ran=0
not_run=()

# The names in a folder as they stand: kind, owner, group, mode, links,
# and the bytes of a file or where a link points.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r name; do
    stat -c '%n %F %u %g %a %h' "$name"
    if [ -L "$name" ]; then
      readlink "$name"
    elif [ -f "$name" ]; then
      sha256sum <"$name"
    fi
  done)
}

# setup_NAME DIR makes the case in DIR as root (or as the user running);
# TARGET_NAME gives the target, relative to DIR.
setup_new() { :; }
setup_own_file() { echo old >"$1/t.png"; }
setup_symlink() { echo old >"$1/real.png" && ln -s real.png "$1/t.png"; }
setup_link_chain() { echo old >"$1/real.png" && ln -s real.png "$1/l1" && ln -s l1 "$1/t.png"; }
setup_dangling_link() { ln -s nowhere.png "$1/t.png"; }
setup_link_to_other_folder() { mkdir "$1/sub" && echo old >"$1/sub/real.png" && ln -s sub/real.png "$1/t.png"; }
setup_hard_link() { echo old >"$1/t.png" && ln "$1/t.png" "$1/twin.png"; }
setup_read_only_file() { echo old >"$1/t.png" && chmod 444 "$1/t.png"; }
setup_others_file() { echo old >"$1/t.png" && chown "$other:$other" "$1/t.png"; }
setup_others_writable_file() { echo old >"$1/t.png" && chmod 666 "$1/t.png"; }
setup_roots_file() { echo old >"$1/t.png" && chmod 644 "$1/t.png"; }
setup_read_only_folder() { echo old >"$1/t.png" && chmod 666 "$1/t.png" && chmod 555 "$1"; }
setup_read_only_folder_new() { chmod 555 "$1"; }

# name, the user to run as (root or user), and whether root must set it up.
cases=(
  "new root 0" "own_file root 0" "symlink root 0" "link_chain root 0" "dangling_link root 0"
  "link_to_other_folder root 0" "hard_link root 0" "read_only_file root 0" "others_file root 1"
  "new user 1" "own_file user 1" "symlink user 1" "dangling_link user 1" "hard_link user 1"
  "read_only_file user 1" "others_writable_file user 1" "roots_file user 1"
  "read_only_folder user 1" "read_only_folder_new user 1"
)

as_user() {
  if [ "$1" = user ] && [ "$root" -eq 1 ]; then
    shift
    setpriv --reuid="$other" --regid="$other" --clear-groups "$@"
  else
    shift
    "$@"
  fi
}

run_case() {
  local name=$1 who=$2 needs_root=$3
  if [ "$needs_root" -eq 1 ] && [ "$root" -eq 0 ]; then
    not_run+=("$name as $who")
    return
  fi
  ran=$((ran + 1))
  local results=()
  for how in redirect xwdtool; do
    local dir="$work/$name-$who/$how"
    mkdir -p "$dir"
    chmod 755 "$work/$name-$who"
    # An unprivileged user works in a folder of its own.
    if [ "$who" = user ] && [ "$root" -eq 1 ]; then chown "$other:$other" "$dir"; fi
    case $name in
      roots_file | others_writable_file | others_file | read_only_folder)
        # Made by root: files the user does not own.
        if [ "$who" = user ]; then chmod 777 "$dir"; fi
        "setup_$name" "$dir"
        ;;
      *)
        as_user "$who" bash -c "$(declare -f "setup_$name"); setup_$name \"\$1\"" _ "$dir"
        ;;
    esac
    local status=0
    if [ "$how" = redirect ]; then
      as_user "$who" sh -c 'cat "$1" > "$2"' sh "$work/picture.png" "$dir/t.png" 2>/dev/null ||
        status=$?
    else
      as_user "$who" "$xwdtool" convert -q "$work/in.xwd" "$dir/t.png" 2>"$dir.err" || status=$?
    fi
    results+=("$([ "$status" -eq 0 ] && echo ok || echo failed)")
  done
  local expected actual
  expected=$(snapshot "$work/$name-$who/redirect")
  actual=$(snapshot "$work/$name-$who/xwdtool")
  if [ "${results[0]}" != "${results[1]}" ] || [ "$expected" != "$actual" ]; then
    echo "FAIL: $name as $who: the redirect ${results[0]}, xwdtool ${results[1]}" >&2
    cat "$work/$name-$who/xwdtool.err" >&2 || true
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    failures=$((failures + 1))
  else
    echo "ok: $name as $who (${results[1]})"
  fi
}

for entry in "${cases[@]}"; do
  # shellcheck disable=SC2086
  run_case $entry
done

# /dev/null, and /dev/stdout redirected to a file in a mount namespace of
# its own, where a stand-in /dev shows whether the link survives.
ran=$((ran + 1))
"$xwdtool" convert -q --to png "$work/in.xwd" /dev/null || {
  echo "FAIL: /dev/null" >&2
  failures=$((failures + 1))
}
[ -c /dev/null ] || {
  echo "FAIL: /dev/null is no longer a device" >&2
  failures=$((failures + 1))
}
if [ "$root" -eq 1 ]; then
  ran=$((ran + 1))
  out=$(unshare -m sh -c '
    mount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout || exit 3
    "$1" convert -q --to png "$2" /dev/stdout >"$3/stdout.png" || exit 4
    [ -L /dev/stdout ] || exit 5
    "$1" convert -q --to xwd "$2" /dev/stdout >"$3/stdout.xwd" || exit 6
    [ -L /dev/stdout ] || exit 7' sh "$xwdtool" "$work/in.xwd" "$work" && echo ok || echo "failed $?")
  if [ "$out" != ok ] || ! cmp -s "$work/stdout.png" "$work/picture.png" ||
    ! cmp -s "$work/stdout.xwd" <("$xwdtool" convert -q --to xwd "$work/in.xwd" -); then
    echo "FAIL: /dev/stdout redirected to a file: $out" >&2
    failures=$((failures + 1))
  else
    echo "ok: /dev/stdout redirected to a file"
  fi
else
  not_run+=("/dev/stdout in a mount namespace")
fi

# An input the user may not read says why.
if [ "$root" -eq 1 ]; then
  ran=$((ran + 1))
  cp "$work/in.xwd" "$work/secret.xwd"
  chmod 600 "$work/secret.xwd"
  said=$(as_user user "$xwdtool" info "$work/secret.xwd" 2>&1 || true)
  if [ "$said" != "xwdtool: $work/secret.xwd: cannot open the file for reading: Permission denied" ]; then
    echo "FAIL: an unreadable input: $said" >&2
    failures=$((failures + 1))
  else
    echo "ok: an unreadable input says why"
  fi
else
  not_run+=("an input another user may not read")
fi

for name in "${not_run[@]}"; do echo "not run (needs root to set up): $name"; done
echo "$ran cases, $failures failed"
[ "$failures" -eq 0 ] && [ "$ran" -gt 0 ]
