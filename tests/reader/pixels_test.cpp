// SPDX-License-Identifier: MIT
// Pixels deeper than 8 bits and TrueColor/DirectColor visuals: each fixture
// is a small image of known field values, written in the file's layout and
// byte order; what reaches the host (32-bit rows, or indices into the
// attached palette) is decoded back to red, green and blue and compared
// with the colours the fields stand for.
#include <gtest/gtest.h>

#include <cmath>

#include "reader/xwd_expand.h"
#include "reader/xwd_row_plan.h"
#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

// An odd width leaves half a byte over at 4 bits per pixel and one bit over in a plane's row, so
// row ends are tested as well as full bytes.
constexpr uint32_t kWidth = 7;
constexpr uint32_t kHeight = 2;

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// The casts matter: a uint8_t would be printed as a character, which makes a failure message
// unreadable.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int(c.red) << "," << int(c.green) << "," << int(c.blue) << ")";
}

// Gives the position of the mask's lowest set bit, 5 for 0x07E0. An empty mask gives 0; without
// that test in the loop the shift would run past 31, which is undefined.
uint32_t lowBit(uint32_t mask) {
  uint32_t shift = 0;
  while (mask != 0 && !((mask >> shift) & 1u)) ++shift;
  return shift;
}

// Field values of pixel i: the extremes first, then a spread.
uint32_t fieldOf(uint32_t i, uint32_t channel, uint32_t max) {
  // A channel without a field can hold nothing but 0, whichever pixel is asked for.
  if (max == 0) return 0;
  switch (i) {
    case 0:
      return max;
    case 1:
      return 0;
    case 2:
      // Pixels 2, 3 and 4 are pure red, green and blue, so a swap of two channels cannot cancel
      // out as it would in the white and black pixels before them.
      return channel == 0 ? max : 0;
    case 3:
      return channel == 1 ? max : 0;
    case 4:
      return channel == 2 ? max : 0;
    default:
      // The product is taken in 64 bits because it passes 32 bits from pixel 2 on, and the
      // remainder keeps the result within 0..max. Pixel 5 of channel 0 with max 31 gives 21. The
      // formula needs max below 0xFFFFFFFF, or max + 1 would wrap to 0 and divide by it.
      return static_cast<uint32_t>((uint64_t{i} * 2654435761u + channel * 40503u) % (max + 1));
  }
}

// A colormap that is no identity ramp.
std::vector<XWDColor> oddColormap(uint32_t n) {
  std::vector<XWDColor> colors;
  for (uint32_t i = 0; i < n; ++i) {
    // The low bytes are filled on purpose: only the high byte of a component should reach the
    // host, so taking the low byte, or rounding 0x00FF up to 1, would be caught. The green term
    // wraps below zero from entry 52 on, and the mask brings it back to a byte (0xFB there).
    colors.push_back(color11(static_cast<uint16_t>(((i * 37 + 11) % 256) << 8 | 0x7F),
                             static_cast<uint16_t>(((255 - i * 5) & 0xFF) << 8),
                             static_cast<uint16_t>(((i * 101) & 0xFF) << 8 | 0xFF), i));
  }
  return colors;
}

// Lays out pixels one after another, each row starting at a multiple of bytesPerLine. The buffer
// starts as zeros, so row padding is zero too. The caller must pass no more than kWidth * kHeight
// values and a line length that holds a full row.
Bytes encodeZ(const std::vector<uint32_t>& values, uint32_t bitsPerPixel, uint32_t byteOrder,
              uint32_t bytesPerLine) {
  Bytes out(bytesPerLine * kHeight, 0);
  if (bitsPerPixel == 4) {
    // The left pixel in the high nibble, whatever the byte order.
    for (uint32_t i = 0; i < values.size(); ++i) {
      const uint32_t x = i % kWidth;
      // Two pixels share a byte, hence the OR instead of a plain store. Pixel 9 is x = 2 of row 1
      // and lands in the high nibble of that row's second byte; pixel 10 fills the low nibble of
      // the same byte.
      out[(i / kWidth) * bytesPerLine + x / 2] |=
          static_cast<uint8_t>(values[i] << (x % 2 == 0 ? 4 : 0));
    }
    return out;
  }
  // From here on pixels take whole bytes. The size is the storage width, not the depth, so a
  // 15-bit pixel still takes 2 bytes and a 24-bit one takes 3 or 4 depending on the case.
  const uint32_t size = bitsPerPixel / 8;
  for (uint32_t i = 0; i < values.size(); ++i) {
    uint8_t* p = out.data() + (i / kWidth) * bytesPerLine + (i % kWidth) * size;
    xwdtest::storeInByteOrder(p, values[i], size, byteOrder);
  }
  return out;
}

