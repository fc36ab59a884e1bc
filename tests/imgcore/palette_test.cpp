// SPDX-License-Identifier: MIT
// The palettes of the real imgcore and attaching one to a bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/imgcore.h"
#include "imgcore/imgcore_host.h"

namespace {

// The tests make palettes through the core calls, read them back with colorsOf and compare the
// entries with same against colours built by rgb, so one check covers both making and looking up.
// A palette is an id that the test releases itself: releasing a live id gives 1, and an id that is
// gone gives 0. The last test hands ids to a BitmapRecord on the stack and checks which fields
// change. Note that rgb takes red first while RGBQuad stores blue first.
RGBQuad rgb(int red, int green, int blue) {
  return RGBQuad{static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red),
                 0};
}

// The reserved byte counts too, so an entry equals a colour from rgb only when its reserved byte
// is 0.
bool same(const RGBQuad& a, const RGBQuad& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red && a.reserved == b.reserved;
}

// The entries of a palette, through the host's look-up.
std::vector<RGBQuad> colorsOf(CorePalette palette) {
  // A null buffer with a maximum of 0 asks for the count alone, which then sizes the buffer of the
  // second call. An unknown palette gives a negative count and comes back as an empty vector, just
  // as an empty palette does, so callers check the size they expect.
  int32_t count = coreGetPaletteColors(palette, nullptr, 0);
  if (count < 0) return {};
  std::vector<RGBQuad> colors(static_cast<size_t>(count));
  EXPECT_EQ(coreGetPaletteColors(palette, colors.data(), count), count);
  return colors;
}

bool isGray(const RGBQuad& c) { return c.red == c.green && c.green == c.blue && c.reserved == 0; }

// 1 bit is a bitmap's white paper and black ink; 2 to 8 bits are what an X
// StaticGray visual shows: 16-bit intensities spread evenly, their high byte.
TEST(PaletteTest, GrayPalettes) {
  const struct {
    int32_t bits;
    std::vector<int> levels;  // every entry, or the first few for the deep ones
  } cases[] = {{1, {255, 0}},
               {2, {0, 85, 170, 255}},
               {3, {0, 36, 73, 109, 146, 182, 219, 255}},
               {4, {0, 17, 34, 51}},
               {5, {0, 8, 16, 24, 33, 41}},
               {7, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
               {8, {0, 1, 2, 3, 127, 128}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    CorePalette palette = coreCreateGrayPalette(c.bits);
    ASSERT_NE(palette, CORE_PALETTE_NONE);
    std::vector<RGBQuad> colors = colorsOf(palette);
    ASSERT_EQ(colors.size(), size_t{1} << c.bits);
    EXPECT_TRUE(std::all_of(colors.begin(), colors.end(), isGray));
    for (size_t i = 0; i < c.levels.size() && c.bits < 8; ++i) {
      EXPECT_EQ(colors[i].red, c.levels[i]) << i;
    }
    if (c.bits == 8) {
      for (size_t i = 0; i < colors.size(); ++i) EXPECT_EQ(colors[i].red, i) << i;
    }
    if (c.bits > 1) {
      EXPECT_EQ(colors.back().red, 255);
    }
    EXPECT_EQ(coreReleasePalette(palette), 1);
  }
}

TEST(PaletteTest, FixedPalettes) {
  CorePalette one = coreCreateFixedPalette(1);
  CorePalette four = coreCreateFixedPalette(4);
  CorePalette eight = coreCreateFixedPalette(8);
  std::vector<RGBQuad> c1 = colorsOf(one), c4 = colorsOf(four), c8 = colorsOf(eight);
  ASSERT_EQ(c1.size(), 2u);
  ASSERT_EQ(c4.size(), 16u);
  ASSERT_EQ(c8.size(), 256u);
  EXPECT_TRUE(same(c1[0], rgb(0, 0, 0)));
  EXPECT_TRUE(same(c1[1], rgb(255, 255, 255)));
  // The VGA colours: index bits are blue 1, green 2, red 4, bright 8, and
  // colour 6 is brown.
  const struct {
    int index;
    RGBQuad color;
  } vga[] = {{0, rgb(0, 0, 0)},       {1, rgb(0, 0, 170)},     {2, rgb(0, 170, 0)},
             {4, rgb(170, 0, 0)},     {6, rgb(170, 85, 0)},    {7, rgb(170, 170, 170)},
             {8, rgb(85, 85, 85)},    {9, rgb(85, 85, 255)},   {12, rgb(255, 85, 85)},
             {14, rgb(255, 255, 85)}, {15, rgb(255, 255, 255)}};
  // Index 12 is bright plus red: each channel gains 85 over index 4, so (170, 0, 0) becomes (255,
  // 85, 85).
  for (const auto& v : vga) EXPECT_TRUE(same(c4[static_cast<size_t>(v.index)], v.color)) << v.index;
  // A 6 x 6 x 6 cube, then a grey ramp between its greys.
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // Blue varies fastest. With r = 1, g = 2 and b = 3 the index is 36 + 12 + 3 = 51 and the
        // colour is (51, 102, 153); the cube ends at index 215 with white.
        EXPECT_TRUE(same(c8[static_cast<size_t>(36 * r + 6 * g + b)], rgb(51 * r, 51 * g, 51 * b)));
      }
    }
  }
  for (size_t i = 216; i < 256; ++i) {
    EXPECT_TRUE(isGray(c8[i])) << i;
    EXPECT_NE(c8[i].red % 51, 0) << i;  // not one of the cube's greys
    // Entry 215 is the cube's white, so the rising order can only be checked from the second entry
    // of the ramp on.
    if (i > 216) {
      EXPECT_GT(c8[i].red, c8[i - 1].red) << i;
    }
  }
  for (CorePalette p : {one, four, eight}) EXPECT_EQ(coreReleasePalette(p), 1);
}

