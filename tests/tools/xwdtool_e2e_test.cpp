// SPDX-License-Identifier: MIT
// xwdtool run as a person would run it: describe, convert both ways at
// every depth and version, batches, bad files and bad arguments, and saves
// that fail without harming what was there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/support/xwd_file_builder.h"
#include "tests/tools/e2e_support.h"

namespace {

using e2e::Picture;
using e2e::Result;
using e2e::ScratchDir;
using e2e::xwdtool;

// Pictures with a known number of colours, at widths that show a wrong
// row pad or a swapped channel.
uint32_t twoColours(uint32_t x, uint32_t y) { return (x + y) % 2 ? 0xC03020 : 0x1040F0; }
// Walks sixteen fixed colours. The odd multipliers give each index its own red, green and blue: at
// x = 1, y = 0 the index is 3, so red is 3 * 53 + 7 = 166, green is 294 % 256 = 38 and blue is 453
// % 256 = 197. In the 10 x 5 fixture the first two rows already reach all sixteen indexes.
uint32_t sixteenColours(uint32_t x, uint32_t y) {
  uint32_t i = (x * 3 + y * 5) % 16;
  return ((i * 53 + 7) % 256) << 16 | ((i * 97 + 3) % 256) << 8 | (i * 151) % 256;
}
// At the fixture's width of 37, x + y * 37 is the pixel's position in reading order, so the 370
// pixels count through 0 to 199 and start again. Red alone tells the 200 colours apart. The index
// stops at 199, so 255 - i cannot go below zero.
uint32_t twoHundredColours(uint32_t x, uint32_t y) {
  uint32_t i = (x + y * 37) % 200;
  return i << 16 | (255 - i) << 8 | (i * 3) % 256;
}
// Over 37 x 10 pixels red is at most 36 * 7 = 252 and green at most 9 * 25 = 225, so neither wraps
// and each pixel has a colour of its own: 370 in all, more than a 256-entry palette can hold. A
// larger picture would repeat red or green.
uint32_t manyColours(uint32_t x, uint32_t y) {
  return (x * 7 % 256) << 16 | (y * 25 % 256) << 8 | (x * y + 11) % 256;
}
// The 37 x 7 fixture has 259 pixels, just enough to reach all 256 greys; the last three repeat
// greys 0, 1 and 2. It fills an 8-bit palette exactly, with no entry to spare.
uint32_t greyRamp(uint32_t x, uint32_t y) {
  uint32_t g = (x + y * 37) % 256;
  return g << 16 | g << 8 | g;
}

// The colour function is called with x and y and returns 0xRRGGBB. The colours field is the exact
// count of distinct colours at this width and height. The tests use it to decide whether a
// conversion must be lossless, so a changed size or function needs a fresh count.
struct Fixture {
  const char* name;
  uint32_t width, height;
  uint32_t (*colour)(uint32_t, uint32_t);
  size_t colours;
};

// Tests pick entries by index, and DefaultDepthIsTheSmallestLossless keeps its expected depths in
// the same order, so a new entry belongs at the end and needs a depth added there. The widths 7
// and 37 do not fill whole 32-bit units at 1, 4 or 8 bits per pixel, which brings row padding into
// play.
const Fixture kFixtures[] = {
    {"two", 7, 3, twoColours, 2},
    {"sixteen", 10, 5, sixteenColours, 16},
    {"twohundred", 37, 10, twoHundredColours, 200},
    {"many", 37, 10, manyColours, 370},
    {"grey", 37, 7, greyRamp, 256},
};

// The expected picture is computed afresh from the fixture, so it never depends on a file the tool
// has read or written.
Picture picture(const Fixture& f) { return e2e::makePicture(f.width, f.height, f.colour); }

// Used for failure messages, to show which command line went wrong. The trailing space does no
// harm there.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

// A macro rather than a function, so that a failure is reported at the line of the calling test.
// The output and error text are looked at only when the status is wrong, so the run argument is
// evaluated again in that case.
#define EXPECT_RUN(run, code) \
  EXPECT_EQ((run).status, code) << "stdout: " << (run).out << "\nstderr: " << (run).err

// ------------------------------------------------------------------- info

// "NAME.xwd: XWD version V, LAYOUT, W x H, depth D, ...; the host gets
// XWD11, B bits per pixel, image size in the file N bytes, compression None", with
// numbers where the letters stand and the version the file's own.
bool looksLikeInfoLine(const std::string& line, uint32_t fileVersion) {
  const size_t at = line.find(".xwd: XWD version ");
  const size_t host = line.find("; the host gets ");
  if (at == std::string::npos || host == std::string::npos || host < at) return false;
  unsigned version = 0, width = 0, height = 0, depth = 0, format = 0, bits = 0, size = 0;
  char layout[16] = "", bitWord[8] = "", compression[16] = "";
  const int stored = std::sscanf(line.c_str() + at + 18, "%u, %15[^,], %u x %u, depth %u, ",
                                 &version, layout, &width, &height, &depth);
  const int given =
      std::sscanf(line.c_str() + host + 16,
                  "XWD%u, %u %7s per pixel, image size in the file %u bytes, compression %15s",
                  &format, &bits, bitWord, &size, compression);
  const std::string l = layout, b = bitWord, c = compression;
  const bool v7 = version == 7;
  const bool layoutOfVersion = v7 ? (l == "ZPixmap" || l == "XYPixmap" || l == "XYBitmap")
                                  : (l == "ZFormat" || l == "XYFormat");
  return stored == 5 && given == 5 && version == fileVersion && layoutOfVersion && width > 0 &&
         height > 0 && depth > 0 && format == (v7 ? 11u : 10u) &&
         b == (bits == 1 ? "bit" : "bits") && c == "None";
}

TEST(Info, DescribesEverySample) {
  std::vector<std::string> samples;
  // The directory gives its entries in no fixed order. The list is therefore built once and serves
  // both as the arguments and as the order in which the output lines are expected.
  for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() == ".xwd") samples.push_back(entry.path().string());
  }
  // Without a minimum, an empty or misplaced folder would leave the loop below with nothing to
  // check.
  ASSERT_GE(samples.size(), 3u) << "the samples folder should hold a few XWD files";
  std::vector<std::string> args{"info"};
  args.insert(args.end(), samples.begin(), samples.end());
  Result run = xwdtool(args);
  EXPECT_RUN(run, 0);
  size_t lines = 0;
  std::istringstream in(run.out);
  for (std::string l; std::getline(in, l); ++lines) {
    // Stops the test before samples[lines] is read past its end, should the tool print more lines
    // than it was given files.
    ASSERT_LT(lines, samples.size());
    // The expected version comes from the file itself, at offset 4 of the header, so a new sample
    // needs no entry in a table. It is read as big-endian.
    const uint32_t version = e2e::bigEndian32(e2e::readBytes(samples[lines]), 4);
    // rfind with a start position of 0 can match only at the front, so this asks whether the line
    // starts with the file's name.
    EXPECT_EQ(l.rfind(samples[lines] + ": ", 0), 0u) << l;
    EXPECT_TRUE(looksLikeInfoLine(l, version)) << l;
  }
  EXPECT_EQ(lines, samples.size());
}

