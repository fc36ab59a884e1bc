// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <random>

#include "tools/hostlib/quantize.h"
#include "tools/hostlib/xwd_host.h"

namespace {

using namespace xwdhost;

// Three bytes a colour in the order r, g, b with no padding, while addRow is given the number of
// pixels, not of bytes.
std::vector<uint8_t> rowOf(const std::vector<Rgb>& colours) {
  std::vector<uint8_t> row;
  for (const Rgb& c : colours) row.insert(row.end(), {c.r, c.g, c.b});
  return row;
}

TEST(Quantize, FewColoursGiveAnExactPaletteDarkestFirst) {
  ColourAnalysis analysis;
  std::vector<Rgb> colours{{255, 255, 255}, {200, 0, 0}, {0, 0, 0}, {200, 0, 0}, {0, 0, 255}};
  std::vector<uint8_t> row = rowOf(colours);
  analysis.addRow(row.data(), uint32_t(colours.size()));
  // The second pass doubles the pixel count to 10 but leaves the distinct colours at 4, red being
  // there twice already.
  analysis.addRow(row.data(), uint32_t(colours.size()));
  EXPECT_TRUE(analysis.exact());
  EXPECT_EQ(analysis.distinctColours(), 4u);
  EXPECT_FALSE(analysis.allGrey());
  EXPECT_EQ(analysis.pixels(), 10u);
  // Room for 4 is the exact fit; more room must not pad the palette.
  for (size_t room : {4u, 16u, 256u}) {
    bool exact = false;
    std::vector<Rgb> palette = choosePalette(analysis, room, &exact);
    EXPECT_TRUE(exact);
    EXPECT_EQ(palette, (std::vector<Rgb>{{0, 0, 0}, {0, 0, 255}, {200, 0, 0}, {255, 255, 255}}));
  }
  // Starts as true so that the call has to clear it.
  bool exact = true;
  EXPECT_EQ(choosePalette(analysis, 2, &exact).size(), 2u);
  EXPECT_FALSE(exact);
}

TEST(Quantize, LosslessDepthByColourCount) {
  struct Case {
    size_t colours;
    bool exact;
    int32_t depth;
  } cases[] = {{1, true, 1},  {2, true, 1},   {3, true, 4},    {16, true, 4},
               {17, true, 8}, {256, true, 8}, {257, true, 24}, {5, false, 24}};
  // Each limit is tried on both sides: 16 colours fit 4 bits, 17 need 8. A count that is not exact
  // gives 24 however small it is.
  for (const Case& c : cases) EXPECT_EQ(losslessDepth(c.colours, c.exact), c.depth) << c.colours;
}

// The search among an 8 x 8 x 8 box's candidates finds what a search of
// the whole palette finds.
TEST(Quantize, NearestColourAgreesWithAFullSearch) {
  std::mt19937 random(7);
  for (size_t size : {2u, 16u, 256u}) {
    std::vector<Rgb> palette;
    for (size_t i = 0; i < size; ++i) {
      palette.push_back(Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())});
    }
    NearestColour nearest(palette);
    for (int n = 0; n < 5000; ++n) {
      int r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
      int64_t best = INT64_MAX;
      for (const Rgb& p : palette) {
        int64_t d = (r - p.r) * (r - p.r) + (g - p.g) * (g - p.g) + (b - p.b) * (b - p.b);
        best = std::min(best, d);
      }
      const Rgb& got = palette[nearest.find(r, g, b)];
      int64_t d = (r - got.r) * (r - got.r) + (g - got.g) * (g - got.g) + (b - got.b) * (b - got.b);
      // Distances are compared, not indices, because two entries may be equally near.
      ASSERT_EQ(d, best) << "size " << size;
    }
  }
}

TEST(Quantize, GreyRampToSixteenLevels) {
  ColourAnalysis analysis;
  std::vector<uint8_t> row;
  for (int v = 0; v < 256; ++v) row.insert(row.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  analysis.addRow(row.data(), 256);
  EXPECT_TRUE(analysis.allGrey());
  std::vector<Rgb> palette = quantizedPalette(analysis, 16);
  ASSERT_EQ(palette.size(), 16u);
  for (const Rgb& c : palette) EXPECT_TRUE(isGrey(c));
  NearestColour nearest(palette);
  int worst = 0;
  // Levels 255 / 15 = 17 apart leave at most 8 to the nearest; the limit of 10 allows a little
  // unevenness.
  for (int v = 0; v < 256; ++v)
    worst = std::max(worst, std::abs(v - palette[nearest.find(v, v, v)].r));
  // Sixteen evenly spread levels are at most 8 away from any grey.
  EXPECT_LE(worst, 10);
}

TEST(Quantize, PastTheExactLimitColoursGoToBoxes) {
  ColourAnalysis analysis(100);
  std::vector<uint8_t> row;
  // Each channel repeats after 256 steps, so the 300 pixels hold 256 distinct colours, well past
  // the limit of 100.
  for (int v = 0; v < 300; ++v)
    row.insert(row.end(), {uint8_t(v), uint8_t(v * 7), uint8_t(255 - v % 256)});
  analysis.addRow(row.data(), 300);
  EXPECT_FALSE(analysis.exact());
  EXPECT_GT(analysis.distinctColours(), 100u);
  bool exact = true;
  std::vector<Rgb> palette = choosePalette(analysis, 256, &exact);
  EXPECT_FALSE(exact);
  EXPECT_GT(palette.size(), 16u);
  EXPECT_LE(palette.size(), 256u);
}

// A flat grey half way between black and white comes out as a mix of the
// two with dithering, and as one of them without.
TEST(Quantize, DitheringSpreadsTheError) {
  const std::vector<Rgb> palette{{0, 0, 0}, {255, 255, 255}};
  const uint32_t width = 37, height = 10;
  std::vector<uint8_t> row(width * 3, 128);
  std::vector<uint32_t> indices(width);
  for (bool dither : {true, false}) {
    RowQuantizer quantizer(width, palette, dither);
    uint32_t white = 0;
    for (uint32_t y = 0; y < height; ++y) {
      quantizer.mapRow(row.data(), indices.data());
      // Index 1 is white, so the sum of the indices counts the white pixels.
      for (uint32_t i : indices) white += i;
    }
    double share = double(white) / (width * height);
    if (dither) {
      EXPECT_NEAR(share, 128.0 / 255.0, 0.05);
    } else {
      EXPECT_TRUE(share == 0.0 || share == 1.0);
    }
  }
}

}  // namespace
