// SPDX-License-Identifier: MIT
// Files written by ImageMagick, run as a black-box tool: our decode of its
// XWD output must give back the pixels of the image it was made from.
// Skipped where the tool is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 7;
constexpr uint32_t kHeight = 3;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty result, not an
// error, since the first iterator then already equals the end one.
Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PeerCase {
  const char* name;
  const char* options;  // for convert
  Bytes rgb;            // the image, red, green, blue per pixel
};

Bytes randomImage() {
  Bytes rgb(kWidth * kHeight * 3);
  uint32_t seed = 11;
  for (uint8_t& v : rgb) {
    // Unsigned wraparound makes this a generator modulo 2^32, and the fixed seed gives the same
    // image on each run. The top byte is taken because the low bits of such a generator repeat
    // quickly; the first byte is 61.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return rgb;
}

Bytes threeColours() {
  Bytes rgb;
  const uint8_t colours[3][3] = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}};
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    // Adding the row number shifts the pattern from row to row: row 0 starts with colour 0, row 1
    // with 2 (50 % 3) and row 2 with 1 (100 % 3), so swapped rows show up.
    const uint8_t* c = colours[(i * 7 + i / kWidth) % 3];
    rgb.insert(rgb.end(), c, c + 3);
  }
  return rgb;
}

class PeerTest : public ReaderTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerTest, DecodesWhatThePeerWrote) {
  ASSERT_EQ(::access(MAGICK_CONVERT, X_OK), 0)
      << "ImageMagick is not installed: " << MAGICK_CONVERT;
  const PeerCase& c = GetParam();
  // The process id keeps test processes running at the same time out of each other's directory,
  // which is removed whole below.
  const fs::path dir =
      fs::temp_directory_path() / ("xwd-reader-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ppm = dir / (std::string(c.name) + ".ppm");
  const fs::path xwd = dir / (std::string(c.name) + ".xwd");
  {
    // The inner scope closes the stream, and so flushes it, before the tool opens the file.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6 " << kWidth << " " << kHeight << " 255\n";
    out.write(reinterpret_cast<const char*>(c.rgb.data()), static_cast<long>(c.rgb.size()));
  }
  // The paths are quoted for the shell, but the options are not, so that "-depth 8" splits into
  // two arguments.
  const std::string command = std::string("'") + MAGICK_CONVERT + "' '" + ppm.string() + "' " +
                              c.options + " '" + xwd.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes file = readAll(xwd);
  fs::remove_all(dir);

  coredouble::addFile("peer.xwd", file);
  XWDFileHeader h{};
  const CoreFile handle = coreOpenFile("peer.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  ASSERT_EQ(xwdReadHeader(&h, XWD_HEADER_SIZE_11, handle), SUCCESS);
  coreCloseFile(handle);
  ASSERT_EQ(h.pixmap_width, kWidth);
  ASSERT_EQ(h.pixmap_height, kHeight);
  const uint32_t hostBits = h.pixmap_depth <= 8 ? h.pixmap_depth : 32;
  const Outcome out = load11(h, file, hostRow(kWidth, hostBits));
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), kHeight);

  const std::vector<RGBQuad>& palette = coredouble::paletteColours(out.palette);
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    const Bytes& row = out.rows[i / kWidth].bytes;
    const uint32_t x = i % kWidth;
    uint8_t got[3];
    if (hostBits == 32) {
      got[0] = row[4 * x + 2];
      got[1] = row[4 * x + 1];
      got[2] = row[4 * x];
    } else {
      // The lookup below takes one index per byte, which holds for 8-bit rows alone.
      ASSERT_EQ(hostBits, 8u);
      const RGBQuad q = palette.at(row[x]);
      got[0] = q.red;
      got[1] = q.green;
      got[2] = q.blue;
    }
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((Bytes{got[0], got[1], got[2]}),
              Bytes(c.rgb.begin() + 3 * i, c.rgb.begin() + 3 * i + 3))
        << "pixel " << i << " (" << h.pixmap_depth << " bits, visual " << h.visual_class << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(ImageMagick, PeerTest,
                         ::testing::Values(PeerCase{"truecolor", "-depth 8", randomImage()},
                                           PeerCase{"palette", "-type Palette", threeColours()}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace readertest