TEST(Info, ReportsWhatTheFilterAnswers) {
  ScratchDir dir;
  Picture p = picture(kFixtures[2]);
  e2e::writePpm(dir / "p.ppm", p);
  // The file as stored first, then what the filter tells a host.
  struct Case {
    std::vector<std::string> options;
    std::string stored, host;
  } cases[] = {
      {{"--xwd-version", "7", "--depth", "8"},
       "XWD version 7, ZPixmap, 37 x 10, depth 8, 8 bits per pixel, PseudoColor, ",
       "; the host gets XWD11, 8 bits per pixel, image size in the file 400 bytes, compression "
       "None"},
      {{"--xwd-version", "7", "--depth", "24"},
       "XWD version 7, ZPixmap, 37 x 10, depth 32, 32 bits per pixel, TrueColor, masks 0xff0000 "
       "0xff00 0xff, ",
       "; the host gets XWD11, 32 bits per pixel, image size in the file 1480 bytes, compression "
       "None"},
      {{"--xwd-version", "6", "--depth", "4"},
       "XWD version 6, ZFormat, 37 x 10, depth 4, 4 bits per pixel, PseudoColor, 16 colormap "
       "entries, no window name",
       "; the host gets XWD10, 4 bits per pixel, image size in the file 200 bytes, compression "
       "None"},
      {{"--xwd-version", "6", "--depth", "1"},
       "XWD version 6, ZFormat, 37 x 10, depth 1, 1 bit per pixel, ",
       "; the host gets XWD10, 1 bit per pixel, image size in the file 80 bytes, compression None"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"convert", "-q", dir / "p.ppm", dir / "p.xwd"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(xwdtool(args).status, 0) << joined(args);
    Result run = xwdtool({"info", dir / "p.xwd"});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out.rfind(dir / "p.xwd" + ": " + c.stored, 0), 0u) << run.out;
    ASSERT_GE(run.out.size(), c.host.size() + 1);
    EXPECT_EQ(run.out.substr(run.out.size() - c.host.size() - 1), c.host + "\n") << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one line a file";
  }
}

TEST(Info, JsonForScripts) {
  ScratchDir dir;
  // Sixteen colours make 4 bits per pixel the default depth. A row of 10 pixels is then 5 bytes,
  // filled up to 8, and five rows give the imageSize of 40 expected below.
  e2e::writePpm(dir / "p.ppm", picture(kFixtures[1]));
  ASSERT_EQ(xwdtool({"convert", dir / "p.ppm", dir / "p.xwd", "--xwd-version", "6"}).status, 0);
  e2e::writeBytes(dir / "bad.xwd", {'n', 'o', 'p', 'e', ' ', 'n', 'o', 'p', 'e'});
  // One good and one bad file in the same run: the exit status is 1, yet the output must still
  // hold a full entry for the good file and an error entry for the other.
  Result run = xwdtool({"info", "--json", dir / "p.xwd", dir / "bad.xwd"});
  EXPECT_RUN(run, 1);
  // Every key for both versions; null where version 6 has no such field.
  std::string good =
      "{\"file\": \"" + dir / "p.xwd" +
      "\", \"version\": 6, \"layout\": \"ZFormat\", \"width\": 10, \"height\": 5, "
      "\"depth\": 4, \"bitsPerPixel\": 4, \"bytesPerLine\": null, \"visualClass\": "
      "\"PseudoColor\", \"byteOrder\": null, \"bitOrder\": null, \"unit\": null, \"pad\": "
      "null, \"xOffset\": null, \"redMask\": null, \"greenMask\": null, \"blueMask\": null, "
      "\"bitsPerRgb\": null, \"colormapEntries\": 16, \"colors\": 16, \"headerSize\": 40, "
      "\"windowName\": \"\", \"windowWidth\": 10, \"windowHeight\": 5, \"windowX\": 0, "
      "\"windowY\": 0, \"borderWidth\": 0, \"host\": {\"format\": \"XWD10\", "
      "\"formatId\": 132, \"bitsPerPixel\": 4, \"imageSize\": 40, \"compression\": "
      "\"None\"}}";
  EXPECT_NE(run.out.find(good), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(
                "\"error\": \"not an XWD file, or one this filter cannot read\", \"result\": -9"),
            std::string::npos)
      << run.out;
  // The brackets are checked apart from the entries, because a script can parse the output only if
  // the array is also closed after a file that failed.
  EXPECT_EQ(run.out.front(), '[');
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "]\n");
}