// Planes stored most significant first, each whole before the next.
Bytes encodeXY(const std::vector<uint32_t>& values, uint32_t depth, uint32_t bytesPerLine) {
  Bytes out(bytesPerLine * kHeight * depth, 0);
  for (uint32_t plane = 0; plane < depth; ++plane) {
    // Plane 0 carries the top bit of each value: at depth 24 it holds bit 23, and plane 23 holds
    // bit 0.
    const uint32_t bit = depth - 1 - plane;
    for (uint32_t i = 0; i < values.size(); ++i) {
      const uint32_t x = i % kWidth;
      const uint32_t y = i / kWidth;
      if ((values[i] >> bit) & 1u) {
        // The leftmost pixel goes to the high bit of its byte, which fits the plane cases below
        // because they all set the bit order to 1 (MSBFirst). For plane 1, row 1, x = 6 this is
        // the byte at 3 * bytesPerLine, with bit 0x02.
        out[(plane * kHeight + y) * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return out;
}

struct PixelCase {
  const char* name;
  uint32_t format;
  uint32_t depth;
  uint32_t bitsPerPixel;
  // 0 is LSBFirst and 1 is MSBFirst. The test uses the one value for both the byte order and the
  // bitmap bit order of the header, so a plane case needs 1 here to agree with encodeXY.
  uint32_t byteOrder;
  uint32_t visual;
  uint32_t masks[3];   // as the header gives them
  uint32_t fields[3];  // as the pixels are built (the usual ones when the header's are 0)
  uint32_t colormapSize;
  // Chooses how the expected colour is computed: true looks each field up in the colormap, false
  // scales it to 0..255. It is separate from the visual because a DirectColor file without a
  // colormap is scaled too.
  bool mapped;  // colours come through the colormap (DirectColor)
};

class PixelTest : public ReaderTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTest, DecodesToTheColoursTheFieldsNameAndReadsOnlyTheEntriesUsed) {
  const PixelCase& c = GetParam();
  XWDFileHeader h = header11(c.format, c.depth, c.bitsPerPixel, kWidth, kHeight);
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.byteOrder;
  h.bitmap_unit = 32;
  h.visual_class = c.visual;
  h.red_mask = c.masks[0];
  h.green_mask = c.masks[1];
  h.blue_mask = c.masks[2];
  h.ncolors = c.colormapSize;
  const std::vector<XWDColor> colormap = oddColormap(c.colormapSize);

  std::vector<uint32_t> values;
  std::vector<Rgb> expected;
  uint32_t widest = 0;
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    uint32_t value = 0;
    uint8_t rgb[3];
    for (uint32_t ch = 0; ch < 3; ++ch) {
      const uint32_t max = c.fields[ch] >> lowBit(c.fields[ch]);
      widest = std::max(widest, max + 1);
      const uint32_t f = fieldOf(i, ch, max);
      value |= f << lowBit(c.fields[ch]);
      if (c.mapped) {
        const XWDColor* e = f < colormap.size() ? &colormap[f] : nullptr;
        const uint16_t component = e == nullptr ? 0
                                   : ch == 0    ? e->red
                                   : ch == 1    ? e->green
                                                : e->blue;
        rgb[ch] = static_cast<uint8_t>(component >> 8);
      } else {
        // X's 16-bit intensity of the field, and its high byte.
        rgb[ch] = static_cast<uint8_t>(
            max == 0 ? 0 : std::floor(std::floor(double(f) * 65535.0 / double(max)) / 256.0));
      }
    }
    values.push_back(value);
    expected.push_back({rgb[0], rgb[1], rgb[2]});
  }
  const Bytes pixels = c.format == XWD_XY_PIXMAP
                           ? encodeXY(values, c.depth, h.bytes_per_line)
                           : encodeZ(values, c.bitsPerPixel, c.byteOrder, h.bytes_per_line);
  const uint32_t hostBits = c.depth <= 8 ? c.depth : 32;
  const Outcome out = load11(h, file11(h, colormap, pixels), hostRow(kWidth, hostBits));
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), kHeight);

  const std::vector<RGBQuad>& palette = coredouble::paletteColours(out.palette);
  if (hostBits == 32) {
    // Deep pixels use no palette: none, or an empty one when the file has a colormap.
    EXPECT_TRUE(palette.empty());
    EXPECT_EQ(out.palette == CORE_PALETTE_NONE, h.ncolors == 0);
    EXPECT_EQ(out.paletteCount, 0);
  } else {
    ASSERT_EQ(palette.size(), 1u << c.depth);
  }
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    const Bytes& row = out.rows[i / kWidth].bytes;
    const uint32_t x = i % kWidth;
    Rgb got;
    if (hostBits == 32) {
      got = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
      EXPECT_EQ(row[4 * x + 3], 0) << "pixel " << i;
    } else {
      const uint32_t bit = x * hostBits;
      const uint32_t index = (row[bit / 8] >> (8 - hostBits - bit % 8)) & ((1u << hostBits) - 1);
      const RGBQuad q = palette.at(index);
      got = {q.red, q.green, q.blue};
    }
    EXPECT_EQ(got, expected[i]) << "pixel " << i;
  }

  // Colour entries read: all of a shallow file's, up to the widest field's
  // reach for DirectColor, none otherwise.
  const uint32_t dataStart = 100 + 12 * c.colormapSize;
  uint32_t entriesRead = 0;
  for (const auto& call : coredouble::callsOf(coredouble::Service::Read)) {
    if (call.position < dataStart) ++entriesRead;
  }
  const uint32_t used = c.depth <= 8 ? c.colormapSize
                        : c.mapped   ? std::min(c.colormapSize, widest)
                                     : 0;
  EXPECT_EQ(entriesRead, used);
}

