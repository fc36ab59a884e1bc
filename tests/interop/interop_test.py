#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Interoperability cases: xwdtool against a real X server's dumps and
against the XWD readers and writers of ImageMagick, netpbm, X.org and
ffmpeg.

Every case makes its own small pictures, runs the programs and compares
pixels. A missing program is a failure, never a skip.

    interop_test.py --list
    interop_test.py --xwdtool build/dev/bin/xwdtool CASE
"""

import argparse
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

XWDTOOL = None
SCRATCH = None

# ------------------------------------------------------------------ programs

# ImageMagick is called by its own binaries: a `convert` earlier on PATH may
# be something else.
CANDIDATES = {
    "convert": ["/usr/bin/convert", "convert-im6.q16", "magick"],
    "display": ["/usr/bin/display", "display-im6.q16"],
}


class Failure(Exception):
    pass


def tool(name):
    for candidate in CANDIDATES.get(name, [name]):
        found = shutil.which(candidate)
        if found:
            return found
    raise Failure(f"{name} is not installed: this suite needs xvfb, x11-apps, "
                  "x11-xserver-utils, imagemagick, netpbm and ffmpeg")


def run(argv, stdout=None, env=None, check=True):
    argv = [tool(argv[0])] + [str(a) for a in argv[1:]]
    out = open(stdout, "wb") if stdout else subprocess.PIPE
    try:
        done = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, env=env, timeout=20)
    finally:
        if stdout:
            out.close()
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} exited with {done.returncode}: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return done


def path(name):
    return os.path.join(SCRATCH, name)


def xwdtool_decode(xwd, name=None):
    """Our reader's picture of an XWD file."""
    out = path((name or os.path.basename(xwd)) + ".ours.ppm")
    done = subprocess.run([XWDTOOL, "convert", "-q", xwd, out], capture_output=True)
    if done.returncode != 0:
        raise Failure(f"xwdtool cannot read {os.path.basename(xwd)}: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return read_pnm(out)


# ------------------------------------------------------------------ pictures


class Picture:
    """Rows of (red, green, blue) samples at a maxval, grey as three equal."""

    def __init__(self, width, height, pixels, maxval=255):
        self.width, self.height, self.pixels, self.maxval = width, height, pixels, maxval

    def to8(self, high_byte=False):
        """The same picture at maxval 255, each sample scaled to the nearest,
        or for 16-bit colour entries taken by its high byte."""
        if self.maxval == 255:
            return self
        if self.maxval == 65535 and high_byte:
            return Picture(self.width, self.height, [tuple(c >> 8 for c in p) for p in self.pixels])
        m = self.maxval
        return Picture(self.width, self.height,
                       [tuple((c * 255 + m // 2) // m for c in p) for p in self.pixels])


def make_picture(width, height, colour):
    return Picture(width, height, [colour(x, y) for y in range(height) for x in range(width)])


def _tokens(data, pos, count):
    out = []
    while len(out) < count:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        out.append(int(data[start:pos]))
    return out, pos + 1


def read_pnm(file):
    data = open(file, "rb").read()
    magic = data[:2]
    if magic == b"P7":
        end = data.index(b"ENDHDR\n")
        fields = dict(line.split(None, 1) for line in data[3:end].decode().splitlines()
                      if " " in line)
        width, height = int(fields["WIDTH"]), int(fields["HEIGHT"])
        depth, maxval, pos = int(fields["DEPTH"]), int(fields["MAXVAL"]), end + 7
    elif magic == b"P4":
        (width, height), pos = _tokens(data, 2, 2)
        stride = (width + 7) // 8
        pixels = []
        for y in range(height):
            row = data[pos + y * stride:pos + (y + 1) * stride]
            for x in range(width):
                v = 0 if row[x >> 3] >> (7 - (x & 7)) & 1 else 255
                pixels.append((v, v, v))
        return Picture(width, height, pixels)
    elif magic in (b"P5", b"P6"):
        (width, height, maxval), pos = _tokens(data, 2, 3)
        depth = 3 if magic == b"P6" else 1
    else:
        raise Failure(f"{file}: not a binary PNM or PAM file")
    size = 2 if maxval > 255 else 1
    count = width * height * depth
    raw = data[pos:pos + count * size]
    if len(raw) != count * size:
        raise Failure(f"{file}: the pixels are cut short")
    samples = raw if size == 1 else struct.unpack(f">{count}H", raw)
    pixels = []
    for i in range(0, count, depth):
        s = samples[i:i + depth]
        pixels.append((s[0], s[0], s[0]) if depth < 3 else tuple(s[:3]))
    return Picture(width, height, pixels, maxval)


def write_pnm(file, picture, kind="ppm"):
    w, h = picture.width, picture.height
    with open(file, "wb") as f:
        if kind == "ppm":
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(bytes(c for p in picture.pixels for c in p))
        elif kind == "pgm":
            f.write(b"P5\n%d %d\n255\n" % (w, h))
            f.write(bytes(p[0] for p in picture.pixels))
        else:
            f.write(b"P4\n%d %d\n" % (w, h))
            for y in range(h):
                row = bytearray((w + 7) // 8)
                for x in range(w):
                    if picture.pixels[y * w + x][0] == 0:
                        row[x >> 3] |= 0x80 >> (x & 7)
                f.write(bytes(row))


def expect_same(actual, expected, what):
    if (actual.width, actual.height) != (expected.width, expected.height):
        raise Failure(f"{what}: {actual.width}x{actual.height}, "
                      f"expected {expected.width}x{expected.height}")
    wrong = [i for i, (a, b) in enumerate(zip(actual.pixels, expected.pixels)) if a != b]
    if wrong:
        i = wrong[0]
        raise Failure(f"{what}: {len(wrong)} of {len(expected.pixels)} pixels differ; first at "
                      f"({i % expected.width}, {i // expected.width}): {actual.pixels[i]}, "
                      f"expected {expected.pixels[i]}")


def differs(actual, expected):
    try:
        expect_same(actual, expected, "")
        return False
    except Failure:
        return True


# Test pictures. Widths below are chosen to be and not to be multiples of 8
# and 32, so that row padding and bit order show.
WIDTHS = [7, 8, 32, 37]
HEIGHT = 5

EIGHT = [(r, g, b) for r in (0, 255) for g in (0, 255) for b in (0, 255)]
FOUR_LEVELS = (0, 24, 231, 255)
SIXTY_FOUR = [(FOUR_LEVELS[i & 3], FOUR_LEVELS[i >> 2 & 3], FOUR_LEVELS[i >> 4]) for i in range(64)]


def palette_colour(count, table_only=False):
    # Distinct colours: the red channel alone tells them apart.
    table = [((i * 53 + 7) % 256, (i * 97 + 3) % 256, (i * 151) % 256) for i in range(count)]
    if count == 2:
        table = [(16, 64, 240), (192, 48, 32)]
    if table_only:
        return table
    return lambda x, y: table[(x * 3 + y * 5 + x * y) % count]


def many_colours(x, y):
    return (x * 7 % 256, y * 50 % 256, (x * y * 3 + 11) % 256)


def grey_ramp(x, y):
    g = (x * 7 + y * 37) % 256
    return (g, g, g)


def bilevel(x, y):
    v = 255 if (x * 5 + y * 3 + x // 3) % 7 < 3 else 0
    return (v, v, v)


def from_table(table):
    return lambda x, y: table[((x // 3) + (y // 2) * 5 + (x * y) % 3) % len(table)]


# ------------------------------------------------------------------ XWD files

HEADER_FIELDS = ("header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height "
                 "xoffset byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel "
                 "bytes_per_line visual_class red_mask green_mask blue_mask bits_per_rgb "
                 "colormap_entries ncolors window_width window_height window_x window_y "
                 "window_bdrwidth").split()


def header11(file):
    data = open(file, "rb").read(100)
    values = struct.unpack(">25I", data)
    if values[1] != 7:
        values = struct.unpack("<25I", data)
    return dict(zip(HEADER_FIELDS, values))


def window_name(file):
    h = header11(file)
    return open(file, "rb").read(h["header_size"])[100:].split(b"\0")[0].decode(errors="replace")


def without_window_name(src, dst):
    """A copy of a version-7 file whose header ends at 100 bytes."""
    data = open(src, "rb").read()
    big = struct.unpack(">I", data[4:8])[0] == 7
    size = struct.unpack(">I" if big else "<I", data[:4])[0]
    head = bytearray(data[:100])
    struct.pack_into(">I" if big else "<I", head, 0, 100)
    open(dst, "wb").write(bytes(head) + data[size:])


def with_pixel_fields(src, dst, pixel_of):
    """A copy of a version-7 file whose colour entries carry other pixel values."""
    data = bytearray(open(src, "rb").read())
    h = header11(src)
    for i in range(h["ncolors"]):
        struct.pack_into(">I", data, h["header_size"] + 12 * i, pixel_of(i))
    open(dst, "wb").write(bytes(data))


# ------------------------------------------------------------------ X server


class XServer:
    """Xvfb on a display number of its own choosing, stopped by its pid."""

    def __init__(self, width, height, depth):
        self.geometry = f"{width}x{height}x{depth}"
        self.process = None
        self.clients = []

    def __enter__(self):
        read_end, write_end = os.pipe()
        log = open(path("Xvfb.log"), "wb")
        # -displayfd: the server takes a free display number and reports it
        # once it accepts clients.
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
            self.process = None
            err = open(path("Xvfb.log"), "rb").read().decode(errors="replace")
            raise Failure(f"Xvfb would not start at {self.geometry}: {err.strip()[-300:]}")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        self.env["DISPLAY"] = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        for client in self.clients:
            if client.poll() is None:
                client.kill()
            client.wait()
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def run(self, argv, stdout=None):
        return run(argv, stdout=stdout, env=self.env)

    def start(self, argv):
        client = subprocess.Popen([tool(argv[0])] + [str(a) for a in argv[1:]], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clients.append(client)
        return client

    def dump_window(self, name, out, ready, args=(), client=None):
        """xwd of the window called name, once it is there and our reading of
        it passes ready: a window is mapped a moment before it is drawn."""
        deadline = time.monotonic() + 10
        last = ""
        while time.monotonic() < deadline:
            if client is not None and client.poll() is not None:
                raise Failure(f"{os.path.basename(client.args[0])} exited with {client.returncode} "
                              f"before it showed a window named {name!r}")
            done = run(["xwd", "-name", name, "-out", out] + list(args), env=self.env, check=False)
            if done.returncode == 0:
                picture = xwdtool_decode(out)
                if ready(picture):
                    return picture
                last = "it never showed the picture"
            else:
                last = done.stderr.decode(errors="replace").strip()
            time.sleep(0.02)
        raise Failure(f"no dump of a window named {name!r}: {last}")

    def wait_gone(self, name):
        """A killed client's window can outlive it for a moment, and the next
        window may carry the same name."""
        deadline = time.monotonic() + 10
        while run(["xwd", "-name", name, "-out", os.devnull], env=self.env,
                  check=False).returncode == 0:
            if time.monotonic() > deadline:
                raise Failure(f"the window named {name!r} stays after its client is gone")
            time.sleep(0.01)


SERVER_WIDTH, SERVER_HEIGHT = 67, 43


def server_picture(depth):
    # At 15 and 16 bits only full and no intensity survive the server's
    # reduction exactly; at the other depths four levels a channel do.
    table = EIGHT if depth in (15, 16) else SIXTY_FOUR
    return make_picture(SERVER_WIDTH, SERVER_HEIGHT, from_table(table))


def channel_maxvals(xwd):
    h = header11(xwd)
    return [(1 << bin(h[m]).count("1")) - 1 for m in ("red_mask", "green_mask", "blue_mask")]


def at_maxvals(picture, maxvals):
    """Each 8-bit sample as the nearest level of a channel with fewer bits."""
    return Picture(picture.width, picture.height,
                   [tuple((c * m + 127) // 255 for c, m in zip(p, maxvals))
                    for p in picture.pixels])


def check_against_xwdtopnm(xwd, ours, what):
    """netpbm's reading of the same dump. Both are compared at the levels
    the visual has: scaling 5 or 6 bits to 8 is done differently (netpbm
    shifts the bits up, so level 4 of 31 is 32; the X server's colormap,
    ImageMagick and xwdtool repeat them and say 33)."""
    run(["xwdtopnm", xwd], stdout=path("netpbm.pnm"))
    theirs = read_pnm(path("netpbm.pnm")).to8()
    maxvals = channel_maxvals(xwd)
    if maxvals != [0, 0, 0] and max(maxvals) < 255:
        theirs, ours = at_maxvals(theirs, maxvals), at_maxvals(ours, maxvals)
    expect_same(theirs, ours, what + ", xwdtopnm against xwdtool")


def server_refuses_case(depth):
    """Xvfb has no screen of this depth (README.md); should one start, the
    dump cases must cover it."""
    try:
        with XServer(SERVER_WIDTH, SERVER_HEIGHT, depth):
            pass
    except Failure as failure:
        print("known difference, Xvfb:", str(failure).replace("\n", " "))
        return
    raise Failure(f"Xvfb now starts at depth {depth}: add its dump cases and update README.md")


def server_case(depth, layout):
    picture = server_picture(depth)
    write_pnm(path("shown.ppm"), picture)
    window = layout.startswith("window")
    size = (SERVER_WIDTH + 30, SERVER_HEIGHT + 20) if window else (SERVER_WIDTH, SERVER_HEIGHT)
    with XServer(size[0], size[1], depth) as server:
        args = ["-xy"] if layout.endswith("xy") else []
        if window:
            name = f"interop {depth} bits"
            # The server's default visual: ImageMagick would otherwise pick a
            # 32-bit one on a 15- or 16-bit screen.
            server.start(["display", "-visual", "default", "-title", name, "-geometry", "+5+7",
                          path("shown.ppm")])
            args += ["-name", name, "-nobdrs"]
        else:
            # display exits with 1 after it has set the root's background.
            run(["display", "-window", "root", path("shown.ppm")], env=server.env, check=False)
            args += ["-root"]
        dump = path("dump.xwd")
        if window:
            # Waits for the picture; one that never comes fails below.
            ours = server.dump_window(name, dump, lambda p: not differs(p, picture),
                                      [a for a in args if a in ("-xy", "-nobdrs")])
        else:
            server.run(["xwd"] + args + ["-out", dump])
            ours = xwdtool_decode(dump)
        if layout.endswith("xy"):
            # netpbm reads no XYPixmap deeper than 1 (README.md): it checks
            # our reading of a ZPixmap dump of the same screen instead.
            refused = run(["xwdtopnm", dump], stdout=path("netpbm.pnm"), check=False)
            if refused.returncode == 0:
                raise Failure("xwdtopnm now reads XYPixmap dumps: compare them, update README.md")
            zdump = path("zdump.xwd")
            server.run(["xwd"] + [a for a in args if a != "-xy"] + ["-out", zdump])
            check_against_xwdtopnm(zdump, xwdtool_decode(zdump), f"depth {depth} ZPixmap dump")
        elif not window:
            # Many levels of every channel, as the server reduced them:
            # netpbm's scaling of them to 8 bits against ours.
            ramp = make_picture(SERVER_WIDTH, SERVER_HEIGHT,
                                lambda x, y: ((x * 4 + y) % 256, (x + y * 6) % 256, (x * y) % 256))
            write_pnm(path("ramp.ppm"), ramp)
            run(["display", "-window", "root", path("ramp.ppm")], env=server.env, check=False)
            server.run(["xwd", "-root", "-out", path("ramp.xwd")])
            check_against_xwdtopnm(path("ramp.xwd"), xwdtool_decode(path("ramp.xwd")),
                                   f"depth {depth} dump of a ramp")
    h = header11(dump)
    if h["pixmap_depth"] != depth:
        raise Failure(f"the server wrote depth {h['pixmap_depth']}, not {depth}")
    if h["pixmap_format"] != (1 if layout.endswith("xy") else 2):
        raise Failure(f"xwd wrote pixmap_format {h['pixmap_format']}")
    if window and h["header_size"] <= 100:
        raise Failure("a named window's dump carries no name")
    what = f"depth {depth} {layout} dump"
    expect_same(ours, picture, what + " read by xwdtool")
    if not layout.endswith("xy"):
        check_against_xwdtopnm(dump, ours, what)


# ------------------------------------------------------------ files of others


def magick_case(kind):
    jobs = []
    for width in WIDTHS:
        height = HEIGHT
        if kind == "truecolor":
            colour, args = many_colours, ["-type", "TrueColor"]
        elif kind.startswith("palette"):
            count = int(kind[len("palette"):])
            # Tall enough to use every colour of the palette.
            height = max(HEIGHT, -(-count // width))
            table = palette_colour(count, table_only=True)
            colour = (lambda x, y, w=width, t=table: t[(x + y * w) % len(t)])
            args = ["-type", "Palette"]
        elif kind == "grey":
            colour, args = grey_ramp, ["-type", "Grayscale"]
        else:
            colour, args = bilevel, ["-type", "Bilevel"]
        source = make_picture(width, height, colour)
        write_pnm(path(f"source-{width}.ppm"), source)
        out = path(f"magick-{kind}-{width}.xwd")
        # ImageMagick takes a while to start: the widths are made side by side.
        argv = [tool("convert"), path(f"source-{width}.ppm")] + args + [out]
        jobs.append((width, source, out, subprocess.Popen(argv, stderr=subprocess.PIPE)))
    for width, source, out, job in jobs:
        if job.wait() != 0:
            raise Failure(f"ImageMagick could not write {out}: {job.stderr.read().decode()}")
        h = header11(out)
        if kind.startswith("palette") and (h["pixmap_depth"] > 8 or
                                           h["ncolors"] != len(set(source.pixels))):
            raise Failure(f"ImageMagick wrote no palette of the picture's colours: {h}")
        expect_same(xwdtool_decode(out), source,
                    f"ImageMagick {kind}, width {width} (depth {h['pixmap_depth']}, "
                    f"{h['bits_per_pixel']} bits per pixel, byte order {h['byte_order']})")


def pnmtoxwd_case(kind):
    # Only the file that xwud must judge needs a server.
    with XServer(64, 16, 24) if kind == "pseudodepth4" else contextlib.nullcontext() as server:
        for width in WIDTHS:
            options = []
            if kind == "pgm":
                source, form = make_picture(width, HEIGHT, grey_ramp), "pgm"
            elif kind == "pbm":
                source, form = make_picture(width, HEIGHT, bilevel), "pbm"
            elif kind.startswith("pseudodepth"):
                bits = int(kind[len("pseudodepth"):])
                source, form = make_picture(width, HEIGHT, palette_colour(16)), "ppm"
                options = ["-pseudodepth", str(bits)]
            elif kind == "directcolor":
                source, form = make_picture(width, HEIGHT, many_colours), "ppm"
                options = ["-directcolor"]
            elif kind == "ppm-deep":
                # More than 256 colours: pnmtoxwd then writes 32-bit pixels.
                height = 300 // width + 1
                source = make_picture(width, height,
                                      lambda x, y, w=width: ((x + y * w) % 256, (x + y * w) // 256 * 90,
                                                             (x * 11 + y * 3) % 256))
                form = "ppm"
            else:
                source, form = make_picture(width, HEIGHT, many_colours), "ppm"
            write_pnm(path("source." + form), source, form)
            name = f"netpbm-{kind}-{width}"
            out = path(name + ".xwd")
            run(["pnmtoxwd"] + options + [path("source." + form)], stdout=out)
            h = header11(out)
            ours = xwdtool_decode(out)
            what = (f"pnmtoxwd {kind}, width {width} (depth {h['pixmap_depth']}, "
                    f"{h['bits_per_pixel']} bits per pixel, visual {h['visual_class']})")
            if kind in ("ppm-deep", "directcolor") and h["bits_per_pixel"] != 32:
                raise Failure(what + ": expected 32-bit pixels")
            if kind == "pseudodepth4":
                # pnmtoxwd announces 4 bits a pixel but writes one pixel a byte
                # (README.md): xwdtool must read the file as X does.
                if not differs(ours, source):
                    raise Failure(what + ": now matches its source; update README.md")
                expect_same(ours, xwud_read(server, out, name), what + ", xwdtool against xwud")
            else:
                expect_same(ours, source, what)


# ---------------------------------------------------------- our files, read


# Where a peer reads one of our files differently, for a reason found and
# written down in README.md: (case, reader) gives the widths it happens at
# (None: all) and the reason. The case checks that the difference is still
# there and nowhere else, so that the table cannot go stale.
X10 = "xwdtopnm's X10 layout: 12-byte colour entries, rows padded to 16 bits, byte pixels"
FFMPEG_1BIT = ("ffmpeg takes a 1-bit file's pixels to start right after the header, where the "
               "colormap is, and shows 0 white and 1 black whatever the colormap says")
FFMPEG_4BIT = "ffmpeg reads no 4-bit pixels (\"Not yet implemented in FFmpeg\")"
KNOWN = {
    ("ours-v7-d1", "ffmpeg"): (None, FFMPEG_1BIT),
    ("ours-v7-d4", "ffmpeg"): (None, FFMPEG_4BIT),
}
for d in (1, 4, 8, 16, 24, 32):
    KNOWN[(f"ours-v6-d{d}", "xwdtopnm")] = (None, X10)

# 40 has bitmap_pad 32, 37 and 7 have 8.
OURS_WIDTHS = [7, 37, 40]


def magick_read(xwd, name):
    out = path(name + ".magick.ppm")
    run(["convert", xwd, "-depth", "16", "ppm:" + out])
    # Our colour entries hold the 8-bit value in the high byte.
    return read_pnm(out).to8(high_byte=True)


def netpbm_read(xwd, name):
    out = path(name + ".netpbm.pnm")
    run(["xwdtopnm", xwd], stdout=out)
    return read_pnm(out).to8(high_byte=True)


def ffmpeg_command(xwd):
    return ["ffmpeg", "-nostdin", "-v", "error", "-i", xwd, "-f", "image2pipe", "-vcodec", "ppm",
            "-pix_fmt", "rgb24", "-"]


def ffmpeg_read(xwd, name):
    out = path(name + ".ffmpeg.ppm")
    run(ffmpeg_command(xwd), stdout=out)
    return read_pnm(out)


def xwud_read(server, xwd, name):
    """xwud shows the file in a window titled after the file's window name;
    xwd dumps the window at 24 bits."""
    title = "xwud: " + window_name(xwd)
    viewer = server.start(["xwud", "-in", xwd])
    # Every picture shown has more than one colour; the empty window has one.
    shown = server.dump_window(title, path(name + ".shown.xwd"),
                               lambda p: len(set(p.pixels)) > 1, client=viewer)
    viewer.kill()
    viewer.wait()
    server.wait_gone(title)
    return shown


READERS = {"xwdtopnm": netpbm_read, "ImageMagick": magick_read, "ffmpeg": ffmpeg_read}


def write_ours(version, depth, source, name):
    write_pnm(path("source.ppm"), source)
    xwd = path(name + ".xwd")
    done = subprocess.run([XWDTOOL, "convert", "-q", "--xwd-version", str(version), "--depth",
                           str(depth), path("source.ppm"), xwd], capture_output=True)
    if done.returncode != 0:
        raise Failure(f"xwdtool cannot write {name}: {done.stderr.decode().strip()}")
    return xwd


def ours_case(version, depth):
    case = f"ours-v{version}-d{depth}"
    readers = ["xwdtopnm"] if version == 6 else ["xwdtopnm", "ImageMagick", "xwud", "ffmpeg"]
    problems = []
    with XServer(64, 16, 24) as server:
        for width in OURS_WIDTHS:
            source = make_picture(width, HEIGHT, palette_colour(16))
            name = f"v{version}-d{depth}-w{width}"
            xwd = write_ours(version, depth, source, name)
            ours = xwdtool_decode(xwd, name)
            # One bit cannot hold the sixteen colours; the others can.
            if depth >= 4:
                expect_same(ours, source, f"{name} read back by xwdtool")
            for reader in readers:
                widths, reason = KNOWN.get((case, reader), (set(), None))
                expected_to_differ = widths is None or width in widths
                try:
                    if reader == "xwud":
                        theirs = xwud_read(server, xwd, name)
                    else:
                        theirs = READERS[reader](xwd, name)
                    expect_same(theirs, ours, f"{name} read by {reader}, against xwdtool")
                    if expected_to_differ:
                        problems.append(f"{name}: {reader} now reads it as xwdtool does; the known"
                                        f" difference ({reason}) is gone: update KNOWN and README.md")
                except Failure as failure:
                    if expected_to_differ:
                        print(f"known difference, {reader}: {reason}\n  {failure}")
                    else:
                        problems.append(str(failure))
    if problems:
        raise Failure("\n".join(problems))


def x10_model_case():
    """The layout netpbm takes version-6 files to have, proved on our own
    file: rewritten with 12-byte colour entries and rows padded to 16 bits,
    xwdtopnm reads it as xwdtool reads the original."""
    for width in OURS_WIDTHS:
        source = make_picture(width, HEIGHT, palette_colour(16))
        name = f"v6-d8-w{width}"
        xwd = write_ours(6, 8, source, name)
        ours = xwdtool_decode(xwd, name)
        data = open(xwd, "rb").read()
        count = struct.unpack(">h", data[38:40])[0]
        entries = [struct.unpack(">4H", data[40 + 8 * i:48 + 8 * i]) for i in range(count)]
        stored, wanted = (width + 3) // 4 * 4, (width + 1) // 2 * 2
        rows = data[40 + 8 * count:]
        rewritten = path(name + ".x10.xwd")
        with open(rewritten, "wb") as f:
            f.write(data[:40])
            f.write(b"".join(struct.pack(">I3H2x", *e) for e in entries))
            f.write(b"".join(rows[y * stored:y * stored + wanted] for y in range(HEIGHT)))
        expect_same(netpbm_read(rewritten, name), ours, f"{name} in netpbm's X10 layout")


def pixel_field_case():
    """Peers find a pixel's colour by the entry's position, not by its pixel
    field: our file (pixel i + 1 in entry i) and copies with pixel i and
    n - 1 - i read the same."""
    source = make_picture(37, HEIGHT, palette_colour(16))
    with XServer(64, 16, 24) as server:
        for depth in (1, 8):
            ours = write_ours(7, depth, source, f"d{depth}")
            count = header11(ours)["ncolors"]
            reference = xwdtool_decode(ours)
            variants = {"written": None, "i": lambda i: i, "reversed": lambda i: count - 1 - i}
            for label, pixel_of in variants.items():
                name = f"d{depth}-pixel-{label}"
                other = ours
                if pixel_of is not None:
                    other = path(name + ".xwd")
                    with_pixel_fields(ours, other, pixel_of)
                    expect_same(xwdtool_decode(other), reference, f"{name} read by xwdtool")
                expect_same(netpbm_read(other, name), reference, f"{name} read by xwdtopnm")
                expect_same(magick_read(other, name), reference, f"{name} read by ImageMagick")
                expect_same(xwud_read(server, other, name), reference, f"{name} read by xwud")


def with_fields(src, dst, **fields):
    """A copy of a version-7 file with some header fields changed."""
    data = bytearray(open(src, "rb").read())
    big = struct.unpack(">I", data[4:8])[0] == 7
    for field, value in fields.items():
        struct.pack_into(">I" if big else "<I", data, 4 * HEADER_FIELDS.index(field), value)
    open(dst, "wb").write(bytes(data))


def pixel_bits(xwd, offset):
    """A 1-bit file's rows as stored from offset on, most significant bit
    leftmost, 0 white and 1 black."""
    h, data = header11(xwd), open(xwd, "rb").read()
    pixels = []
    for y in range(h["pixmap_height"]):
        row = data[offset + y * h["bytes_per_line"]:]
        for x in range(h["pixmap_width"]):
            v = 0 if row[x >> 3] >> (7 - (x & 7)) & 1 else 255
            pixels.append((v, v, v))
    return Picture(h["pixmap_width"], h["pixmap_height"], pixels)


def pairs_swapped(picture):
    """Each row with pixels 0 and 1, 2 and 3, ... exchanged."""
    w, pixels = picture.width, []
    for y in range(picture.height):
        row = list(picture.pixels[y * w:(y + 1) * w])
        row[0:w - 1:2], row[1::2] = row[1::2], row[0:w - 1:2]
        pixels += row
    return Picture(w, picture.height, pixels)


def causes_case():
    """Each known difference and each fix of ours over our version-7 files,
    pinned by changing only what README.md blames: a known difference goes
    away, a fix undone brings its misreading back."""
    with XServer(64, 16, 24) as server:
        source = make_picture(40, HEIGHT, palette_colour(16))
        for depth in (1, 8):
            # (A) 1- and 8-bit rows said to be LSBFirst with bitmap_pad 32:
            # xwdtopnm reverses their bytes in 32-bit groups.
            name = f"d{depth}-lsb"
            xwd = write_ours(7, depth, source, name)
            ours = xwdtool_decode(xwd, name)
            with_fields(xwd, path(name + ".old.xwd"), byte_order=0)
            expect_same(xwdtool_decode(path(name + ".old.xwd")), ours, name + " by xwdtool")
            if not differs(netpbm_read(path(name + ".old.xwd"), name), ours):
                raise Failure(f"{name}: xwdtopnm now reads LSBFirst pad-32 rows; update README.md (A)")

        # (C) xwdtopnm needs TrueColor, and LSBFirst 32-bit pixels in groups
        # of 32 bits, the larger of bitmap_unit and bitmap_pad.
        xwd = write_ours(7, 32, source, "d32")
        ours = xwdtool_decode(xwd, "d32")
        for fields, agrees in (({"visual_class": 5, "bitmap_unit": 8}, False),
                               ({"visual_class": 5}, False),
                               ({"bitmap_unit": 8, "bitmap_pad": 8}, False),
                               ({"bitmap_unit": 8}, True)):
            label = "d32 with " + ", ".join(f"{k} {v}" for k, v in fields.items())
            with_fields(xwd, path("d32.old.xwd"), **fields)
            if differs(netpbm_read(path("d32.old.xwd"), "d32.old"), ours) == agrees:
                raise Failure(f"{label}: xwdtopnm now {'mis' if agrees else ''}reads it; "
                              "update README.md (C)")

        # The window name: xwud refuses a file without one.
        xwd = write_ours(7, 8, source, "d8-named")
        without_window_name(xwd, path("d8.bare.xwd"))
        refused = run(["xwud", "-dumpheader", "-in", path("d8.bare.xwd")], env=server.env,
                      check=False)
        if refused.returncode == 0 or b"win_name_size" not in refused.stderr:
            raise Failure("xwud now reads a file without a window name: update README.md")

        # (B) 4-bit pixels stored left pixel high, said to be LSBFirst: X and
        # ImageMagick take the left pixel from the low nibble.
        xwd = write_ours(7, 4, source, "d4")
        ours = xwdtool_decode(xwd, "d4")
        with_fields(xwd, path("d4.old.xwd"), byte_order=0)
        expect_same(magick_read(path("d4.old.xwd"), "d4.old"), pairs_swapped(ours),
                    "LSBFirst d4 by ImageMagick, against xwdtool with pairs swapped")
        expect_same(xwud_read(server, path("d4.old.xwd"), "d4.old"), pairs_swapped(ours),
                    "LSBFirst d4 by xwud, against xwdtool with pairs swapped")

        # (E) ffmpeg shows a 1-bit file's bytes from the end of the header on,
        # the colormap first, as 0 white and 1 black: pnmtoxwd's as ours.
        write_pnm(path("d1-source.pbm"), make_picture(40, HEIGHT, bilevel), "pbm")
        run(["pnmtoxwd", path("d1-source.pbm")], stdout=path("netpbm-d1.xwd"))
        for xwd in (write_ours(7, 1, source, "d1"), path("netpbm-d1.xwd")):
            name = os.path.basename(xwd)
            expect_same(ffmpeg_read(xwd, name), pixel_bits(xwd, header11(xwd)["header_size"]),
                        f"{name} by ffmpeg, against its bits from the end of the header")
        # So a black and white file of ours without its colormap and with
        # the bits inverted reads right.
        xwd = write_ours(7, 1, make_picture(40, HEIGHT, bilevel), "d1-bw")
        h, data = header11(xwd), open(xwd, "rb").read()
        start = h["header_size"] + 12 * h["ncolors"]
        open(path("d1-bw.bare.xwd"), "wb").write(
            data[:h["header_size"]] + bytes(255 - b for b in data[start:]))
        with_fields(path("d1-bw.bare.xwd"), path("d1-bw.bare.xwd"), ncolors=0)
        expect_same(ffmpeg_read(path("d1-bw.bare.xwd"), "d1-bw.bare"), xwdtool_decode(xwd),
                    "d1 without colormap, bits inverted, by ffmpeg")

        # (F) ffmpeg refuses pnmtoxwd's 4-bit files as it refuses ours.
        write_pnm(path("d4-source.ppm"), source)
        run(["pnmtoxwd", "-pseudodepth", "4", path("d4-source.ppm")], stdout=path("netpbm-d4.xwd"))
        for xwd in (path("d4.xwd"), path("netpbm-d4.xwd")):
            refused = run(ffmpeg_command(xwd), check=False)
            if refused.returncode == 0 or b"Not yet implemented" not in refused.stderr:
                raise Failure(f"ffmpeg now reads {os.path.basename(xwd)}: update KNOWN and README.md")


# ------------------------------------------------------------------ cases

CASES = {}
for d in (8, 15, 16, 24, 30):
    for layout in ("z", "xy", "window", "window-xy"):
        CASES[f"server-d{d}-{layout}"] = (lambda d=d, layout=layout: server_case(d, layout))
for d in (1, 4):
    CASES[f"server-d{d}-refused"] = (lambda d=d: server_refuses_case(d))
for kind in ("truecolor", "palette2", "palette16", "palette256", "grey", "bilevel"):
    CASES[f"magick-{kind}"] = (lambda kind=kind: magick_case(kind))
for kind in ("ppm", "ppm-deep", "pgm", "pbm", "pseudodepth4", "pseudodepth8", "directcolor"):
    CASES[f"pnmtoxwd-{kind}"] = (lambda kind=kind: pnmtoxwd_case(kind))
for d in (1, 4, 8, 16, 24, 32):
    CASES[f"ours-v7-d{d}"] = (lambda d=d: ours_case(7, d))
for d in (1, 4, 8, 16, 24, 32):
    CASES[f"ours-v6-d{d}"] = (lambda d=d: ours_case(6, d))
CASES["netpbm-x10-layout"] = x10_model_case
CASES["pixel-field"] = pixel_field_case
CASES["causes"] = causes_case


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
    if args.case not in CASES or not args.xwdtool:
        parser.error("give --xwdtool and one of: " + ", ".join(CASES))
    XWDTOOL = args.xwdtool
    with tempfile.TemporaryDirectory(prefix="xwd-interop-") as scratch:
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