// Every failure names the file and says what is wrong; the good files of
// the same run are still described.
TEST(Info, BadFilesAreNamedWithTheReason) {
  ScratchDir dir;
  e2e::writePpm(dir / "p.ppm", picture(kFixtures[0]));
  ASSERT_EQ(xwdtool({"convert", dir / "p.ppm", dir / "good.xwd"}).status, 0);
  std::vector<uint8_t> png;
  e2e::writePng(dir / "x.png", picture(kFixtures[0]));
  png = e2e::readBytes(dir / "x.png");
  // The good file with rows padded to 64 bits, which no X server writes.
  std::vector<uint8_t> pad64 = e2e::readBytes(dir / "good.xwd");
  pad64[40] = pad64[41] = pad64[42] = 0;
  pad64[43] = 64;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool create;
    std::string message;
  } cases[] = {
      {"empty.xwd", {}, true, "the file ends too early: it is cut short"},
      {"seven.xwd", {0, 0, 0, 100, 0, 0, 0}, true, "the file ends too early: it is cut short"},
      {"text.xwd",
       {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       true,
       "not an XWD file, or one this filter cannot read"},
      {"picture.xwd", png, true, "not an XWD file, or one this filter cannot read"},
      {"version5.xwd",
       {0, 0, 0, 100, 0, 0, 0, 5, 0, 0, 0, 0},
       true,
       "not an XWD file, or one this filter cannot read"},
      {"missing.xwd", {}, false, "cannot open the file for reading: No such file or directory"},
      // A header that breaks a rule says which, with the values.
      {"pad64.xwd", pad64, true,
       "not an XWD file, or one this filter cannot read: bitmap_pad 64 is not 8, 16 or 32"},
  };
  for (const Case& c : cases) {
    if (c.create) e2e::writeBytes(dir / c.name, c.bytes);
    Result run = xwdtool({"info", dir / c.name, dir / "good.xwd"});
    EXPECT_RUN(run, 1);
    EXPECT_EQ(run.err, "xwdtool: " + dir / c.name + ": " + c.message + "\n") << c.name;
    EXPECT_NE(run.out.find(dir / "good.xwd: XWD version 7"), std::string::npos) << c.name;
    Result convert = xwdtool({"convert", dir / c.name, dir / "out.png"});
    if (c.name == std::string("picture.xwd")) {
      // A conversion goes by what a file holds, not by its name.
      EXPECT_RUN(convert, 0);
      EXPECT_TRUE(std::filesystem::exists(dir / "out.png"));
      std::filesystem::remove(dir / "out.png");
      continue;
    }
    EXPECT_RUN(convert, 1);
    EXPECT_EQ(convert.err, "xwdtool: " + dir / c.name + ": " + c.message + "\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png")) << c.name;
  }
}

// ------------------------------------------------------------ conversions

struct DepthCase {
  int version;
  int depth;
};

// Each pair of version and depth becomes a test of its own, so a failure names the combination it
// belongs to.
class RoundTrip : public ::testing::TestWithParam<DepthCase> {};

// Bits per pixel that info reports for a requested depth.
uint32_t reportedBits(int version, int depth) {
  // Up to 8 the depth is kept as asked. Above that, version 7 stores direct colour in 32 bits,
  // while version 6 falls back to an 8-bit palette: 24 gives 32 in version 7 and 8 in version 6.
  if (depth <= 8) return uint32_t(depth);
  return version == 7 ? 32u : 8u;
}

TEST_P(RoundTrip, EveryFixtureThroughXwdAndBack) {
  const DepthCase c = GetParam();
  ScratchDir dir;
  const uint32_t bits = reportedBits(c.version, c.depth);
  // Direct colour has no palette and so no limit on the number of colours. This must agree with
  // the case in reportedBits that returns 32.
  const bool direct = c.version == 7 && c.depth > 8;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Picture original = picture(f);
    e2e::writePpm(dir / "in.ppm", original);
    Result save = xwdtool({"convert", "--xwd-version", std::to_string(c.version), "--depth",
                           std::to_string(c.depth), dir / "in.ppm", dir / "out.xwd"});
    EXPECT_RUN(save, 0);

    std::vector<uint8_t> file = e2e::readBytes(dir / "out.xwd");
    // 40 bytes is the size of the shorter, version 6 header. Having that many keeps the fixed
    // offsets read below, the last of them ending at 24, inside the file.
    ASSERT_GE(file.size(), 40u);
    // Version 7 with its window name.
    EXPECT_EQ(e2e::bigEndian32(file, 0), c.version == 7 ? 110u : 40u);
    EXPECT_EQ(e2e::bigEndian32(file, 4), uint32_t(c.version));
    // pixmap_depth and display_planes both stand at offset 12.
    EXPECT_EQ(e2e::bigEndian32(file, 12), bits);
    // The width stands at offset 16 in a version 7 header and at 20 in a version 6 one.
    EXPECT_EQ(e2e::bigEndian32(file, c.version == 7 ? 16 : 20), f.width);

    Result load = xwdtool({"convert", dir / "out.xwd", dir / "back.ppm"});
    EXPECT_RUN(load, 0);
    Result png = xwdtool({"convert", dir / "out.xwd", dir / "back.png"});
    EXPECT_RUN(png, 0);
    Picture back = e2e::readPnm(dir / "back.ppm");
    ASSERT_EQ(back.width, f.width);
    ASSERT_EQ(back.height, f.height);
    // Both pictures come from the same XWD file through different writers, so a difference here
    // points at a writer and not at the XWD reader. It is checked for reduced pictures too.
    EXPECT_EQ(e2e::readPng(dir / "back.png"), back) << "PNG and PPM output disagree";

    // A palette of b bits holds 2^b colours: 2, 16 or 256. The grey fixture with its 256 colours
    // just fits 8 bits, while the 370 of the many fixture do not.
    size_t capacity = direct ? SIZE_MAX : size_t{1} << bits;
    // A picture that fits must come back exact and without a word on standard error; a note about
    // reduced colours would be wrong here.
    if (f.colours <= capacity) {
      EXPECT_EQ(back, original) << "a picture that fits the depth comes back unchanged";
      EXPECT_EQ(save.err, "");
    } else {
      // Reduced pictures cannot be compared pixel by pixel. They must keep within the palette,
      // stay near the original on average and have been announced with a note.
      EXPECT_LE(back.distinctColours(), capacity);
      // The fewer colours there are to choose from, the larger the error that is accepted. Only 1,
      // 4 and 8 bits get this far, because direct colour has no limit to exceed.
      double bound = bits == 1 ? 90 : bits == 4 ? 30 : 12;
      EXPECT_LT(e2e::meanError(back, original), bound);
      EXPECT_NE(save.err.find("note: colours reduced"), std::string::npos) << save.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDepthAndVersion, RoundTrip,
                         ::testing::Values(DepthCase{7, 1}, DepthCase{7, 4}, DepthCase{7, 8},
                                           DepthCase{7, 16}, DepthCase{7, 24}, DepthCase{7, 32},
                                           DepthCase{6, 1}, DepthCase{6, 4}, DepthCase{6, 8},
                                           DepthCase{6, 16}, DepthCase{6, 24}, DepthCase{6, 32}),
                         [](const ::testing::TestParamInfo<DepthCase>& param) {
                           // Test names may hold only letters, digits and underscores, so the pair
                           // 7 and 16 becomes v7_depth16.
                           return "v" + std::to_string(param.param.version) + "_depth" +
                                  std::to_string(param.param.depth);
                         });

// Overwrites four bytes in place and does not grow the vector, so offset + 4 must lie within it.
void putBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  xwdtest::storeInByteOrder(bytes.data() + offset, value, 4, XWD_MSB_FIRST);
}