// Fixed colours exist at 1, 4 and 8 bits only; greys at every palette depth.
TEST(PaletteTest, NoPaletteForOtherDepths) {
  for (int32_t bits : {0, 9, 15, 16, 24, 32, -1, -8}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(coreCreateGrayPalette(bits), CORE_PALETTE_NONE);
    EXPECT_EQ(coreCreateFixedPalette(bits), CORE_PALETTE_NONE);
  }
  for (int32_t bits : {2, 3, 5, 6, 7}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(coreCreateFixedPalette(bits), CORE_PALETTE_NONE);
  }
}

TEST(PaletteTest, FromColorsCopiesItsEntries) {
  std::vector<RGBQuad> source = {rgb(1, 2, 3), rgb(4, 5, 6),       rgb(7, 8, 9),   rgb(250, 0, 17),
                                 rgb(0, 0, 0), rgb(255, 255, 255), rgb(33, 66, 99)};
  source[2].reserved = 0x7F;  // kept as given
  // Kept aside because the source is overwritten before the palette is read back.
  std::vector<RGBQuad> original = source;
  CorePalette palette =
      coreCreatePaletteFromColors(source.data(), static_cast<int32_t>(source.size()));
  ASSERT_NE(palette, CORE_PALETTE_NONE);
  for (RGBQuad& c : source) c = rgb(0xEE, 0xEE, 0xEE);  // the palette holds its own copy
  std::vector<RGBQuad> colors = colorsOf(palette);
  ASSERT_EQ(colors.size(), original.size());
  EXPECT_TRUE(std::equal(colors.begin(), colors.end(), original.begin(), same));
  EXPECT_EQ(coreReleasePalette(palette), 1);
}

