// SPDX-License-Identifier: MIT
// xwdtool used the way xwd, netpbm, ImageMagick and ffmpeg users use their
// tools: pipes in and out, --version, -o, PBM and PNM as netpbm writes
// them, and a note for whatever a conversion loses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/xwd_file_builder.h"
#include "tests/tools/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Picture;
using e2e::Result;
using e2e::ScratchDir;
using e2e::Streams;
using e2e::xwdtool;

// The streamed part is evaluated only on failure, so a call passed directly as run is made again
// to print its output. Standard output is cut to 300 bytes because it may be a whole picture.
#define EXPECT_RUN(run, code)                                             \
  EXPECT_EQ((run).status, code) << "stdout: " << (run).out.substr(0, 300) \
                                << "\nstderr: " << (run).err

// Packed as 0xRRGGBB, each channel wrapped to 8 bits: x = 1, y = 2 gives 7, 50 and 13, that is
// 0x07320D.
uint32_t manyColours(uint32_t x, uint32_t y) {
  return (x * 7 % 256) << 16 | (y * 25 % 256) << 8 | (x * y + 11) % 256;
}
// The first row starts black, white, white, black, and the pattern shifts from row to row.
uint32_t blackAndWhite(uint32_t x, uint32_t y) { return (x * 3 + y) % 4 < 2 ? 0 : 0xFFFFFF; }
uint32_t greys(uint32_t x, uint32_t y) {
  // One value goes into all three channels, so x = 1, y = 1 gives 36 and the colour 0x242424.
  uint32_t g = (x * 29 + y * 7) % 256;
  return g << 16 | g << 8 | g;
}

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void putText(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when a program is run on it next.
  std::ofstream(path, std::ios::binary) << bytes;
}

Picture pngOf(const std::string& bytes, const ScratchDir& dir) {
  // The PNG reader takes a path, so the bytes pass through a fixed name in dir, which each call
  // overwrites. A test that lists the names in dir would see this file too.
  putText(dir / "decoded.png", bytes);
  return e2e::readPng(dir / "decoded.png");
}

// Only the header: the caller appends the pixels, 4 bytes each, or fewer than the header promises
// to make a file that is cut short.
std::string xwd11Header(uint32_t width, uint32_t height) {
  return text(xwdtest::bytesOf(e2e::trueColorHeader(width, height)));
}

// ------------------------------------------------------------------ pipes