// Version-7 files carry the window name X's viewer needs, and 32-bit ones
// say TrueColor in 32-bit units; files written before, without a name and
// as DirectColor in 8-bit units, still read the same.
TEST(Convert, FilesWithAndWithoutWindowNameReadTheSame) {
  ScratchDir dir;
  const Fixture& f = kFixtures[2];  // 200 colours at width 37
  Picture original = picture(f);
  e2e::writePpm(dir / "in.ppm", original);
  // The array has ten bytes, nine letters and the closing zero. That is the difference between the
  // header sizes 110 and 100.
  const char name[] = "xwdfilter";
  for (uint32_t depth : {1u, 4u, 8u, 24u}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    ASSERT_EQ(
        xwdtool({"convert", "--depth", std::to_string(depth), dir / "in.ppm", dir / "new.xwd"})
            .status,
        0);
    std::vector<uint8_t> file = e2e::readBytes(dir / "new.xwd");
    ASSERT_GT(file.size(), 110u);
    EXPECT_EQ(e2e::bigEndian32(file, 0), 110u);
    // The length is given as 10 so that the closing zero is compared as well; a string built from
    // the bare name would stop before it.
    EXPECT_EQ(std::string(file.begin() + 100, file.begin() + 110), std::string(name, 10));
    const bool trueColor = depth == 24;
    // X numbers its visual classes: 1 is GrayScale, 3 is PseudoColor and 4 is TrueColor.
    EXPECT_EQ(e2e::bigEndian32(file, 52), trueColor ? 4u : depth == 1 ? 1u : 3u);
    EXPECT_EQ(e2e::bigEndian32(file, 32), trueColor ? 32u : 8u);  // bitmap_unit
    EXPECT_EQ(e2e::bigEndian32(file, 40), trueColor ? 32u : 8u);  // bitmap_pad at width 37

    // The older form is made from the new file by cutting out the ten name bytes and setting the
    // header size back to 100. Both steps are needed: a reader uses that size to find what follows
    // the header. The other fields changed below lie before byte 100, so the cut does not move
    // them.
    std::vector<uint8_t> old = file;
    old.erase(old.begin() + 100, old.begin() + 110);
    putBigEndian32(old, 0, 100);
    if (trueColor) {
      // Class 5 is DirectColor. The pixel bytes stay as they are; just the description of them
      // changes, and the result must not.
      putBigEndian32(old, 52, 5);
      putBigEndian32(old, 32, 8);
      putBigEndian32(old, 40, 8);
    }
    e2e::writeBytes(dir / "old.xwd", old);
    ASSERT_EQ(xwdtool({"convert", dir / "new.xwd", dir / "new.ppm"}).status, 0);
    ASSERT_EQ(xwdtool({"convert", dir / "old.xwd", dir / "old.ppm"}).status, 0);
    Picture fromNew = e2e::readPnm(dir / "new.ppm");
    EXPECT_EQ(e2e::readPnm(dir / "old.ppm"), fromNew);
    // The picture has 200 colours, so depths 1 and 4 have to reduce it. There the two files are
    // compared with each other alone.
    if (depth >= 8) {
      EXPECT_EQ(fromNew, original);
    }
  }
}

TEST(Convert, DefaultDepthIsTheSmallestLossless) {
  ScratchDir dir;
  // In the order of kFixtures. The lists differ at the fourth entry: 370 colours need direct
  // colour in version 7, while version 6 goes no further than 8 bits.
  const uint32_t expected7[] = {1, 4, 8, 32, 8};
  const uint32_t expected6[] = {1, 4, 8, 8, 8};
  for (size_t i = 0; i < std::size(kFixtures); ++i) {
    const Fixture& f = kFixtures[i];
    SCOPED_TRACE(f.name);
    Picture original = picture(f);
    e2e::writePng(dir / "in.png", original);
    for (int version : {7, 6}) {
      Result save = xwdtool(
          {"convert", "--xwd-version", std::to_string(version), dir / "in.png", dir / "out.xwd"});
      EXPECT_RUN(save, 0);
      std::vector<uint8_t> file = e2e::readBytes(dir / "out.xwd");
      // Offset 12 holds the depth in both versions, so one check serves for both.
      EXPECT_EQ(e2e::bigEndian32(file, 12), version == 7 ? expected7[i] : expected6[i]);
      ASSERT_EQ(xwdtool({"convert", dir / "out.xwd", dir / "back.png"}).status, 0);
      // The one case left out is the 370-colour picture in version 6, which cannot come back
      // unchanged from a palette of 256.
      if (version == 7 || f.colours <= 256) {
        EXPECT_EQ(e2e::readPng(dir / "back.png"), original);
      }
    }
  }
}

