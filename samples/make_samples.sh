#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the sample XWD files. The X server dumps need Xvfb, xwd and
# ImageMagick's display (to paint the scene on the root window); the rest
# are written by xwdtool from the same scene.
#   samples/make_samples.sh build/dev/bin/xwdtool
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
xwdtool=${1:?usage: make_samples.sh PATH/TO/xwdtool}
scene=$(mktemp --suffix=.ppm)
trap 'rm -f "$scene"' EXIT
python3 "$here/make_scene.py" 64 48 >"$scene"

# X server dumps at three screen depths.
display=:$((90 + RANDOM % 100))
for depth in 24 16 8; do
  Xvfb "$display" -screen 0 64x48x$depth -nolisten tcp >/dev/null 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; rm -f "$scene"' EXIT
  sleep 1
  # display paints the root window and then reports failure even so.
  DISPLAY=$display display -window root "$scene" || true
  DISPLAY=$display xwd -root -silent >"$here/xvfb-depth$depth.xwd"
  kill "$server"
  wait "$server" 2>/dev/null || true
done

# Written by this project's own filter.
"$xwdtool" convert -q --xwd-version 6 "$scene" "$here/scene-v6-8.xwd"
"$xwdtool" convert -q --xwd-version 7 --depth 4 "$scene" "$here/scene-v7-4.xwd"
"$xwdtool" convert -q --xwd-version 7 --depth 1 "$scene" "$here/scene-v7-1.xwd"
"$xwdtool" convert -q --xwd-version 6 --depth 1 "$scene" "$here/scene-v6-1.xwd"
