// SPDX-License-Identifier: MIT
// Row byte and bit order: xwdConvertRow against a model of where X11 puts
// pixel x of a row for each byte order, bit order and unit.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/xwd_byte_order.h"
#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

// An asymmetric 37-pixel bitmap row: a reversed unit, byte or bit shows.
std::vector<int> pattern37() {
  std::vector<int> bits(37, 0);
  for (int x : {0, 1, 2, 5, 9, 12, 16, 17, 23, 24, 30, 31, 33, 36}) bits[x] = 1;
  return bits;
}

// The host's bitmap row: leftmost pixel in the most significant bit.
Bytes hostBitmap(const std::vector<int>& bits, uint32_t length) {
  Bytes out(length, 0);
  for (uint32_t x = 0; x < bits.size(); ++x) {
    if (bits[x]) out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  }
  return out;
}

struct BitmapCase {
  uint32_t format;
  uint32_t byteOrder;
  uint32_t bitOrder;
  uint32_t unit;
};

class BitmapRowTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapRowTest, PixelsLandWhereTheHostExpectsThem) {
  const BitmapCase c = GetParam();
  XWDFileHeader h = header11(c.format, 1, 1, 37, 1);
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.bitOrder;
  h.bitmap_unit = c.unit;
  ASSERT_EQ(h.bytes_per_line, 8u);
  Bytes row = encodeBitmap(pattern37(), 8, c.unit, c.byteOrder, c.bitOrder);
  ASSERT_EQ(xwdConvertRow(row.data(), 8, &h), SUCCESS);
  EXPECT_EQ(row, hostBitmap(pattern37(), 8));
}

