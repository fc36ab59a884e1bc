// SPDX-License-Identifier: MIT
// Dumps as X servers write them: 1-bit screens without a colormap, and the
// colormap sizes a header may carry at each depth.
#include <gtest/gtest.h>

#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

// A 37-pixel "F"-like row pair: set bits are ink.
const std::vector<int> kInk[2] = {{1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1,
                                   1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                  {1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0,
                                   0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}};

struct OneBitCase {
  const char* name;
  uint32_t format;
  uint32_t byteOrder;
  uint32_t bitOrder;
  uint32_t unit;
};

class OneBitTest : public ReaderTest, public ::testing::WithParamInterface<OneBitCase> {};

TEST_P(OneBitTest, SetBitsShowAsInk) {
  const OneBitCase& c = GetParam();
  XWDFileHeader h = header11(c.format, 1, 1, 37, 2);
  h.visual_class = XWD_STATIC_GRAY;
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.bitOrder;
  h.bitmap_unit = c.unit;
  ASSERT_EQ(kInk[0].size(), 37u);
  ASSERT_EQ(kInk[1].size(), 37u);
  Bytes pixels = encodeBitmap(kInk[0], 8, c.unit, c.byteOrder, c.bitOrder);
  const Bytes second = encodeBitmap(kInk[1], 8, c.unit, c.byteOrder, c.bitOrder);
  pixels.insert(pixels.end(), second.begin(), second.end());
  const Outcome out = load11(h, file11(h, {}, pixels), 8);
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 2u);
  const auto grey = coredouble::callsOf(coredouble::Service::GrayPalette);
  ASSERT_EQ(grey.size(), 1u);
  EXPECT_EQ(grey[0].bits, 1);
  EXPECT_EQ(out.paletteCount, 2);
  // A set bit reaches the host as index 1, which imgcore's 1-bit grey
  // palette shows black; another kernel's palette shows what it likes.
  const std::vector<RGBQuad>& palette = coredouble::paletteColours(out.palette);
  ASSERT_EQ(palette.size(), 2u);
  const bool imgcoreGreys = coredouble::habits() == coredouble::Habits::Imgcore;
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 37; ++x) {
      const uint32_t index = (out.rows[y].bytes[x / 8] >> (7 - x % 8)) & 1u;
      EXPECT_EQ(index, static_cast<uint32_t>(kInk[y][x])) << "pixel " << x << " of row " << y;
      if (imgcoreGreys) {
        EXPECT_EQ(palette[index].red, kInk[y][x] ? 0 : 255);
      }
    }
  }
}

// The mixed case stores pixel 0 in bit 0 of byte 1, so reversing bits within bytes is not enough:
// the bytes of each 16-bit unit must be swapped too.
INSTANTIATE_TEST_SUITE_P(
    Servers, OneBitTest,
    ::testing::Values(OneBitCase{"bitmap_little_endian", XWD_XY_BITMAP, 0, 0, 32},
                      OneBitCase{"bitmap_big_endian", XWD_XY_BITMAP, 1, 1, 32},
                      OneBitCase{"zpixmap_little_endian", XWD_Z_PIXMAP, 0, 0, 32},
                      OneBitCase{"zpixmap_mixed_orders", XWD_Z_PIXMAP, 1, 0, 16}),
    [](const auto& p) { return std::string(p.param.name); });

struct ColormapSizeCase {
  uint32_t depth;
  uint32_t ncolors;
  int32_t result;
};

class ColormapSizeTest : public ReaderTest,
                         public ::testing::WithParamInterface<ColormapSizeCase> {};

// Calls the header reader directly on a file built without colours or pixels, so the result rests
// on the header fields and not on reading the colormap.
TEST_P(ColormapSizeTest, HeaderAcceptsTheColormapsServersWrite) {
  const ColormapSizeCase& c = GetParam();
  XWDFileHeader h = header11(XWD_Z_PIXMAP, c.depth, c.depth <= 8 ? 8 : 32, 4, 1);
  h.ncolors = c.ncolors;
  coredouble::addFile("size.xwd", file11(h, {}, {}));
  const CoreFile file = coreOpenFile("size.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  XWDFileHeader read{};
  EXPECT_EQ(xwdReadHeader(&read, XWD_HEADER_SIZE_11, file), c.result);
  coreCloseFile(file);
}

// The pair 256 and 257 pins the limit at depth 8, and depth 4 refuses 257 as well. Deeper visuals
// may carry more: 1024 is 2 to the 10th, 65536 is 2 to the 16th. The last count, at 12 bytes a
// colour, makes a table of 0x180000000 bytes, too large for 32 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, ColormapSizeTest,
                         ::testing::Values(ColormapSizeCase{8, 256, SUCCESS},
                                           ColormapSizeCase{8, 257, ERROR_FILE_FORMAT},
                                           ColormapSizeCase{4, 257, ERROR_FILE_FORMAT},
                                           ColormapSizeCase{30, 1024, SUCCESS},
                                           ColormapSizeCase{16, 65536, SUCCESS},
                                           ColormapSizeCase{24, 0x20000000, ERROR_FILE_FORMAT}));

}  // namespace
}  // namespace readertest