TEST(PaletteTest, FromColorsCounts) {
  // One entry more than the largest accepted count, so even the refused 65537 describes memory
  // that is really there.
  std::vector<RGBQuad> many(65537, rgb(9, 9, 9));
  const struct {
    const RGBQuad* colors;
    int32_t count;
    int32_t entries;  // -1: no palette
  } cases[] = {{many.data(), 0, 0},      {nullptr, 0, 0},
               {many.data(), 1, 1},      {many.data(), 65536, 65536},
               {many.data(), 65537, -1}, {many.data(), -1, -1},
               {nullptr, 3, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    CorePalette palette = coreCreatePaletteFromColors(c.colors, c.count);
    // A null pointer is accepted with a count of 0 and gives a real, empty palette; with a count
    // of 3 it is refused.
    EXPECT_EQ(palette == CORE_PALETTE_NONE, c.entries < 0);
    if (palette == CORE_PALETTE_NONE) continue;
    EXPECT_EQ(coreGetPaletteColors(palette, nullptr, 0), c.entries);
    EXPECT_EQ(coreReleasePalette(palette), 1);
  }
}

TEST(PaletteTest, LookUpCopiesAtMostMax) {
  CorePalette palette = coreCreateGrayPalette(4);
  ASSERT_NE(palette, CORE_PALETTE_NONE);
  // The maximum limits only what is copied: the call reports all 16 entries even for 0 or -3. The
  // 24 prepared entries leave room to notice a write past the palette's end when the maximum is
  // 20.
  for (int32_t max : {0, 1, 5, 16, 20, -3}) {
    SCOPED_TRACE(max);
    std::vector<RGBQuad> out(24, rgb(1, 2, 3));
    EXPECT_EQ(coreGetPaletteColors(palette, out.data(), max), 16);
    // A maximum of 5 copies 5 entries, 20 copies 16 and -3 copies none; the rest must keep the
    // filler colour.
    size_t copied = static_cast<size_t>(std::clamp(max, 0, 16));
    for (size_t i = 0; i < out.size(); ++i) {
      RGBQuad want = i < copied ? rgb(static_cast<int>(i) * 17, static_cast<int>(i) * 17,
                                      static_cast<int>(i) * 17)
                                : rgb(1, 2, 3);
      EXPECT_TRUE(same(out[i], want)) << i;
    }
  }
  EXPECT_EQ(coreReleasePalette(palette), 1);
}

TEST(PaletteTest, IdsAreDistinctAndReleasedOnesAreGone) {
  // Two palettes with equal contents must still get different ids, and the empty palette needs an
  // id of its own as well.
  std::vector<CorePalette> ids = {coreCreateGrayPalette(1), coreCreateGrayPalette(1),
                                  coreCreateFixedPalette(8),
                                  coreCreatePaletteFromColors(nullptr, 0)};
  std::vector<CorePalette> sorted = ids;
  // Sorting brings equal ids together, so a single pass over neighbours finds a duplicate.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), CORE_PALETTE_NONE), 0);
  for (CorePalette id : ids) {
    EXPECT_EQ(coreReleasePalette(id), 1);
    EXPECT_EQ(coreReleasePalette(id), 0);
    // A released id gives -1, which sets it apart from a live empty palette with its count of 0.
    EXPECT_EQ(coreGetPaletteColors(id, nullptr, 0), -1);
  }
  EXPECT_EQ(coreGetPaletteColors(CORE_PALETTE_NONE, nullptr, 0), -1);
  EXPECT_EQ(coreReleasePalette(CORE_PALETTE_NONE), 0);
  // A new palette does not take a released id.
  CorePalette fresh = coreCreateGrayPalette(8);
  // All the earlier ids are released by now, so this would catch an id being handed out again at
  // once.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), fresh), 0);
  EXPECT_EQ(coreReleasePalette(fresh), 1);
}

TEST(PaletteTest, BitmapKeepsPaletteAndCount) {
  CorePalette gray = coreCreateGrayPalette(8);
  const struct {
    CorePalette palette;
    int32_t count;
  } cases[] = {{gray, 256}, {gray, 7}, {CORE_PALETTE_NONE, 0}, {CorePalette{12345}, -1}};
  // The palette and count are expected back exactly as passed, even the pair 12345 and -1, so the
  // call must not correct or refuse them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    BitmapRecord bitmap{};
    bitmap.width = 37;
    bitmap.height = 10;
    bitmap.bitsPerPixel = 8;
    bitmap.bytesPerLine = 40;
    bitmap.palette = 0xABCD;
    // No case uses a count of 99, so a call that left the field alone would show.
    bitmap.paletteCount = 99;
    BitmapRecord before = bitmap;
    EXPECT_EQ(coreSetBitmapPalette(&bitmap, c.palette, c.count), 1);
    EXPECT_EQ(bitmap.palette, c.palette);
    EXPECT_EQ(bitmap.paletteCount, c.count);
    // Nothing else of the host's bitmap changes.
    bitmap.palette = before.palette;
    bitmap.paletteCount = before.paletteCount;
    // With the two palette fields put back, one comparison covers the remaining fields without
    // naming them.
    EXPECT_EQ(std::memcmp(&bitmap, &before, sizeof bitmap), 0);
  }
  EXPECT_EQ(coreSetBitmapPalette(nullptr, gray, 256), 0);
  EXPECT_EQ(coreReleasePalette(gray), 1);
}

}  // namespace
