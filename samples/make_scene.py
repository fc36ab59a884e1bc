#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A small test scene: a colour gradient, a grey ramp strip and a few flat shapes.
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
out = bytearray()
for y in range(h):
    for x in range(w):
        if y < h // 6:
            g = x * 255 // (w - 1)
            px = (g, g, g)
        elif (x - w * 2 // 3) ** 2 + (y - h // 2) ** 2 < (h // 4) ** 2:
            px = (230, 40, 40)
        elif w // 8 < x < w // 3 and h // 3 < y < h * 5 // 6:
            px = (30, 60, 200)
        else:
            px = (x * 255 // (w - 1), y * 255 // (h - 1), 128)
        out += bytes(px)
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h) + out)