// Every order and unit a real file uses, for each kind of bitmap data: an
// XYBitmap row, a ZPixmap row of 1 bit and an XYPixmap plane row.
std::vector<BitmapCase> bitmapCases() {
  std::vector<BitmapCase> cases;
  for (uint32_t format : {XWD_XY_BITMAP, XWD_Z_PIXMAP, XWD_XY_PIXMAP}) {
    for (uint32_t byteOrder : {XWD_LSB_FIRST, XWD_MSB_FIRST}) {
      for (uint32_t bitOrder : {XWD_LSB_FIRST, XWD_MSB_FIRST}) {
        for (uint32_t unit : {8u, 16u, 32u}) cases.push_back({format, byteOrder, bitOrder, unit});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllOrders, BitmapRowTest, ::testing::ValuesIn(bitmapCases()),
                         [](const auto& p) {
                           const BitmapCase& c = p.param;
                           return "format" + std::to_string(c.format) + "_byte" +
                                  std::to_string(c.byteOrder) + "_bit" +
                                  std::to_string(c.bitOrder) + "_unit" + std::to_string(c.unit);
                         });

// The same for a 334-pixel row of 42 bytes, longer than the blocks the
// conversion takes at once and ending inside a 32-bit unit.
TEST_P(BitmapRowTest, LongRowsLandWhereTheHostExpectsThem) {
  const BitmapCase c = GetParam();
  std::vector<int> bits(334, 0);
  for (uint32_t x = 0; x < bits.size(); ++x) bits[x] = ((x * 2654435761u) >> 7) & 1u;
  XWDFileHeader h = header11(c.format, 1, 1, 334, 1);
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.bitOrder;
  h.bitmap_unit = c.unit;
  h.bitmap_pad = 16;
  h.bytes_per_line = 42;
  // Whole units, then the last bytes as stored by a shorter unit.
  const uint32_t whole = 42 / (c.unit / 8) * (c.unit / 8);
  const auto split = bits.begin() + std::min<size_t>(whole * 8, bits.size());
  Bytes row =
      encodeBitmap(std::vector<int>(bits.begin(), split), whole, c.unit, c.byteOrder, c.bitOrder);
  if (whole < 42) {
    const std::vector<int> rest(split, bits.end());
    const Bytes tail = encodeBitmap(rest, 42 - whole, (42 - whole) * 8, c.byteOrder, c.bitOrder);
    row.insert(row.end(), tail.begin(), tail.end());
  }
  ASSERT_EQ(xwdConvertRow(row.data(), 42, &h), SUCCESS);
  EXPECT_EQ(row, hostBitmap(bits, 42));
}

struct FixedCase {
  const char* name;
  uint32_t format;
  uint32_t bitsPerPixel;
  uint32_t byteOrder;
  uint32_t bitOrder;
  uint32_t unit;
  Bytes in;
  Bytes out;
  int32_t result;
};

class FixedRowTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedRowTest, Converts) {
  const FixedCase& c = GetParam();
  XWDFileHeader h = header11(c.format, c.bitsPerPixel, c.bitsPerPixel, 8, 1);
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.bitOrder;
  h.bitmap_unit = c.unit;
  Bytes row = c.in;
  EXPECT_EQ(xwdConvertRow(row.data(), static_cast<uint32_t>(row.size()), &h), c.result);
  EXPECT_EQ(row, c.out);
}

const Bytes kCount12 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedRowTest,
    ::testing::Values(
        // Pixels of 4 and 8 bits go as stored whatever the orders say, and
        // an odd unit then is no error.
        FixedCase{"z8_lsb_server", XWD_Z_PIXMAP, 8, 0, 0, 32, kCount12, kCount12, SUCCESS},
        FixedCase{"z8_msb_bytes_lsb_bits", XWD_Z_PIXMAP, 8, 1, 0, 32, kCount12, kCount12, SUCCESS},
        FixedCase{"z4_msb_unit16", XWD_Z_PIXMAP, 4, 1, 0, 16, {0x12, 0x34}, {0x12, 0x34}, SUCCESS},
        FixedCase{"z8_unit24", XWD_Z_PIXMAP, 8, 1, 0, 24, {1, 2, 3}, {1, 2, 3}, SUCCESS},
        // Deep pixels: each whole pixel's bytes reversed under MSBFirst; the
        // bytes after the last whole pixel stay.
        FixedCase{"z16_msb",
                  XWD_Z_PIXMAP,
                  16,
                  1,
                  1,
                  32,
                  {0xF8, 0x1F, 0x07, 0xE0, 0xEE},
                  {0x1F, 0xF8, 0xE0, 0x07, 0xEE},
                  SUCCESS},
        FixedCase{"z16_lsb", XWD_Z_PIXMAP, 16, 0, 0, 32, {0xF8, 0x1F}, {0xF8, 0x1F}, SUCCESS},
        FixedCase{"z24_msb",
                  XWD_Z_PIXMAP,
                  24,
                  1,
                  1,
                  32,
                  {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xEE},
                  {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0xEE},
                  SUCCESS},
        FixedCase{"z32_msb",
                  XWD_Z_PIXMAP,
                  32,
                  1,
                  0,
                  8,
                  {0, 0x11, 0x22, 0x33, 4, 5, 6, 7},
                  {0x33, 0x22, 0x11, 0, 7, 6, 5, 4},
                  SUCCESS},
        FixedCase{
            "z32_lsb_unit24", XWD_Z_PIXMAP, 32, 0, 0, 24, {1, 2, 3, 4}, {1, 2, 3, 4}, SUCCESS},
        // The writer's own order passes bitmaps through unchanged.
        FixedCase{"bitmap_writer_order", XWD_XY_BITMAP, 1, 0, 1, 8, kCount12, kCount12, SUCCESS},
        // A row that ends inside a unit: the whole units, then the rest
        // reversed among itself; a row shorter than a unit is one piece.
        FixedCase{"bitmap_tail_of_two",
                  XWD_XY_BITMAP,
                  1,
                  0,
                  1,
                  32,
                  {0, 1, 2, 3, 4, 5},
                  {3, 2, 1, 0, 5, 4},
                  SUCCESS},
        FixedCase{"bitmap_shorter_than_unit",
                  XWD_XY_BITMAP,
                  1,
                  1,
                  1,
                  32,
                  {0xA, 0xB, 0xC},
                  {0xA, 0xB, 0xC},
                  SUCCESS},
        FixedCase{"bitmap_short_reversed",
                  XWD_XY_BITMAP,
                  1,
                  0,
                  1,
                  32,
                  {0xA, 0xB, 0xC},
                  {0xC, 0xB, 0xA},
                  SUCCESS},
        // Both reversals: units first, then bits (01 C4 FF 80 -> 80 FF C4 01).
        FixedCase{"bitmap_both",
                  XWD_XY_BITMAP,
                  1,
                  1,
                  0,
                  32,
                  {0x01, 0xC4, 0xFF, 0x80},
                  {0x01, 0xFF, 0x23, 0x80},
                  SUCCESS},
        // An unsupported unit where a unit reversal is needed: refused, the
        // row untouched even though its bits would have been reversed.
        FixedCase{"unit24_refused", XWD_XY_BITMAP, 1, 1, 0, 24, kCount12, kCount12,
                  ERROR_FILE_FORMAT},
        FixedCase{"unit64_refused", XWD_Z_PIXMAP, 1, 0, 1, 64, kCount12, kCount12,
                  ERROR_FILE_FORMAT},
        FixedCase{"unit0_refused", XWD_XY_PIXMAP, 1, 1, 0, 0, kCount12, kCount12,
                  ERROR_FILE_FORMAT},
        // No reversal needed: any unit will do.
        FixedCase{
            "unit24_same_orders", XWD_XY_BITMAP, 1, 0, 0, 24, {0x01, 0xC4}, {0x80, 0x23}, SUCCESS}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BitReverseTable, ReversesEveryByte) {
  EXPECT_EQ(XWD_BIT_REVERSE.value[0x01], 0x80);
  EXPECT_EQ(XWD_BIT_REVERSE.value[0x03], 0xC0);
  EXPECT_EQ(XWD_BIT_REVERSE.value[0xF0], 0x0F);
  EXPECT_EQ(XWD_BIT_REVERSE.value[0xC4], 0x23);
  for (uint32_t v : {0x00u, 0x81u, 0xA5u, 0xFFu}) EXPECT_EQ(XWD_BIT_REVERSE.value[v], v);
  for (uint32_t v = 0; v < 256; ++v) {
    const uint8_t r = XWD_BIT_REVERSE.value[v];
    for (uint32_t b = 0; b < 8; ++b) ASSERT_EQ((r >> (7 - b)) & 1u, (v >> b) & 1u) << v;
  }
}

// Rows of MSBFirst pixels of 16, 24 and 32 bits, from one pixel to wider
// than the blocks the conversion takes at once, each followed by the bytes
// of part of a pixel or none: each pixel's bytes come out reversed, the
// bytes after them as they were.
struct WholePixelCase {
  uint32_t bitsPerPixel;
  uint32_t width;
  uint32_t extraBytes;
};

class WholePixelRowTest : public ::testing::TestWithParam<WholePixelCase> {};

TEST_P(WholePixelRowTest, EveryWholePixelIsReversedAndTheRestStays) {
  const WholePixelCase& c = GetParam();
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 24, c.bitsPerPixel, c.width, 1);
  h.byte_order = XWD_MSB_FIRST;
  const uint32_t size = c.bitsPerPixel / 8;
  Bytes row(size * c.width + c.extraBytes);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 167 + 13);
  Bytes expected = row;
  for (uint32_t x = 0; x < c.width; ++x) {
    for (uint32_t b = 0; b < size; ++b) expected[x * size + b] = row[x * size + size - 1 - b];
  }
  ASSERT_EQ(xwdConvertRow(row.data(), static_cast<uint32_t>(row.size()), &h), SUCCESS);
  EXPECT_EQ(row, expected);
}

std::vector<WholePixelCase> wholePixelCases() {
  std::vector<WholePixelCase> cases;
  for (uint32_t bits : {16u, 24u, 32u}) {
    for (uint32_t width : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 37u, 100u}) {
      for (uint32_t extra = 0; extra < bits / 8; ++extra) cases.push_back({bits, width, extra});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WidthsAndTails, WholePixelRowTest, ::testing::ValuesIn(wholePixelCases()),
                         [](const auto& p) {
                           const WholePixelCase& c = p.param;
                           return "bits" + std::to_string(c.bitsPerPixel) + "_width" +
                                  std::to_string(c.width) + "_extra" + std::to_string(c.extraBytes);
                         });

}  // namespace
}  // namespace readertest