TEST(Convert, PamPgmAndPnmOutput) {
  ScratchDir dir;
  e2e::writePpm(dir / "grey.ppm", picture(kFixtures[4]));
  e2e::writePpm(dir / "colour.ppm", picture(kFixtures[1]));
  ASSERT_EQ(xwdtool({"convert", dir / "grey.ppm", dir / "grey.xwd"}).status, 0);
  ASSERT_EQ(xwdtool({"convert", dir / "colour.ppm", dir / "colour.xwd"}).status, 0);
  // The magic text covers the whole header, size included. The name .pnm leaves the kind open: the
  // grey picture must become P5 and the coloured one P6. In PAM the same choice shows as a depth
  // of 1 or 3.
  struct Case {
    std::string in, out, magic;
  } cases[] = {
      {"grey.xwd", "a.pgm", "P5\n37 7\n255\n"},
      {"grey.xwd", "a.pnm", "P5\n37 7\n255\n"},
      {"colour.xwd", "b.pnm", "P6\n10 5\n255\n"},
      {"colour.xwd", "b.ppm", "P6\n10 5\n255\n"},
      {"grey.xwd", "c.pam",
       "P7\nWIDTH 37\nHEIGHT 7\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"},
      {"colour.xwd", "d.pam",
       "P7\nWIDTH 10\nHEIGHT 5\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"},
  };
  for (const Case& c : cases) {
    Result run = xwdtool({"convert", dir / c.in, dir / c.out});
    EXPECT_RUN(run, 0);
    std::vector<uint8_t> bytes = e2e::readBytes(dir / c.out);
    // The length is cut to the size of the file, so a file that is too short fails the comparison
    // instead of being read past its end.
    EXPECT_EQ(
        std::string(bytes.begin(), bytes.begin() + long(std::min(bytes.size(), c.magic.size()))),
        c.magic)
        << c.out;
    // And back: every one of them is also an input.
    Result back = xwdtool({"convert", dir / c.out, dir / "again.xwd"});
    EXPECT_RUN(back, 0);
  }
  // The header checks say nothing about the pixels, so one of the grey files is also compared with
  // its source.
  Picture grey = e2e::readPnm(dir / "a.pgm");
  EXPECT_EQ(grey, picture(kFixtures[4]));
}

TEST(Convert, XwdToXwdChangesVersion) {
  ScratchDir dir;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    e2e::writePpm(dir / "in.ppm", picture(f));
    ASSERT_EQ(xwdtool({"convert", "-q", dir / "in.ppm", dir / "v7.xwd"}).status, 0);
    // The input is the version 7 file and not the PPM, so this goes straight from one XWD version
    // to the other.
    Result run = xwdtool({"convert", "-q", "--xwd-version", "6", dir / "v7.xwd", dir / "v6.xwd"});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(e2e::bigEndian32(e2e::readBytes(dir / "v6.xwd"), 4), 6u);
    ASSERT_EQ(xwdtool({"convert", dir / "v6.xwd", dir / "v6.ppm"}).status, 0);
    ASSERT_EQ(xwdtool({"convert", dir / "v7.xwd", dir / "v7.ppm"}).status, 0);
    // With 370 colours the version 6 file holds a reduced picture and has to differ from the
    // version 7 one.
    if (f.colours <= 256) {
      EXPECT_EQ(e2e::readPnm(dir / "v6.ppm"), e2e::readPnm(dir / "v7.ppm"));
    }
  }
}

TEST(Convert, EverySampleToPngAndPpmAgree) {
  ScratchDir dir;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() != ".xwd") continue;
    ++seen;
    std::string in = entry.path().string();
    SCOPED_TRACE(in);
    // There is no reference picture for a sample, so the PNG and PPM results are held against each
    // other.
    Result png = xwdtool({"convert", in, dir / "s.png"});
    EXPECT_RUN(png, 0);
    Result ppm = xwdtool({"convert", in, dir / "s.ppm"});
    EXPECT_RUN(ppm, 0);
    Picture a = e2e::readPng(dir / "s.png"), b = e2e::readPnm(dir / "s.ppm");
    // Two empty pictures would also be equal, so the size is checked first.
    EXPECT_GT(a.width, 0u);
    EXPECT_EQ(a, b);
  }
  // Guards against a pass in which no sample was found.
  EXPECT_GE(seen, 3u);
}

// XWD files written by other open tools load to the picture they were made
// from. Both tools are required: a machine without them fails here.
TEST(Convert, ReadsWhatOtherToolsWrite) {
  ASSERT_TRUE(e2e::onPath("pnmtoxwd")) << "netpbm is not installed";
  // This tool is given by its path, so the file itself is tested for permission to run instead of
  // being searched for on the PATH.
  ASSERT_EQ(access(MAGICK_CONVERT, X_OK), 0) << "ImageMagick is not installed: " << MAGICK_CONVERT;
  ScratchDir dir;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Picture original = picture(f);
    e2e::writePpm(dir / "in.ppm", original);
    // pnmtoxwd writes to standard output, so the second argument names the file that receives it.
    // The ImageMagick command below takes its output file as an argument.
    Result netpbm = e2e::program({"pnmtoxwd", dir / "in.ppm"}, dir / "netpbm.xwd");
    ASSERT_EQ(netpbm.status, 0) << netpbm.err;
    Result magick = e2e::program({MAGICK_CONVERT, dir / "in.ppm", dir / "magick.xwd"});
    ASSERT_EQ(magick.status, 0) << magick.err;
    for (const char* name : {"netpbm.xwd", "magick.xwd"}) {
      Result run = xwdtool({"convert", dir / name, dir / "back.ppm"});
      EXPECT_RUN(run, 0) << name;
      EXPECT_EQ(e2e::readPnm(dir / "back.ppm"), original) << name;
    }
  }
}

// ---------------------------------------------------------------- batches

