#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""xwdtool with a real X server, as an xwd user runs it: `xwd -root |
xwdtool convert - shot.png`, and `xwdtool info` (text and --json) on dumps
of every layout, field by field against what `xwud -dumpheader` reports.
A missing program is a failure, never a skip.

    xwdtool_x11_test.py --list
    xwdtool_x11_test.py --xwdtool build/dev/bin/xwdtool CASE
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

XWDTOOL = None
SCRATCH = None


class Failure(Exception):
    pass


def tool(name):
    found = shutil.which(name)
    if not found:
        raise Failure(f"{name} is not installed: tests/install-deps.sh installs it")
    return found


def path(name):
    return os.path.join(SCRATCH, name)


def run(argv, env=None, stdin=None, check=True):
    argv = [tool(argv[0]) if argv[0] != XWDTOOL else XWDTOOL] + [str(a) for a in argv[1:]]
    done = subprocess.run(argv, input=stdin, capture_output=True, env=env, timeout=30)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} exited with {done.returncode}: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return done


def expect(what, got, wanted):
    if got != wanted:
        raise Failure(f"{what}: got {got!r}, expected {wanted!r}")


def expect_pixels(what, got, wanted):
    """Pictures as read_pnm gives them; the first difference is shown."""
    if got[:3] != wanted[:3]:
        raise Failure(f"{what}: {got[:3]} against {wanted[:3]} (width, height, maxval)")
    for i, (a, b) in enumerate(zip(got[3], wanted[3])):
        if a != b:
            raise Failure(f"{what}: pixel {i // 3} channel {i % 3} is {a}, expected {b}")


class XServer:
    """Xvfb on a display number of its own choosing (-displayfd)."""

    def __init__(self, width, height, depth):
        self.geometry = f"{width}x{height}x{depth}"

    def __enter__(self):
        read_end, write_end = os.pipe()
        log = open(path("Xvfb.log"), "wb")
        self.process = subprocess.Popen(
            [tool("Xvfb"), "-displayfd", str(write_end), "-screen", "0", self.geometry,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip():
            self.process.wait(timeout=10)
            raise Failure(f"Xvfb would not start at {self.geometry}: "
                          f"{open(path('Xvfb.log'), 'rb').read().decode(errors='replace')[-300:]}")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        self.env["DISPLAY"] = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def run(self, argv, stdin=None, check=True):
        return run(argv, env=self.env, stdin=stdin, check=check)

    def paint(self):
        """A root window of two colours: xsetroot's plaid."""
        self.run(["xsetroot", "-mod", "3", "5", "-fg", "#c04020", "-bg", "#2080e0"])


def read_pnm(data):
    """(width, height, maxval, samples as RGB triples) of a P5 or P6."""
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height, maxval = fields
    wide = 2 if maxval > 255 else 1
    count = width * height * (3 if data[:2] == b"P6" else 1)
    raw = data[pos:pos + count * wide]
    samples = [int.from_bytes(raw[i:i + wide], "big") for i in range(0, len(raw), wide)]
    if data[:2] == b"P5":
        samples = [s for s in samples for _ in range(3)]
    return width, height, maxval, samples


def png_pixels(png_bytes):
    """netpbm's reading of a PNG."""
    done = run(["pngtopam"], stdin=png_bytes)
    return read_pnm(run(["pamtopnm"], stdin=done.stdout).stdout)


# ------------------------------------------------------------------ pipes


def pipe_case(depth):
    """xwd -root | xwdtool convert - shot.png gives what netpbm makes of the
    same dump by name; and the other way, to standard output."""
    with XServer(61, 37, depth) as server:
        server.paint()
        root = server.run(["xwd", "-root", "-silent"]).stdout
        open(path("root.xwd"), "wb").write(root)
        xwd = subprocess.Popen([tool("xwd"), "-root", "-silent"], env=server.env,
                               stdout=subprocess.PIPE)
        done = subprocess.run([XWDTOOL, "convert", "-", path("shot.png")], stdin=xwd.stdout,
                              capture_output=True, timeout=30)
        xwd.stdout.close()
        if xwd.wait(timeout=10) != 0 or done.returncode != 0:
            raise Failure(f"xwd -root | xwdtool convert - shot.png: xwd {xwd.returncode}, "
                          f"xwdtool {done.returncode}: {done.stderr.decode().strip()}")
        expect("what xwdtool says on standard error", done.stderr, b"")
    shot = png_pixels(open(path("shot.png"), "rb").read())
    theirs = read_pnm(run(["xwdtopnm", path("root.xwd")]).stdout)
    # Compared at the levels each channel has: netpbm widens 5 or 6 bits to
    # 8 by repeating them, xwdtool takes the nearest value.
    fields = struct.unpack(">25I", root[:100])
    levels = [(1 << bin(mask).count("1")) - 1 for mask in fields[14:17]]
    if depth > 8 and max(levels) < 255:
        at = lambda p: p[:3] + ([(s * levels[i % 3] + 127) // 255 for i, s in enumerate(p[3])],)
        shot, theirs = at(shot), at(theirs)
    expect_pixels("the piped dump, against xwdtopnm of the same dump", shot, theirs)
    samples = theirs[3]
    if len(set(zip(samples[0::3], samples[1::3], samples[2::3]))) < 2:
        raise Failure("the root window shows a single colour: the case proves little")
    # From a file to standard output, through a pipe.
    to_pipe = run([XWDTOOL, "convert", path("root.xwd"), "-", "--to", "png"])
    expect_pixels("xwdtool convert root.xwd - --to png", png_pixels(to_pipe.stdout),
                  png_pixels(open(path("shot.png"), "rb").read()))
    # info on standard input says what info on the file says.
    by_name = run([XWDTOOL, "info", path("root.xwd")]).stdout.decode()
    piped = run([XWDTOOL, "info", "-"], stdin=root).stdout.decode()
    expect("info - against info FILE", piped,
           "standard input" + by_name[by_name.index(": "):])


# ------------------------------------------------------------------- info

VISUALS = ["StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor"]
LAYOUTS = ["XYBitmap", "XYPixmap", "ZPixmap"]
ORDERS = ["LSBFirst", "MSBFirst"]


def xwud_header(server, xwd):
    """xwud -dumpheader as {field: value}."""
    done = server.run(["xwud", "-dumpheader", "-in", xwd])
    fields = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    # xwud shows the name as its window's title.
    name = fields.get("window name", "")
    fields["window name"] = name[len("xwud: "):] if name.startswith("xwud: ") else name
    return fields


def expected_json(x):
    """The keys of xwdtool info --json, from xwud's fields."""
    n = lambda key: int(x[key])
    return {
        "version": n("file version"), "layout": LAYOUTS[n("pixmap format")],
        "width": n("pixmap width"), "height": n("pixmap height"), "depth": n("pixmap depth"),
        "bitsPerPixel": n("bits per pixel"), "bytesPerLine": n("bytes per line"),
        "visualClass": VISUALS[n("visual class")], "byteOrder": ORDERS[n("byte order")],
        "bitOrder": ORDERS[n("bitmap bit order")], "unit": n("bitmap unit"),
        "pad": n("bitmap pad"), "xOffset": n("x offset"), "redMask": n("red mask"),
        "greenMask": n("green mask"), "blueMask": n("blue mask"), "bitsPerRgb": n("bits per rgb"),
        "colormapEntries": n("colormap entries"), "colors": n("num colors"),
        "headerSize": n("header size"), "windowName": x["window name"],
        "windowWidth": n("window width"), "windowHeight": n("window height"),
        "windowX": n("window x"), "windowY": n("window y"), "borderWidth": n("border width"),
    }


def expected_text(j):
    """The stored part of xwdtool info's line, from the same fields."""
    bits = "1 bit" if j["bitsPerPixel"] == 1 else f"{j['bitsPerPixel']} bits"
    entries = j["colormapEntries"]
    return (f"XWD version {j['version']}, {j['layout']}, {j['width']} x {j['height']}, "
            f"depth {j['depth']}, {bits} per pixel, {j['visualClass']}, masks "
            f"{j['redMask']:#x} {j['greenMask']:#x} {j['blueMask']:#x}, byte order "
            f"{j['byteOrder']}, bit order {j['bitOrder']}, unit {j['unit']}, pad {j['pad']}, "
            f"{entries} colormap {'entry' if entries == 1 else 'entries'} "
            f"({j['colors']} in the file), window name {json.dumps(j['windowName'])}; ")


def check_info(server, xwd, what):
    wanted = expected_json(xwud_header(server, xwd))
    listed = json.loads(run([XWDTOOL, "info", "--json", xwd]).stdout)
    expect(f"{what}: one entry", len(listed), 1)
    got = listed[0]
    expect(f"{what}: file", got.pop("file"), xwd)
    host = got.pop("host")
    expect(f"{what}: info --json against xwud -dumpheader", got, wanted)
    if sorted(host) != ["bitsPerPixel", "compression", "format", "formatId", "imageSize"]:
        raise Failure(f"{what}: the host's part holds {sorted(host)}")
    line = run([XWDTOOL, "info", xwd]).stdout.decode()
    prefix = xwd + ": " + expected_text(wanted)
    if not line.startswith(prefix):
        raise Failure(f"{what}: info says\n  {line.strip()}\nwhere xwud's fields give\n  {prefix}")


def xybitmap(width, height, name):
    """A version-7 XYBitmap, which xwd does not write: one bit a pixel,
    MSBFirst units of 8, a two-entry colormap, and a window name."""
    bytes_per_line = (width + 7) // 8
    header_size = 100 + len(name) + 1
    fields = [header_size, 7, 0, 1, width, height, 0, 1, 8, 1, 8, 1, bytes_per_line, 0,
              0, 0, 0, 1, 2, 2, width, height, 3, 4, 0]
    data = struct.pack(">25I", *fields) + name + b"\0"
    data += struct.pack(">IHHHBB", 0, 0xFFFF, 0xFFFF, 0xFFFF, 7, 0)
    data += struct.pack(">IHHHBB", 1, 0, 0, 0, 7, 0)
    data += bytes((x * 37 + y) % 256 for y in range(height) for x in range(bytes_per_line))
    return data


def info_case(depth):
    """Dumps of a depth-`depth` screen in both of xwd's layouts, an XYBitmap
    and a 1-bit file of our writer: every field as xwud reads it."""
    with XServer(45, 23, depth) as server:
        server.paint()
        for layout, args in (("ZPixmap", []), ("XYPixmap", ["-xy"])):
            xwd = path(f"root-{layout}.xwd")
            server.run(["xwd", "-root", "-silent", "-out", xwd] + args)
            check_info(server, xwd, f"depth {depth} {layout}")
        open(path("bitmap.xwd"), "wb").write(xybitmap(21, 5, b"a \"bitmap\"\tname"))
        check_info(server, path("bitmap.xwd"), "XYBitmap")
        run([XWDTOOL, "convert", "-q", "--depth", "1", path("root-ZPixmap.xwd"), path("d1.xwd")])
        check_info(server, path("d1.xwd"), "xwdtool's 1-bit file")


def info_v6_case():
    """Version 6, which xwud does not read: the fields against the header's
    own bytes."""
    with XServer(45, 23, 8) as server:
        server.paint()
        server.run(["xwd", "-root", "-silent", "-out", path("root.xwd")])
    for depth in (1, 4, 8):
        xwd = path(f"v6-{depth}.xwd")
        run([XWDTOOL, "convert", "-q", "--xwd-version", "6", "--depth", str(depth),
             path("root.xwd"), xwd])
        raw = open(xwd, "rb").read()
        size, version, display, planes, layout, width, height = struct.unpack(">7I", raw[:28])
        w, h, x, y, border, ncolors = struct.unpack(">5Hh", raw[28:40])
        got = json.loads(run([XWDTOOL, "info", "--json", xwd]).stdout)[0]
        wanted = {"version": version, "layout": ["XYFormat", "ZFormat"][layout], "width": width,
                  "height": height, "depth": planes,
                  "bitsPerPixel": planes if layout == 1 else None, "bytesPerLine": None,
                  "visualClass": VISUALS[display], "byteOrder": None, "bitOrder": None,
                  "unit": None, "pad": None, "xOffset": None, "redMask": None, "greenMask": None,
                  "blueMask": None, "bitsPerRgb": None, "colormapEntries": ncolors,
                  "colors": ncolors, "headerSize": size, "windowName": "", "windowWidth": w,
                  "windowHeight": h, "windowX": x, "windowY": y, "borderWidth": border}
        got.pop("file")
        got.pop("host")
        expect(f"version 6 at depth {depth}: info --json against the header", got, wanted)


CASES = {
    "pipe-root-24": lambda: pipe_case(24),
    "pipe-root-16": lambda: pipe_case(16),
    "info-xwud-24": lambda: info_case(24),
    "info-xwud-16": lambda: info_case(16),
    "info-xwud-8": lambda: info_case(8),
    "info-version-6": info_v6_case,
}


def main():
    global XWDTOOL, SCRATCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--xwdtool")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(CASES))
        return 0
    if not args.xwdtool or args.case not in CASES:
        parser.error("give --xwdtool and one of: " + ", ".join(CASES))
    XWDTOOL = os.path.abspath(args.xwdtool)
    with tempfile.TemporaryDirectory(prefix="xwdtool-x11-") as scratch:
        SCRATCH = scratch
        try:
            CASES[args.case]()
        except Failure as failure:
            print(f"FAIL {args.case}: {failure}", file=sys.stderr)
            return 1
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
