// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tools/hostlib/colour_table.h"
#include "tools/hostlib/pixels.h"
#include "tools/hostlib/result_text.h"

namespace {

using namespace xwdhost;

// Every depth of 1 to 8 bits at odd widths: a value written is the value
// read, neighbours keep theirs, and the row ends where the pad says.
TEST(Pixels, PackedPixelsOfEveryDepth) {
  for (uint32_t bits = 1; bits <= 8; ++bits) {
    for (uint32_t width : {7u, 10u, 37u}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(width));
      std::vector<uint8_t> row(static_cast<size_t>(paddedRowBytes(width, bits)) + 1, 0);
      row.back() = 0xEE;  // a guard past the padded row
      const uint32_t top = (1u << bits) - 1;
      for (uint32_t x = 0; x < width; ++x) setPackedPixel(row.data(), x, bits, (x * 5 + 3) & top);
      for (uint32_t x = 0; x < width; ++x)
        EXPECT_EQ(packedPixel(row.data(), x, bits), (x * 5 + 3) & top);
      setPackedPixel(row.data(), 3, bits, top);
      EXPECT_EQ(packedPixel(row.data(), 2, bits), (2 * 5 + 3) & top);
      EXPECT_EQ(packedPixel(row.data(), 3, bits), top);
      EXPECT_EQ(packedPixel(row.data(), 4, bits), (4 * 5 + 3) & top);
      EXPECT_EQ(row.back(), 0xEE);
    }
  }
  // The first pixel sits in the most significant bits.
  uint8_t row[4] = {0, 0, 0, 0};
  setPackedPixel(row, 0, 1, 1);
  EXPECT_EQ(row[0], 0x80);
  setPackedPixel(row, 1, 4, 0xA);
  EXPECT_EQ(row[0], 0x8A);
  setPackedPixel(row, 1, 3, 5);  // bits 3 to 5 of the first byte
  EXPECT_EQ(row[0], 0x96);
  EXPECT_EQ(paddedRowBytes(10, 1), 4u);
  EXPECT_EQ(paddedRowBytes(37, 8), 40u);
  EXPECT_EQ(paddedRowBytes(7, 32), 28u);
  EXPECT_EQ(paddedRowBytes(33, 1), 8u);
}

TEST(Pixels, RowsDecodeThroughPaletteRampOrChannels) {
  std::vector<RGBQuad> palette{{0x10, 0x20, 0x30, 0}, {0x40, 0x50, 0x60, 0}};
  uint8_t indexed[4] = {0x6C, 0, 0, 0};  // 2-bit pixels 1, 2, 3, 0
  uint8_t rgb[12];
  decodeRow(indexed, 4, 2, palette, rgb);
  const uint8_t expected[12] = {0x60, 0x50, 0x40, 0, 0, 0, 0, 0, 0, 0x30, 0x20, 0x10};
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 12), std::vector<uint8_t>(expected, expected + 12))
      << "indices past the palette are black";

  decodeRow(indexed, 4, 2, {}, rgb);
  EXPECT_EQ(rgb[0], 85);
  EXPECT_EQ(rgb[3], 170);
  EXPECT_EQ(rgb[6], 255);
  EXPECT_EQ(rgb[9], 0);

  uint8_t bgrx[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  decodeRow(bgrx, 2, 32, {}, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  uint8_t word[2] = {0x1F, 0xF8};  // 5-6-5: red 31, green 0, blue 31
  decodeRow(word, 1, 16, {}, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{255, 0, 255}));
}

TEST(ResultText, EveryCodeInItsOwnWords) {
  const int32_t codes[] = {ERROR_NO_MEMORY,      ERROR_FILE_WRITE,  ERROR_FILE_READ,
                           ERROR_NULL_FILE_NAME, ERROR_FILE_FORMAT, ERROR_FILE_OPEN,
                           ERROR_NULL_PTR,       ERROR_FILE_CREATE, ERROR_BITS_PER_PIXEL};
  std::set<std::string> seen;
  for (int32_t code : codes) {
    std::string text = resultMessage(code);
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(text.find("result code"), std::string::npos) << code;
  }
  EXPECT_EQ(resultMessage(ERROR_FILE_FORMAT), "not an XWD file, or one this filter cannot read");
  EXPECT_NE(resultMessage(-42).find("-42"), std::string::npos);
  EXPECT_NE(resultMessage(0).find("result code 0"), std::string::npos);
}

// Rows of runs and of single pixels, of every width from 1 up and one
// wide row, each row exactly as long as its pixels (so a load past it is
// seen by the sanitizers): the indices are those of first sight, and the
// colour past 256 is refused wherever it falls.
TEST(ColourTables, IndicesAreTheOrderOfFirstSight) {
  std::mt19937 engine(11);
  auto random = [&engine] { return uint32_t(engine()); };
  for (uint32_t colours : {2u, 256u, 257u}) {
    for (uint32_t width = 1; width <= 5000; width = width < 40 ? width + 1 : width * 5) {
      SCOPED_TRACE(std::to_string(colours) + " colours, width " + std::to_string(width));
      ColourTable table;
      std::map<uint32_t, uint32_t> seen;
      bool refused = false;
      for (int y = 0; y < 40 && !refused; ++y) {
        std::vector<uint8_t> rgb(size_t{width} * 3);
        std::vector<uint32_t> expected(width);
        for (uint32_t x = 0; x < width;) {
          const uint32_t colour = random() % colours;
          // Runs past 16 pixels, as inside a window, as well as short ones.
          const uint32_t run = random() % 3 == 0 ? 1 + random() % 40 : 1;
          for (uint32_t k = 0; k < run && x < width; ++k, ++x) {
            rgb[size_t{x} * 3] = uint8_t(colour);
            rgb[size_t{x} * 3 + 1] = uint8_t(colour >> 8);
            rgb[size_t{x} * 3 + 2] = uint8_t(colour * 7);
            const auto at = seen.emplace(colour, uint32_t(seen.size())).first;
            expected[x] = at->second;
          }
        }
        std::vector<uint8_t> out(width);
        const bool ok = table.indexRow(rgb.data(), width, out.data());
        refused = seen.size() > 256;
        ASSERT_EQ(ok, !refused) << "row " << y;
        if (!ok) break;
        for (uint32_t x = 0; x < width; ++x) ASSERT_EQ(out[x], expected[x]) << "x " << x;
      }
      ASSERT_EQ(table.colours().size(), std::min<size_t>(seen.size(), 256));
      for (const auto& [colour, index] : seen) {
        if (index < 256) {
          EXPECT_EQ(table.colours()[index],
                    (Rgb{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour * 7)}));
        }
      }
    }
  }
}

TEST(Pixels, BytesMapThroughATableInPlaceOrNot) {
  std::mt19937 engine(5);
  uint8_t table[256];
  for (auto& entry : table) entry = uint8_t(engine());
  for (size_t count : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127},
                       size_t{128}, size_t{200}, size_t{4096}}) {
    SCOPED_TRACE("count " + std::to_string(count));
    // Every index, the high half's included, within the count.
    std::vector<uint8_t> in(count);
    for (size_t i = 0; i < count; ++i) in[i] = uint8_t(i * 97 + engine() % 3);
    std::vector<uint8_t> expected(count);
    for (size_t i = 0; i < count; ++i) expected[i] = table[in[i]];
    // Bytes past the count stay as they were.
    std::vector<uint8_t> out(count + 8, 0xA5);
    mapBytes(in.data(), count, table, out.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(count), out.end(), 0xA5), 8);
    mapBytes(in.data(), count, table, in.data());
    EXPECT_EQ(in, expected);
  }
}

}  // namespace