TEST(Batch, ManyFilesInParallel) {
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (const Fixture& f : kFixtures) {
    e2e::writePpm(dir / (std::string(f.name) + ".ppm"), picture(f));
    ASSERT_EQ(xwdtool({"convert", "-q", dir / (std::string(f.name) + ".ppm"),
                       dir / (std::string(f.name) + "7.xwd")})
                  .status,
              0);
    ASSERT_EQ(xwdtool({"convert", "-q", "--xwd-version", "6", dir / (std::string(f.name) + ".ppm"),
                       dir / (std::string(f.name) + "6.xwd")})
                  .status,
              0);
    // The digit keeps the two versions of a fixture apart. Without it both would lead to the same
    // PNG name, which a batch refuses.
    inputs.push_back(dir / (std::string(f.name) + "7.xwd"));
    inputs.push_back(dir / (std::string(f.name) + "6.xwd"));
  }
  // The folder out does not exist yet; the batch has to create it. Four jobs share the ten input
  // files.
  std::vector<std::string> args{"convert", "--to", "png", "-o", dir / "out", "-j", "4"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Result run = xwdtool(args);
  EXPECT_RUN(run, 0);
  EXPECT_EQ(run.err, "");
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Picture original = picture(f);
    // The output keeps the input's name with a new extension: two7.xwd becomes out/two7.png.
    EXPECT_EQ(e2e::readPng(dir / ("out/" + std::string(f.name) + "7.png")), original);
    if (f.colours <= 256) {
      EXPECT_EQ(e2e::readPng(dir / ("out/" + std::string(f.name) + "6.png")), original);
    }
    // The same file converted alone gives the same bytes.
    ASSERT_EQ(xwdtool({"convert", dir / (std::string(f.name) + "6.xwd"), dir / "alone.png"}).status,
              0);
    // Compared as bytes, not as pictures, so that work done in parallel cannot change even the way
    // the PNG is packed.
    EXPECT_EQ(e2e::readBytes(dir / "alone.png"),
              e2e::readBytes(dir / ("out/" + std::string(f.name) + "6.png")));
  }

  // And the other way, to version 6, three at a time.
  std::vector<std::string> back{"convert", "-q", "--to",      "xwd", "--xwd-version",
                                "6",       "-o", dir / "xwd", "-j3"};
  for (const Fixture& f : kFixtures) back.push_back(dir / (std::string(f.name) + ".ppm"));
  // The number of jobs is joined to its option here, as -j3, where the first batch gives it as a
  // separate word. Both forms must be accepted.
  EXPECT_RUN(xwdtool(back), 0);
  for (const Fixture& f : kFixtures) {
    EXPECT_EQ(e2e::bigEndian32(e2e::readBytes(dir / ("xwd/" + std::string(f.name) + ".xwd")), 4),
              6u);
  }
}

TEST(Batch, OneBadFileDoesNotStopTheOthers) {
  ScratchDir dir;
  std::vector<std::string> args{"convert", "--to", "ppm", "-o", dir.path(), "-j", "2"};
  for (const Fixture& f : kFixtures) {
    // The source is overwritten for each fixture. That works because its XWD file is finished
    // before the next round starts.
    e2e::writePpm(dir / "src.ppm", picture(f));
    ASSERT_EQ(
        xwdtool({"convert", "-q", dir / "src.ppm", dir / (std::string(f.name) + ".xwd")}).status,
        0);
    args.push_back(dir / (std::string(f.name) + ".xwd"));
  }
  e2e::writeBytes(dir / "broken.xwd", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'x', 'w', 'd'});
  // Seven words of command and options stand at positions 0 to 6 and the first fixture at 7, so
  // position 8 makes the broken file the second input. Good files come before and after it. A
  // change to the options above must move this number too.
  args.insert(args.begin() + 8, dir / "broken.xwd");
  Result run = xwdtool(args);
  EXPECT_RUN(run, 1);
  // The whole error text is compared: one line for the broken file, then the totals, here 5
  // converted and 1 failed. The batch without failures prints nothing at all.
  EXPECT_EQ(run.err, "xwdtool: " + dir / "broken.xwd" +
                         ": not an XWD file, or one this filter cannot read\n"
                         "xwdtool: " +
                         std::to_string(std::size(kFixtures)) + " converted, 1 failed\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.ppm"));
  for (const Fixture& f : kFixtures) {
    // The default depth of version 7 is lossless, so even the 370-colour picture has to come back
    // exact.
    EXPECT_EQ(e2e::readPnm(dir / (std::string(f.name) + ".ppm")), picture(f)) << f.name;
  }
}

// -------------------------------------------------------------- arguments