// Red, green and blue masks of a 24-bit pixel with red in the top byte, shared by the cases below.
constexpr uint32_t k888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// Most cases give the same masks twice. The ones named masks_zero leave the header's at 0 and
// build their pixels from 5-6-5 or 8-8-8 fields, so the loader has to supply that layout itself.
// The bgr cases swap red and blue to show that the masks are followed, not a fixed order. Names
// become part of the test names, so a new case needs a unique one made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelTest,
    ::testing::Values(PixelCase{"z16_565_lsb",
                                XWD_Z_PIXMAP,
                                16,
                                16,
                                0,
                                XWD_TRUE_COLOR,
                                {0xF800, 0x07E0, 0x1F},
                                {0xF800, 0x07E0, 0x1F},
                                0,
                                false},
                      PixelCase{"z16_565_msb",
                                XWD_Z_PIXMAP,
                                16,
                                16,
                                1,
                                XWD_TRUE_COLOR,
                                {0xF800, 0x07E0, 0x1F},
                                {0xF800, 0x07E0, 0x1F},
                                0,
                                false},
                      PixelCase{"z15_555_lsb",
                                XWD_Z_PIXMAP,
                                15,
                                16,
                                0,
                                XWD_TRUE_COLOR,
                                {0x7C00, 0x03E0, 0x1F},
                                {0x7C00, 0x03E0, 0x1F},
                                32,
                                false},
                      // ImageMagick's dumps: packed 24-bit pixels, MSBFirst, no colormap.
                      PixelCase{"z24_packed_msb",
                                XWD_Z_PIXMAP,
                                24,
                                24,
                                1,
                                XWD_DIRECT_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      PixelCase{"z24_packed_lsb",
                                XWD_Z_PIXMAP,
                                24,
                                24,
                                0,
                                XWD_TRUE_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      // A little-endian X server's 24-bit screen, and a big-endian one's.
                      PixelCase{"z24_in_32_lsb",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                0,
                                XWD_TRUE_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                256,
                                false},
                      PixelCase{"z24_in_32_msb",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                1,
                                XWD_TRUE_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      PixelCase{"z32_bgr_masks",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                0,
                                XWD_TRUE_COLOR,
                                {0xFF, 0xFF00, 0xFF0000},
                                {0xFF, 0xFF00, 0xFF0000},
                                0,
                                false},
                      PixelCase{"z30_10bit_1024_colors",
                                XWD_Z_PIXMAP,
                                30,
                                32,
                                0,
                                XWD_TRUE_COLOR,
                                {0x3FF00000, 0x000FFC00, 0x3FF},
                                {0x3FF00000, 0x000FFC00, 0x3FF},
                                1024,
                                false},
                      PixelCase{"z24_masks_zero",
                                XWD_Z_PIXMAP,
                                24,
                                24,
                                1,
                                XWD_TRUE_COLOR,
                                {0, 0, 0},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      PixelCase{"z16_masks_zero",
                                XWD_Z_PIXMAP,
                                16,
                                16,
                                0,
                                XWD_TRUE_COLOR,
                                {0, 0, 0},
                                {0xF800, 0x07E0, 0x1F},
                                0,
                                false},
                      PixelCase{"z32_masks_zero",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                1,
                                XWD_TRUE_COLOR,
                                {0, 0, 0},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      PixelCase{"xy24_planes",
                                XWD_XY_PIXMAP,
                                24,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      // 32 planes: whole 4-byte pixels from the merged row.
                      PixelCase{"xy32_planes",
                                XWD_XY_PIXMAP,
                                32,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                0,
                                false},
                      PixelCase{"xy32_bgr_planes",
                                XWD_XY_PIXMAP,
                                32,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {0xFF, 0xFF00, 0xFF0000},
                                {0xFF, 0xFF00, 0xFF0000},
                                0,
                                false},
                      PixelCase{"xy16_565_planes",
                                XWD_XY_PIXMAP,
                                16,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {0xF800, 0x07E0, 0x1F},
                                {0xF800, 0x07E0, 0x1F},
                                0,
                                false},
                      PixelCase{"xy12_planes",
                                XWD_XY_PIXMAP,
                                12,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {0xF00, 0xF0, 0xF},
                                {0xF00, 0xF0, 0xF},
                                0,
                                false},
                      // DirectColor with a colormap: every field through its entry.
                      PixelCase{"dc16_565_colormap",
                                XWD_Z_PIXMAP,
                                16,
                                16,
                                0,
                                XWD_DIRECT_COLOR,
                                {0xF800, 0x07E0, 0x1F},
                                {0xF800, 0x07E0, 0x1F},
                                64,
                                true},
                      PixelCase{"dc24_colormap",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                0,
                                XWD_DIRECT_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                256,
                                true},
                      PixelCase{"dc30_colormap_1024",
                                XWD_Z_PIXMAP,
                                30,
                                32,
                                1,
                                XWD_DIRECT_COLOR,
                                {0x3FF00000, 0x000FFC00, 0x3FF},
                                {0x3FF00000, 0x000FFC00, 0x3FF},
                                1024,
                                true},
                      PixelCase{"dc24_colormap_short",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                0,
                                XWD_DIRECT_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                100,
                                true},
                      PixelCase{"dc24_colormap_long",
                                XWD_Z_PIXMAP,
                                24,
                                32,
                                0,
                                XWD_DIRECT_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                300,
                                true},
                      PixelCase{"xy_dc24_colormap",
                                XWD_XY_PIXMAP,
                                24,
                                1,
                                1,
                                XWD_DIRECT_COLOR,
                                {k888[0], k888[1], k888[2]},
                                {k888[0], k888[1], k888[2]},
                                256,
                                true},
                      // An 8-bit TrueColor or DirectColor screen: the palette comes from
                      // the pixel values, not from the 8 colour entries.
                      PixelCase{"tc8_233",
                                XWD_Z_PIXMAP,
                                8,
                                8,
                                0,
                                XWD_TRUE_COLOR,
                                {0x07, 0x38, 0xC0},
                                {0x07, 0x38, 0xC0},
                                8,
                                false},
                      PixelCase{"dc8_233_colormap",
                                XWD_Z_PIXMAP,
                                8,
                                8,
                                0,
                                XWD_DIRECT_COLOR,
                                {0x07, 0x38, 0xC0},
                                {0x07, 0x38, 0xC0},
                                8,
                                true},
                      PixelCase{"tc8_233_planes",
                                XWD_XY_PIXMAP,
                                8,
                                1,
                                1,
                                XWD_TRUE_COLOR,
                                {0x07, 0x38, 0xC0},
                                {0x07, 0x38, 0xC0},
                                0,
                                false},
                      PixelCase{"tc4_121",
                                XWD_Z_PIXMAP,
                                4,
                                4,
                                1,
                                XWD_TRUE_COLOR,
                                {0x1, 0x6, 0x8},
                                {0x1, 0x6, 0x8},
                                0,
                                false}),
    [](const auto& p) { return std::string(p.param.name); });

// Every 5-6-5 value, through the whole-row path (eight pixels at a time
// where the machine allows), against each channel's own mapping.
TEST(ScaledFields, EveryFiveSixFivePixelOfARow) {
  XWDFileHeader h{};
  h.header_size = 100;
  h.file_version = 7;
  h.pixmap_format = XWD_Z_PIXMAP;
  h.pixmap_depth = 16;
  h.pixmap_width = 65536 + 5;  // a tail past the last eight
  h.pixmap_height = 1;
  h.bits_per_pixel = 16;
  h.bitmap_unit = 16;
  h.bitmap_pad = 32;
  // Rounds the row up to the 32-bit padding set above: 65541 pixels take 131082 bytes, stored as
  // 131084.
  h.bytes_per_line = (h.pixmap_width * 2 + 3) / 4 * 4;
  h.visual_class = XWD_TRUE_COLOR;
  h.red_mask = 0xF800;
  h.green_mask = 0x07E0;
  h.blue_mask = 0x001F;
  h.bits_per_rgb = 6;
  XwdRowPlan plan{};
  ASSERT_EQ(xwdPlanRows11(&h, &plan), SUCCESS);
  // This is a reference, not a copy, so whatever the channel planning below changes in the plan is
  // seen through it when the row is expanded.
  const XwdExpansion& pixels = plan.pixels;
  ASSERT_EQ(pixels.mode, XWD_ROW_TRUECOLOR);
  // Comes after the row plan and before the expansion, and passes no colormap, so the fields are
  // scaled and not looked up.
  xwdPlanChannels11(&plan, &h, nullptr, 0);
  std::vector<uint8_t> row(plan.rows.fileLength, 0);
  for (uint32_t x = 0; x < h.pixmap_width; ++x) {
    // The multiplier is odd, so multiplying modulo 65536 reorders the values without repeating
    // one. Neighbours differ widely, 0 then 0x9E37, which shows pixels mixed up within a group of
    // eight. The five tail pixels repeat the first five values.
    const uint32_t value = (x * 40503u) & 0xFFFF;  // every value once in the first 65536
    // Low byte first, to match the header's byte_order, which stays 0 (LSBFirst) from its
    // initialisation.
    row[2 * x] = uint8_t(value);
    row[2 * x + 1] = uint8_t(value >> 8);
  }
  // The fill is neither 0 nor a likely result for a whole pixel, so a fourth byte the expansion
  // leaves unwritten fails the check for 0 below.
  std::vector<uint8_t> host(pixels.hostLength, 0xEE);
  xwdExpandRow(&pixels, row.data(), plan.rows.fileLength, host.data());
  for (uint32_t x = 0; x < h.pixmap_width; ++x) {
    const uint32_t value = uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8;
    // This compares the whole-row path with the one-value path, so it proves that they agree, not
    // that either is right. The fixed numbers in the next test pin down the values themselves.
    ASSERT_EQ(host[4 * x], xwdChannelMap(&pixels.blue, value)) << value;
    ASSERT_EQ(host[4 * x + 1], xwdChannelMap(&pixels.green, value)) << value;
    ASSERT_EQ(host[4 * x + 2], xwdChannelMap(&pixels.red, value)) << value;
    ASSERT_EQ(host[4 * x + 3], 0) << value;
  }
}

TEST(ScaledFields, ReachFullIntensity) {
  // 5 bits of 31 and 6 bits of 63 are 255; 16 of 31 is 132 and 3 of 31 is
  // 24 (0x1818, as an X server's colormap says), 512 of 1023 is 128.
  XwdChannel channel;
  xwdChannelInit(&channel, 0xF800, 0, nullptr, 0, true);
  EXPECT_EQ(xwdChannelMap(&channel, 0xF800), 255);
  EXPECT_EQ(xwdChannelMap(&channel, 16u << 11), 132);
  EXPECT_EQ(xwdChannelMap(&channel, 3u << 11), 24);
  EXPECT_EQ(xwdChannelMap(&channel, 0x07FF), 0);
  xwdChannelInit(&channel, 0x07E0, 1, nullptr, 0, true);
  EXPECT_EQ(xwdChannelMap(&channel, 0x07E0), 255);
  xwdChannelInit(&channel, 0x3FF00000, 0, nullptr, 0, true);
  EXPECT_EQ(xwdChannelMap(&channel, 512u << 20), 128);
  // Without a table (fields wider than it) the result is the same.
  xwdChannelInit(&channel, 0x3FF00000, 0, nullptr, 0, false);
  EXPECT_EQ(xwdChannelMap(&channel, 512u << 20), 128);
  xwdChannelInit(&channel, 0xFFFFFFFF, 0, nullptr, 0, true);
  EXPECT_EQ(xwdChannelMap(&channel, 0xFFFFFFFF), 255);
  EXPECT_EQ(xwdChannelMap(&channel, 0x80000000), 127);  // just below half of 0xFFFF
}

// With 8-8-8 masks in 32-bit pixels, the byte outside the masks is carried over instead of being
// cleared. The pixel tests above cannot show this, since their unused bits are all 0.
TEST_F(ReaderTest, StandardThirtyTwoBitPixelsKeepTheirFourthByte) {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 24, 32, 2, 1);
  h.visual_class = XWD_TRUE_COLOR;
  h.red_mask = 0xFF0000;
  h.green_mask = 0xFF00;
  h.blue_mask = 0xFF;
  h.byte_order = XWD_MSB_FIRST;
  // The first pixel is 0x5A302010, most significant byte first: red 0x30, green 0x20, blue 0x10
  // and 0x5A outside the masks. The host wants blue first, so its four bytes come out reversed.
  // The 8 is the host row's length, two pixels of 4 bytes.
  const Outcome out = load11(h, file11(h, {}, {0x5A, 0x30, 0x20, 0x10, 0x00, 0xFF, 0x80, 0x01}), 8);
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].bytes, (Bytes{0x10, 0x20, 0x30, 0x5A, 0x01, 0x80, 0xFF, 0x00}));
}

}  // namespace
}  // namespace readertest