// "-" is standard input or output wherever a file name goes, and
// /dev/stdin reads like "-": what comes out is what the same files by name
// give.
TEST(Pipes, StandardInputAndOutputEveryWay) {
  ScratchDir dir;
  const Picture p = e2e::makePicture(37, 10, manyColours);
  e2e::writePpm(dir / "in.ppm", p);
  // These conversions by name give both the inputs for the pipes and the bytes that the piped
  // outputs are compared with.
  ASSERT_EQ(xwdtool({"convert", dir / "in.ppm", dir / "in.xwd"}).status, 0);
  ASSERT_EQ(xwdtool({"convert", dir / "in.ppm", dir / "in.png"}).status, 0);
  const std::string xwd = text(e2e::readBytes(dir / "in.xwd"));
  const std::string ppm = text(e2e::readBytes(dir / "in.ppm"));
  const std::string png = text(e2e::readBytes(dir / "in.png"));

  struct Case {
    std::vector<std::string> args;
    std::string input;  // on a pipe as standard input; none when empty
    std::string file;   // the output by name, or "" for standard output
    // Gets the output's bytes wherever they went, so one check serves both a named file and
    // standard output.
    std::function<void(const std::string& output)> check;
  } cases[] = {
      {{"convert", "-", dir / "a.png"},
       xwd,
       dir / "a.png",
       [&](const std::string& out) { EXPECT_EQ(pngOf(out, dir), p); }},
      {{"convert", "-", "-", "--to", "ppm"},
       xwd,
       "",
       [&](const std::string& out) { EXPECT_EQ(e2e::readPnmBytes(out), p); }},
      {{"convert", dir / "in.xwd", "-", "-t", "png"},
       "",
       "",
       [&](const std::string& out) { EXPECT_EQ(pngOf(out, dir), p); }},
      {{"convert", "-", "-", "--to=xwd"},
       ppm,
       "",
       [&](const std::string& out) { EXPECT_TRUE(out == xwd) << out.size() << " bytes"; }},
      {{"convert", "-", dir / "b.xwd"},
       png,
       dir / "b.xwd",
       [&](const std::string& out) { EXPECT_TRUE(out == xwd) << out.size() << " bytes"; }},
      {{"convert", "/dev/stdin", dir / "c.ppm"},
       xwd,
       dir / "c.ppm",
       [&](const std::string& out) { EXPECT_EQ(e2e::readPnmBytes(out), p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Streams streams;
    // No input means a null standard input, not an empty pipe: an empty pipe is an error of its
    // own, which ReadsThatFailSayWhy covers.
    streams.in = c.input.empty() ? Streams::Null : Streams::Pipe;
    streams.input = c.input;
    Result run = e2e::xwdtoolWith(c.args, streams);
    EXPECT_RUN(run, 0);
    // None of these conversions loses anything, so not even a note may appear.
    EXPECT_EQ(run.err, "");
    c.check(c.file.empty() ? run.out : text(e2e::readBytes(c.file)));
    if (!c.file.empty()) {
      EXPECT_EQ(run.out, "") << "standard output stays empty";
    }
  }

  // info: the same line as for the file, about standard input.
  Result named = xwdtool({"info", dir / "in.xwd"});
  ASSERT_EQ(named.status, 0);
  Streams streams;
  streams.in = Streams::Pipe;
  streams.input = xwd;
  Result piped = e2e::xwdtoolWith({"info", "-"}, streams);
  EXPECT_RUN(piped, 0);
  ASSERT_NE(named.out.find(": "), std::string::npos) << named.out;
  // Everything from the first ": " on must be the same; only the file name in front of it gives
  // way to "standard input".
  EXPECT_EQ(piped.out, "standard input" + named.out.substr(named.out.find(": ")));
  Result json = e2e::xwdtoolWith({"info", "--json", "-"}, streams);
  EXPECT_RUN(json, 0);
  // rfind from position 0 can match only at the start, so this tests a prefix. The JSON keeps the
  // "-" as it was given, where the plain line spells it out.
  EXPECT_EQ(json.out.rfind("[\n  {\"file\": \"-\", \"version\": 7, ", 0), 0u) << json.out;
}

// A FIFO given by name is read as standard input is.
TEST(Pipes, NamedFifoIsReadLikeStandardInput) {
  ScratchDir dir;
  const Picture p = e2e::makePicture(20, 9, manyColours);
  e2e::writePpm(dir / "in.ppm", p);
  ASSERT_EQ(xwdtool({"convert", dir / "in.ppm", dir / "in.xwd"}).status, 0);
  const std::vector<uint8_t> xwd = e2e::readBytes(dir / "in.xwd");
  // The FIFO has to exist before the writer starts, or the writer would create a plain file under
  // that name.
  ASSERT_EQ(mkfifo((dir / "fifo.xwd").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", dir / "fifo.xwd", dir / "out.ppm"},
        std::vector<std::string>{"info", dir / "fifo.xwd"}}) {
    // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs a
    // thread beside the tool. The bytes are used up by the reading, so each command gets its own
    // writer.
    std::thread writer([&] { e2e::writeBytes(dir / "fifo.xwd", xwd); });
    Result run = xwdtool(args);
    writer.join();
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(e2e::readPnm(dir / "out.ppm"), p);
}

// Past what is kept in memory, a pipe is copied to a scratch file in
// $TMPDIR, which is gone when the conversion ends.
TEST(Pipes, LargeInputGoesThroughAScratchFileThatIsRemoved) {
  // The spool folder serves only as TMPDIR, so whatever is found in it at the end was left by the
  // conversion.
  ScratchDir dir, spool;
  const uint32_t width = 2500, height = 2000;  // 20 MB of 32-bit pixels
  std::string xwd = xwd11Header(width, height);
  // The size_t comes first so that the product is computed in that type; reserving 20,000,000
  // bytes at once spares the string repeated growth.
  xwd.reserve(xwd.size() + size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The casts keep the low 8 bits, so x = 300 is stored as 44. What the channels mean does not
      // matter here, since two conversions of the same bytes are compared with each other.
      const char pixel[4] = {0, char(x), char(y), char(x ^ y)};
      xwd.append(pixel, 4);
    }
  }
  putText(dir / "big.xwd", xwd);
  // The same bytes read by name give the picture the piped run has to match.
  ASSERT_EQ(xwdtool({"convert", dir / "big.xwd", dir / "named.ppm"}).status, 0);
  Streams streams;
  streams.in = Streams::Pipe;
  streams.input = xwd;
  streams.env = {"TMPDIR=" + spool.path()};
  Result run = e2e::xwdtoolWith({"convert", "-", dir / "piped.ppm"}, streams);
  EXPECT_RUN(run, 0);
  EXPECT_TRUE(e2e::readBytes(dir / "piped.ppm") == e2e::readBytes(dir / "named.ppm"));
  EXPECT_EQ(spool.names(), std::vector<std::string>{}) << "the scratch file is removed";
}

// A read that cannot be had says why: an empty pipe, a terminal, a read
// error, a pipe cut short. Nothing is written.
TEST(Pipes, ReadsThatFailSayWhy) {
  ScratchDir dir;
  // A row is 37 * 4 = 148 bytes, so the header is followed by four whole rows and 10 bytes of the
  // fifth. That is why the message says "after row 4 of 10".
  const std::string cut = xwd11Header(37, 10) + std::string(37 * 4 * 4 + 10, '\x55');
  // On Linux /proc/self/mem opens, but reading at its start fails because nothing is mapped there,
  // which gives a real read error without a faulty disk. In the last case the input is cut short
  // as well, which alone would end with status 1; status 2 shows that the terminal on standard
  // output is reported instead.
  struct Case {
    std::vector<std::string> args;
    Streams::Kind in;
    std::string input;
    Streams::Kind out;
    int status;
    std::string err;
  } cases[] = {
      {{"convert", "-", dir / "o.png"},
       Streams::Pipe,
       "",
       Streams::Null,
       1,
       "xwdtool: standard input: is empty\n"},
      {{"info", "-"}, Streams::Pipe, "", Streams::Null, 1, "xwdtool: standard input: is empty\n"},
      {{"convert", "-", dir / "o.png"},
       Streams::Terminal,
       "",
       Streams::Null,
       1,
       "xwdtool: standard input: is a terminal; pipe a picture in, or name a file\n"},
      {{"convert", "-", dir / "o.png"},
       Streams::Pipe,
       cut,
       Streams::Null,
       1,
       "xwdtool: standard input: the file ends too early: it is cut short (after row 4 of 10)\n"},
      {{"convert", "/proc/self/mem", dir / "o.png"},
       Streams::Null,
       "",
       Streams::Null,
       1,
       "xwdtool: /proc/self/mem: cannot read the file: Input/output error\n"},
      {{"info", "/proc/self/mem"},
       Streams::Null,
       "",
       Streams::Null,
       1,
       "xwdtool: /proc/self/mem: cannot read the file: Input/output error\n"},
      {{"convert", "-", "-", "--to", "png"},
       Streams::Pipe,
       cut,
       Streams::Terminal,
       2,
       "xwdtool: standard output is a terminal; redirect it to a file or a pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Streams streams;
    streams.in = c.in;
    streams.input = c.input;
    streams.out = c.out;
    Result run = e2e::xwdtoolWith(c.args, streams);
    EXPECT_RUN(run, c.status);
    EXPECT_EQ(run.err, c.err);
    // The test puts no files of its own into dir, so even a leftover temporary would show here.
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "nothing is written";
  }
}

// ---------------------------------------------------------------- options

TEST(Version, TheProgramsVersionAndTheXwdVersionHaveTheirOwnNames) {
  Result version = xwdtool({"--version"});
  EXPECT_RUN(version, 0);
  EXPECT_EQ(version.out, std::string("xwdtool (xwdfilter) ") + XWD_PROJECT_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  // The option's old meaning stops a script rather than printing this.
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {{"convert", "--version", "6", "a.ppm", "b.xwd"}, "--xwd-version 6"},
      {{"convert", "a.ppm", "b.xwd", "--version=7"}, "--xwd-version 7"},
  };
  // The files a.ppm and b.xwd are not created, so the message has to come from the arguments and
  // not from opening a file. Both ways of giving a value, after a space and after "=", must lead
  // to the hint with that same value.
  for (const Case& c : cases) {
    Result run = xwdtool(c.args);
    EXPECT_RUN(run, 2);
    // Only the start is compared, which leaves room for more text after the hint.
    EXPECT_EQ(run.err.rfind("xwdtool: --version prints xwdtool's version; the XWD version of the "
                            "output is " +
                                c.hint + "\n",
                            0),
              0u)
        << run.err;
  }
  ScratchDir dir;
  e2e::writePpm(dir / "in.ppm", e2e::makePicture(5, 3, manyColours));
  EXPECT_RUN(xwdtool({"convert", "--xwd-version", "6", dir / "in.ppm", dir / "v6.xwd"}), 0);
  // The version is the second big-endian 32-bit word of an XWD header, at offset 4.
  EXPECT_EQ(e2e::bigEndian32(e2e::readBytes(dir / "v6.xwd"), 4), 6u);
}

// -o always names a folder: a name that looks like a picture's is refused
// unless it is a folder already, and one output is named after its input.
TEST(OutputFolder, MinusONamesAFolderNeverTheOutput) {
  ScratchDir dir;
  e2e::writePpm(dir / "in.ppm", e2e::makePicture(5, 3, manyColours));
  ASSERT_EQ(xwdtool({"convert", dir / "in.ppm", dir / "in.xwd"}).status, 0);
  // This name looks like a picture's but is a folder already, which is the exception the fourth
  // case needs. The folder pngs of the last case is left for the tool to make.
  fs::create_directory(dir / "shots.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;      // how it starts
    std::string written;  // "" when nothing may be
  } cases[] = {
      {{"convert", "-o", dir / "out.png", dir / "in.xwd"},
       2,
       "xwdtool: -o names the folder for the outputs, and '" + dir / "out.png" +
           "' looks like a file name; to name the output, give it after the input: xwdtool "
           "convert IN " +
           dir / "out.png",
       ""},
      {{"convert", "--to", "png", "-o", dir / "out.ppm", dir / "in.xwd"},
       2,
       "xwdtool: -o names the folder for the outputs",
       ""},
      {{"convert", "--to", "png", "-o", "-", dir / "in.xwd"},
       2,
       "xwdtool: -o names a folder; to write to standard output, convert one file",
       ""},
      {{"convert", "--to", "png", "-o", dir / "shots.png", dir / "in.xwd"},
       0,
       "",
       dir / "shots.png/in.png"},
      {{"convert", "--to", "png", "-o", dir / "pngs", dir / "in.xwd"}, 0, "", dir / "pngs/in.png"},
  };
  for (const Case& c : cases) {
    Result run = xwdtool(c.args);
    EXPECT_RUN(run, c.status);
    // An empty err matches any text, so for the runs that succeed the status and the written
    // picture decide.
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    if (c.written.empty()) {
      // Both refused names are looked for after each refusal, whichever of them the case used.
      EXPECT_FALSE(fs::exists(dir / "out.png"));
      EXPECT_FALSE(fs::exists(dir / "out.ppm"));
    } else {
      // The picture is read back from the folder under the input's stem with the ending of the
      // --to format, so in.xwd becomes in.png.
      EXPECT_EQ(e2e::readPng(c.written), e2e::makePicture(5, 3, manyColours)) << c.written;
    }
  }
}

// ------------------------------------------------------------------ netpbm

// What netpbm's pamfile says of a file: "PBM raw, 7 by 3" and the like.
std::string pamfile(const std::string& path) {
  Result run = e2e::program({"pamfile", path});
  EXPECT_EQ(run.status, 0) << "netpbm's pamfile: " << run.err;
  // pamfile prints the path, a colon and a tab before the description. Cutting these off keeps the
  // expected texts free of the scratch folder's name; without the separator the whole output is
  // returned, so that a failing comparison shows it.
  const size_t tab = run.out.find(":\t");
  return tab == std::string::npos ? run.out : run.out.substr(tab + 2);
}

// The pixels of a PBM as netpbm reads them: its plain form, 1 for black.
std::string pbmBits(const std::string& path, const ScratchDir& dir) {
  // The output goes to plain.pbm in dir, which each call overwrites.
  Result run = e2e::program({"pamtopnm", "-plain", path}, dir / "plain.pbm");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string plain = text(e2e::readBytes(dir / "plain.pbm"));
  std::string bits;
  // The digits of "P1" and of the size would be taken for pixels, so the scan starts at the second
  // line break.
  size_t pos = plain.find('\n', plain.find('\n') + 1);  // past "P1" and the size
  for (size_t i = pos; i < plain.size(); ++i) {
    // Blanks and line breaks are dropped, so the rows run together just as bitsOf joins them.
    if (plain[i] == '0' || plain[i] == '1') bits += plain[i];
  }
  return bits;
}

std::string bitsOf(const Picture& p) {
  std::string bits;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      // The weights add up to 1000, and the 500 rounds to the nearest whole. Pure red gives 76 and
      // counts as black, '1'; pure green gives 150 and counts as white, '0'.
      const uint8_t* c = p.at(x, y);
      // Rec. 601 brightness below the middle is black.
      bits += (299u * c[0] + 587u * c[1] + 114u * c[2] + 500u) / 1000u < 128 ? '1' : '0';
    }
  }
  return bits;
}

// .pnm is what netpbm would write: PBM for black and white, PGM for grey,
// else PPM; .pbm makes any picture black and white, with a note when that
// loses anything. netpbm reads each back as the picture.
TEST(Netpbm, PbmAndPnmAsNetpbmWritesThem) {
  ASSERT_TRUE(e2e::onPath("pamfile")) << "netpbm is not installed";
  ScratchDir dir;
  const Picture bw = e2e::makePicture(7, 3, blackAndWhite);
  const Picture grey = e2e::makePicture(7, 3, greys);
  const Picture colour = e2e::makePicture(7, 3, manyColours);
  for (const auto& [name, picture] :
       {std::pair{"bw", bw}, std::pair{"grey", grey}, std::pair{"colour", colour}}) {
    e2e::writePpm(dir / (std::string(name) + ".ppm"), picture);
    ASSERT_EQ(xwdtool({"convert", "-q", dir / (std::string(name) + ".ppm"),
                       dir / (std::string(name) + ".xwd")})
                  .status,
              0);
  }
  ASSERT_EQ(e2e::bigEndian32(e2e::readBytes(dir / "bw.xwd"), 12), 1u) << "a 1-bit file";
  // The same pictures as grey and black-and-white netpbm and PNG files.
  for (const auto& [from, to] :
       {std::pair{"grey.xwd", "grey.pgm"}, std::pair{"bw.xwd", "bw-in.pbm"},
        std::pair{"grey.xwd", "grey.png"}, std::pair{"bw.xwd", "bw.png"}}) {
    ASSERT_EQ(xwdtool({"convert", "-q", dir / from, dir / to}).status, 0) << to;
  }
  struct Case {
    std::string in, out, kind, note;
    const Picture* picture;
  } cases[] = {
      {"bw.xwd", "bw.pnm", "PBM raw, 7 by 3", "", &bw},
      {"bw.xwd", "bw.pbm", "PBM raw, 7 by 3", "", &bw},
      {"grey.xwd", "grey.pnm", "PGM raw, 7 by 3  maxval 255", "", &grey},
      {"colour.xwd", "colour.pnm", "PPM raw, 7 by 3  maxval 255", "", &colour},
      // Whatever the input's kind.
      {"grey.pgm", "grey-pgm.pnm", "PGM raw, 7 by 3  maxval 255", "", &grey},
      {"bw-in.pbm", "bw-pbm.pnm", "PBM raw, 7 by 3", "", &bw},
      {"grey.png", "grey-png.pnm", "PGM raw, 7 by 3  maxval 255", "", &grey},
      {"bw.png", "bw-png.pnm", "PBM raw, 7 by 3", "", &bw},
      {"colour.ppm", "colour-ppm.pnm", "PPM raw, 7 by 3  maxval 255", "", &colour},
      {"colour.xwd", "colour.pbm", "PBM raw, 7 by 3",
       "xwdtool: " + dir / "colour.xwd" + ": note: colours reduced to black and white for PBM\n",
       &colour},
      {"colour.ppm", "colour-ppm.pbm", "PBM raw, 7 by 3",
       "xwdtool: " + dir / "colour.ppm" + ": note: colours reduced to black and white for PBM\n",
       &colour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Result run = xwdtool({"convert", dir / c.in, dir / c.out});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.err, c.note);
    EXPECT_EQ(pamfile(dir / c.out).rfind(c.kind, 0), 0u) << pamfile(dir / c.out);
    if (c.kind.rfind("PBM", 0) == 0) {
      EXPECT_EQ(pbmBits(dir / c.out, dir), bitsOf(*c.picture));
    } else {
      Result back = xwdtool({"convert", dir / c.out, dir / "back.ppm"});
      EXPECT_RUN(back, 0);
      EXPECT_EQ(e2e::readPnm(dir / "back.ppm"), *c.picture);
    }
  }
  // And to standard output.
  Result piped = e2e::xwdtoolWith({"convert", dir / "bw.xwd", "-", "--to", "pbm"}, Streams{});
  EXPECT_RUN(piped, 0);
  EXPECT_TRUE(piped.out == text(e2e::readBytes(dir / "bw.pbm")));
}

// Rows wider than a piece of conversion (and not a multiple of 8) reach
// netpbm outputs in pieces: every kind of pixel lands where it belongs.
// Pictures that change along the whole row, so that no piece looks like
// another.
uint32_t wideBlackAndWhite(uint32_t x, uint32_t y) {
  return ((x >> 9) + y) % 3 == 0 ? 0 : 0xFFFFFF;
}
uint32_t wideGreys(uint32_t x, uint32_t y) { return ((x >> 9) * 7 + y) % 256 * 0x010101u; }
uint32_t wideColours(uint32_t x, uint32_t y) {
  return ((x >> 9) * 0x10305u + y * 0x3Fu) & 0xFFFFFF;
}

TEST(Netpbm, RowsWiderThanAPieceArriveWhole) {
  ScratchDir dir;
  const uint32_t width = 3 * 65536 + 13;
  const Picture bw = e2e::makePicture(width, 2, wideBlackAndWhite);
  const Picture grey = e2e::makePicture(width, 2, wideGreys);
  const Picture colour = e2e::makePicture(width, 2, wideColours);
  struct Case {
    const char* name;
    const Picture* picture;
    std::vector<std::string> depth;  // of the XWD made from it
    const char* out;
  } cases[] = {{"bw", &bw, {}, "pbm"},
               {"grey", &grey, {}, "pgm"},
               {"grey4", &grey, {"--depth", "4"}, "ppm"},
               {"colour8", &colour, {"--depth", "8"}, "ppm"},
               {"colour", &colour, {"--depth", "24"}, "pam"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    e2e::writePpm(dir / (name + ".ppm"), *c.picture);
    std::vector<std::string> make{"convert", "-q"};
    make.insert(make.end(), c.depth.begin(), c.depth.end());
    make.insert(make.end(), {dir / (name + ".ppm"), dir / (name + ".xwd")});
    ASSERT_EQ(xwdtool(make).status, 0);
    // The XWD as the picture it holds, through PNG, which takes whole rows.
    ASSERT_EQ(xwdtool({"convert", dir / (name + ".xwd"), dir / (name + ".png")}).status, 0);
    ASSERT_EQ(xwdtool({"convert", dir / (name + ".png"), dir / (name + "-png.ppm")}).status, 0);
    const std::string out = dir / (name + "." + c.out);
    Result run = xwdtool({"convert", "-q", dir / (name + ".xwd"), out});
    EXPECT_RUN(run, 0);
    ASSERT_EQ(xwdtool({"convert", out, dir / (name + "-back.ppm")}).status, 0);
    EXPECT_TRUE(e2e::readPnm(dir / (name + "-back.ppm")) ==
                e2e::readPnm(dir / (name + "-png.ppm")));
  }
}

// ------------------------------------------------------------------- notes

struct Rgba {
  uint32_t r, g, b, a;
};

// A PAM of one row, 8 or 16 bits a sample, with or without alpha.
std::string pam(const std::vector<Rgba>& row, uint32_t maxval, bool alpha) {
  // DEPTH is the number of samples per pixel and has to agree with the loop below, which writes 4
  // with alpha and 3 without.
  std::string out = "P7\nWIDTH " + std::to_string(row.size()) + "\nHEIGHT 1\nDEPTH " +
                    (alpha ? "4" : "3") + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                    (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  for (const Rgba& p : row) {
    const uint32_t samples[4] = {p.r, p.g, p.b, p.a};
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
      // Above a maxval of 255 a PAM sample takes two bytes, the high one first: 51234 is written
      // as C8 22 in hex.
      if (maxval > 255) out.push_back(char(samples[i] >> 8));
      out.push_back(char(samples[i]));
    }
  }
  return out;
}

// What a viewer shows of row over background: samples taken to 8 bits by
// rounding, then mixed by alpha.
std::vector<uint8_t> shown(const std::vector<Rgba>& row, uint32_t maxval, uint32_t background) {
  std::vector<uint8_t> out;
  for (const Rgba& p : row) {
    // Half of maxval is added to round to the nearest: 32768 of 65535 becomes 128. The largest
    // product, 65535 * 255, fits in 32 bits with room to spare.
    auto to8 = [&](uint32_t v) { return (v * 255 + maxval / 2) / maxval; };
    const uint32_t a = to8(p.a);
    const uint32_t under[3] = {background >> 16, (background >> 8) & 255, background & 255};
    const uint32_t c[3] = {to8(p.r), to8(p.g), to8(p.b)};
    // The 127 rounds the division by 255. A red of 200 with alpha 128 over white gives (25600 +
    // 32385 + 127) / 255 = 227. Alpha 255 returns the colour unchanged and alpha 0 the background.
    for (int i = 0; i < 3; ++i)
      out.push_back(uint8_t((c[i] * a + under[i] * (255 - a) + 127) / 255));
  }
  return out;
}

// Transparency laid over a background and 16-bit samples taken to 8 bits
// each get a one-line note (none with --quiet, none when nothing was lost),
// and --background chooses the colour underneath.
// The level trades time for size only: every level gives the same pixels,
// and the ends of the range the largest and the smallest files.
TEST(PngLevel, ChangesTheSizeNeverThePixels) {
  ScratchDir dir;
  const Picture picture = e2e::makePicture(301, 97, manyColours);
  e2e::writePpm(dir / "in.ppm", picture);
  // Filled in the order of the levels, so indices 0, 1 and 2 stand for levels 0, 2 and 12.
  std::vector<uintmax_t> sizes;
  for (const char* level : {"0", "2", "12"}) {
    const std::string out = dir / (std::string("l") + level + ".png");
    Result run = xwdtool({"convert", "--png-level", level, dir / "in.ppm", out});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(e2e::readPng(out), picture) << level;
    sizes.push_back(fs::file_size(out));
  }
  EXPECT_GT(sizes[0], sizes[1]) << "level 0 stores, 2 compresses";
  // Equal sizes are accepted, as more effort need not find anything smaller.
  EXPECT_LE(sizes[2], sizes[1]);
  // One past the highest level is refused as a wrong argument, before any output exists.
  Result bad = xwdtool({"convert", "--png-level", "13", dir / "in.ppm", dir / "x.png"});
  EXPECT_RUN(bad, 2);
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(Notes, WhatAConversionLosesIsNoted) {
  ASSERT_TRUE(e2e::onPath("pamtopng")) << "netpbm is not installed";
  ScratchDir dir;
  const std::vector<Rgba> seeThrough = {{200, 100, 50, 128}, {10, 20, 30, 255}, {255, 0, 0, 0}};
  const std::vector<Rgba> opaque = {{200, 100, 50, 255}, {10, 20, 30, 255}, {1, 2, 3, 255}};
  const std::vector<Rgba> deep = {
      {51234, 1, 65535, 65535}, {128, 32768, 40000, 65535}, {0, 65534, 257, 65535}};
  const std::vector<Rgba> deepSeeThrough = {
      {51234, 1, 65535, 30000}, {128, 32768, 40000, 65535}, {0, 65534, 257, 0}};
  struct Input {
    const char* name;
    const std::vector<Rgba>* row;
    uint32_t maxval;
    bool alpha;
  } inputs[] = {
      {"alpha", &seeThrough, 255, true},
      {"opaque", &opaque, 255, true},
      {"deep", &deep, 65535, false},
      {"deepalpha", &deepSeeThrough, 65535, true},
  };
  for (const Input& in : inputs) {
    putText(dir / (std::string(in.name) + ".pam"), pam(*in.row, in.maxval, in.alpha));
    ASSERT_EQ(e2e::program({"pamtopng", dir / (std::string(in.name) + ".pam")},
                           dir / (std::string(in.name) + ".png"))
                  .status,
              0);
  }
  const std::string over = ": note: transparency laid over ";
  struct Case {
    std::string input;
    std::vector<std::string> options;
    uint32_t background;
    std::string note;  // after "xwdtool: FILE"
  } cases[] = {
      {"alpha.png", {}, 0xFFFFFF, over + "white (--background to choose)"},
      {"alpha.pam", {}, 0xFFFFFF, over + "white (--background to choose)"},
      {"alpha.png", {"--background", "black"}, 0x000000, over + "black"},
      {"alpha.png", {"--background=#0080FF"}, 0x0080FF, over + "#0080ff"},
      {"alpha.pam", {"--background", "#f0a"}, 0xFF00AA, over + "#ff00aa"},
      {"alpha.png", {"-q"}, 0xFFFFFF, ""},
      {"opaque.png", {}, 0xFFFFFF, ""},
      {"deep.png", {}, 0xFFFFFF, ": note: 16-bit samples reduced to 8 bits"},
      {"deep.pam", {}, 0xFFFFFF, ": note: 16-bit samples reduced to 8 bits"},
      {"deepalpha.png",
       {"--background", "black"},
       0,
       over + "black; 16-bit samples reduced to 8 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : " " + c.options[0]));
    const Input& in = *std::find_if(std::begin(inputs), std::end(inputs), [&](const Input& i) {
      return c.input.rfind(i.name + std::string("."), 0) == 0;
    });
    for (const char* out : {"out.ppm", "out.xwd"}) {
      std::vector<std::string> args{"convert", dir / c.input, dir / out};
      args.insert(args.end(), c.options.begin(), c.options.end());
      Result run = xwdtool(args);
      EXPECT_RUN(run, 0);
      EXPECT_EQ(run.err, c.note.empty() ? "" : "xwdtool: " + dir / c.input + c.note + "\n") << out;
    }
    ASSERT_EQ(xwdtool({"convert", dir / "out.xwd", dir / "back.ppm"}).status, 0);
    const std::vector<uint8_t> expected = shown(*in.row, in.maxval, c.background);
    EXPECT_EQ(e2e::readPnm(dir / "out.ppm").rgb, expected);
    EXPECT_EQ(e2e::readPnm(dir / "back.ppm").rgb, expected);
  }
  Result bad =
      xwdtool({"convert", dir / "alpha.png", dir / "x.ppm", "--background", "no such colour"});
  EXPECT_RUN(bad, 2);
  EXPECT_EQ(bad.err.rfind("xwdtool: --background must be an X colour name, #rgb or #rrggbb, not "
                          "'no such colour'\n",
                          0),
            0u)
      << bad.err;
}

}  // namespace