TEST(Arguments, BadOnesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"info"}, "info needs at least one file"},
      {{"info", "--depth", "8", "a.xwd"}, "info takes only --json, --quiet and --module"},
      {{"convert", "a.xwd"}, "convert needs an input and an output file"},
      {{"convert", "a.xwd", "b.png", "c.png"}, "convert needs an input and an output file"},
      {{"convert", "a.ppm", "b.xwd", "--depth", "3"},
       "--depth must be 1, 4, 8, 16, 24 or 32, not '3'"},
      {{"convert", "a.ppm", "b.xwd", "--depth"}, "--depth needs a value"},
      {{"convert", "a.ppm", "b.xwd", "--xwd-version", "5"},
       "--xwd-version must be 7 or 6, not '5'"},
      {{"convert", "a.xwd", "b.gif"}, "cannot tell what to write from the name 'b.gif'"},
      {{"convert", "a.xwd", "b.png", "--depth", "8"},
       "--xwd-version, --depth and --no-dither only apply to XWD output"},
      {{"convert", "a.xwd", "b.png", "-j", "2"}, "-j is for batch conversions"},
      {{"convert", "--to", "png", "a.xwd"}, "a batch conversion needs -o DIR"},
      {{"convert", "-o", "d", "a.xwd"}, "a batch conversion needs --to FORMAT"},
      {{"convert", "--to", "gif", "-o", "d", "a.xwd"},
       "--to must be xwd, png, pam, ppm, pgm, pbm or pnm"},
      {{"convert", "--to", "png", "-o", "d"}, "a batch conversion needs at least one input file"},
      {{"convert", "--to", "png", "-o", "d", "-j", "0", "a.xwd"},
       "-j must be a number from 1 to 256"},
      {{"convert", "--to", "png", "-o", "d", "x/a.xwd", "y/a.xwd"},
       "two inputs would both be written to d/a.png"},
      {{"convert", "--bogus", "a.xwd", "b.png"}, "unknown option '--bogus'"},
      {{"info", "--json=yes", "a.xwd"}, "unknown option '--json=yes'"},
      {{"convert", "a.xwd", "-"}, "writing to standard output (-) needs --to FORMAT"},
      {{"convert", "--to", "png", "a.xwd", "b.ppm"},
       "the output 'b.ppm' is named as ppm but --to asks for png"},
      {{"convert", "--to", "png", "-o", "d", "a.xwd", "-"},
       "standard input (-) cannot be part of a batch"},
      {{"info", "-", "a.xwd", "-"}, "standard input (-) can be read only once"},
      {{"info", "--background", "black", "a.xwd"}, "info takes only --json, --quiet and --module"},
      {{"convert", "a.png", "b.ppm", "--background", "#12345"},
       "--background must be an X colour name, #rgb or #rrggbb, not '#12345'"},
      {{"convert", "--xwd-version", "6", "a.ppm", "-", "--to", "pnm"},
       "--xwd-version, --depth and --no-dither only apply to XWD output"},
  };
  for (const Case& c : cases) {
    Result run = xwdtool(c.args);
    EXPECT_EQ(run.status, 2) << joined(c.args);
    EXPECT_EQ(run.err.rfind("xwdtool: " + c.message, 0), 0u) << joined(c.args) << "\n" << run.err;
    EXPECT_NE(run.err.find("Try 'xwdtool --help'."), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Arguments, HelpAndMissingModule) {
  // Help that was asked for is a success and goes to standard output, unlike the hint after a
  // wrong argument, which goes to standard error.
  Result help = xwdtool({"--help"});
  EXPECT_RUN(help, 0);
  EXPECT_EQ(help.out.rfind("usage: xwdtool info [--json] FILE...\n", 0), 0u);
  // The command line itself is in order here, so the status is 1 and not 2. The reason after the
  // last colon comes from the system's loader and differs between machines, so the comparison ends
  // before it.
  Result module = xwdtool({"--module", "/nonexistent/libxwdfilter.so", "info", "a.xwd"});
  EXPECT_RUN(module, 1);
  EXPECT_EQ(
      module.err.rfind("xwdtool: cannot load the filter module /nonexistent/libxwdfilter.so: ", 0),
      0u)
      << module.err;
}

// ------------------------------------------------------------ safe saving

TEST(SafeSave, FailedLoadLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  // 37 x 10 of 32-bit pixels, cut off inside row 4.
  std::vector<uint8_t> cut = xwdtest::bytesOf(e2e::trueColorHeader(37, 10));
  // A row is 37 * 4 = 148 bytes. Four whole rows and 10 bytes of the fifth are added after the
  // header, which is why the message says that 4 of 10 rows were read. The failure thus comes
  // after output could already have begun.
  cut.resize(cut.size() + 37 * 4 * 4 + 10, 0x55);
  e2e::writeBytes(dir / "cut.xwd", cut);
  const std::vector<uint8_t> old{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
  // One name for each kind of writer: PNG, a PNM-like format and XWD. All three must leave the
  // target alone until the save is complete.
  for (std::string out : {"out.png", "out.pam", "out.xwd"}) {
    e2e::writeBytes(dir / out, old);
    Result run = xwdtool({"convert", dir / "cut.xwd", dir / out});
    EXPECT_RUN(run, 1);
    EXPECT_EQ(run.err, "xwdtool: " + dir / "cut.xwd" +
                           ": the file ends too early: it is cut short (after row 4 "
                           "of 10)\n")
        << out;
    EXPECT_EQ(e2e::readBytes(dir / out), old) << out;
    // The old file is removed only after it has been compared. The folder must then hold nothing
    // but the input, so a temporary file under any name would show up.
    std::filesystem::remove(dir / out);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"cut.xwd"}) << "nothing is left behind";
  }
}

TEST(SafeSave, FailedSourceLeavesTheOldXwd) {
  ScratchDir dir;
  Picture p = picture(kFixtures[3]);
  e2e::writePpm(dir / "full.ppm", p);
  std::vector<uint8_t> cut = e2e::readBytes(dir / "full.ppm");
  // A row of the PPM is 37 * 3 = 111 bytes. Cutting off six of them leaves exactly four, so the
  // row numbered 4, counted from 0, is the first one missing.
  cut.resize(cut.size() - 37 * 3 * 6);
  e2e::writeBytes(dir / "cut.ppm", cut);
  // At 5000 bytes the old file is longer than the new one, which has 1590. The successful save at
  // the end of this test would show any leftover tail.
  const std::vector<uint8_t> old(5000, 0xAB);
  e2e::writeBytes(dir / "out.xwd", old);
  Result run = xwdtool({"convert", dir / "cut.ppm", dir / "out.xwd"});
  EXPECT_RUN(run, 1);
  EXPECT_EQ(run.err, "xwdtool: " + dir / "cut.ppm" + ": the file ends before row 4 is complete\n");
  EXPECT_EQ(e2e::readBytes(dir / "out.xwd"), old);
  // The full list of names also shows that the failed save left no temporary file.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"cut.ppm", "full.ppm", "out.xwd"}));

  // A save that succeeds over a longer file leaves none of its old bytes.
  Result ok = xwdtool({"convert", dir / "full.ppm", dir / "out.xwd"});
  EXPECT_RUN(ok, 0);
  // The same conversion into a name that did not exist gives the bytes to expect, so the
  // overwritten file must match in content as well as in length.
  ASSERT_EQ(xwdtool({"convert", dir / "full.ppm", dir / "fresh.xwd"}).status, 0);
  EXPECT_EQ(e2e::readBytes(dir / "out.xwd"), e2e::readBytes(dir / "fresh.xwd"));
  // The header with its name takes 110 bytes and the pixels 37 * 10 * 4 = 1480, 1590 together. A
  // direct-colour file has no colormap in between.
  EXPECT_EQ(e2e::readBytes(dir / "out.xwd").size(), 110u + 37 * 10 * 4);
}

TEST(SafeSave, UnwritableTargetsAreNamed) {
  ScratchDir dir;
  e2e::writePpm(dir / "in.ppm", picture(kFixtures[0]));
  Result missing = xwdtool({"convert", dir / "in.ppm", dir / "no/such/folder/out.xwd"});
  EXPECT_RUN(missing, 1);
  // The system's own reason follows this text, so only the beginning is compared.
  EXPECT_EQ(missing.err.rfind(
                "xwdtool: " + dir / "no/such/folder/out.xwd" + ": cannot create a file in ", 0),
            0u)
      << missing.err;
  // The folder's name ends in .png, so the format is clear from it and the refusal has to come
  // from its being a folder.
  std::filesystem::create_directory(dir / "folder.png");
  Result folder = xwdtool({"convert", dir / "in.ppm", dir / "folder.png"});
  EXPECT_RUN(folder, 1);
  EXPECT_EQ(folder.err, "xwdtool: " + dir / "folder.png" + ": is a folder, not a file\n");
  // A folder as the input is refused in the same words as one given as the output, with the
  // input's own path in front.
  Result input = xwdtool({"convert", dir.path(), dir / "x.png"});
  EXPECT_RUN(input, 1);
  EXPECT_EQ(input.err, "xwdtool: " + dir.path() + ": is a folder, not a file\n");
}

// -------------------------------------------------------------- streaming

#if !defined(XWD_SANITIZED)
// A picture far larger than the memory the conversion may use: the rows
// go through a few at a time.
TEST(Streaming, LargePicturesNeedOnlyAFewRows) {
  ScratchDir dir;
  const uint32_t width = 2500, height = 2000;  // 20 MB of 32-bit pixels
  {
    std::vector<uint8_t> bytes = xwdtest::bytesOf(e2e::trueColorHeader(width, height));
    // The stream lives in this inner block, so it is flushed and closed at its end, before the
    // tool opens the file.
    std::ofstream out(dir / "big.xwd", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    std::vector<uint8_t> row(size_t{width} * 4);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Four bytes for a pixel: the first stays 0 and the other three follow x, y and x ^ y,
        // each cut to 8 bits. That makes 256 * 256 = 65536 colours, far more than a palette holds,
        // and a row or column out of place changes the picture.
        row[4 * x] = 0;
        row[4 * x + 1] = uint8_t(x);
        row[4 * x + 2] = uint8_t(y);
        row[4 * x + 3] = uint8_t(x ^ y);
      }
      out.write(reinterpret_cast<const char*>(row.data()), long(row.size()));
    }
  }
  // 12 MiB is less than the 20,000,000 bytes of the XWD pixels and less than the 15,000,000 of the
  // PPM, so a conversion that held the whole picture in either form would go over it.
  const long limitKb = 12 * 1024;
  // PNG is compressed, and our own PNG read, in strips of 512 KiB on every
  // processor: a few strips in flight for each, whatever the picture's
  // size.
  const long pngLimitKb = 48 * 1024;
  Result png = xwdtool({"convert", dir / "big.xwd", dir / "big.png"});
  EXPECT_RUN(png, 0);
  EXPECT_LT(png.maxRssKb, pngLimitKb);
  Result ppm = xwdtool({"convert", dir / "big.xwd", dir / "big.ppm"});
  EXPECT_RUN(ppm, 0);
  EXPECT_LT(ppm.maxRssKb, limitKb);
  // 2500 * 2000 * 3 bytes of pixels and a header of 17: three for P6, ten for the size and four
  // for 255, line ends included.
  EXPECT_EQ(std::filesystem::file_size(dir / "big.ppm"), 15000000u + 17u);
  Result back = xwdtool({"convert", dir / "big.ppm", dir / "again.xwd"});
  EXPECT_RUN(back, 0);
  EXPECT_LT(back.maxRssKb, limitKb);
  // Version 6 has no direct colour, so this run has to bring the colours down to a palette while
  // it reads the PNG, and must still stay within the limit.
  Result fromPng =
      xwdtool({"convert", dir / "big.png", dir / "again6.xwd", "--xwd-version", "6", "-q"});
  EXPECT_RUN(fromPng, 0);
  EXPECT_LT(fromPng.maxRssKb, pngLimitKb);
  ASSERT_EQ(xwdtool({"convert", dir / "again.xwd", dir / "again.ppm"}).status, 0);
  // EXPECT_TRUE instead of EXPECT_EQ, because a failed EXPECT_EQ would try to print the contents
  // of two vectors of 15 million bytes.
  EXPECT_TRUE(e2e::readBytes(dir / "again.ppm") == e2e::readBytes(dir / "big.ppm"));

  // A progress line appears on a terminal only, and never with --quiet.
  Result terminal = e2e::xwdtoolOnTerminal({"convert", dir / "big.xwd", dir / "t.ppm"});
  EXPECT_EQ(terminal.status, 0);
  // A percent sign is enough to show that the progress line was there. How often it is redrawn
  // depends on timing, so its exact text is not compared.
  EXPECT_NE(terminal.err.find("%"), std::string::npos) << terminal.err;
  Result quiet = e2e::xwdtoolOnTerminal({"convert", "--quiet", dir / "big.xwd", dir / "q.ppm"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // This looks at the first run of the test again, where standard error was captured without a
  // terminal.
  EXPECT_EQ(png.err, "") << "no progress line when standard error is not a terminal";
}
#endif

}  // namespace
