// SPDX-License-Identifier: MIT
// Palette rules of both versions as one table each, run through a whole
// load: which palette service was asked, with which depth or count, and
// what was attached to the bitmap.
#include <gtest/gtest.h>

#include <array>

#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

using coredouble::Service;

// Runs one-row images through whole loads and compares the palette calls recorded by the service
// double with what the header and colormap call for. Two tables hold the rules, one for version 7
// and one for version 6; each case becomes a header, a colormap and zero pixels, since the values
// of the pixels play no part. The check follows the palette from the service that made it, through
// its argument and colours, to the one attached in the Outcome. Two further tests cover where the
// colormap is read from and what happens when a service gives no palette.
constexpr Service kNoService = Service::Open;  // no palette service is asked

// One colour expected at an index of the palette. A case lists just the entries that tell its rule
// apart, such as the first, the last and one where rounding shows.
struct Entry {
  int index;
  RGBQuad color;
};

// One version 7 header with the palette it must lead to. The argument of the service and the count
// announced to the bitmap are kept apart because they can differ: a 4-bit grey palette is asked
// for with 4 and announced with 16, and TrueColor without masks at 8 bits announces 256 although
// no service is asked.
struct PaletteCase11 {
  const char* name;
  uint32_t format;
  uint32_t depth;
  // Bits a pixel takes in the file, which can exceed the depth; the expected palette follows the
  // depth.
  uint32_t bitsPerPixel;
  uint32_t visual;
  // Red, green and blue, in that order. All zeros stand for a file without masks.
  uint32_t masks[3];
  // Its size becomes ncolors, so an empty list means a file without a colormap.
  std::vector<XWDColor> colormap;
  Service service;
  int32_t argument;            // bits for a grey or fixed palette, count for one from colours
  int32_t count;               // announced with the palette
  std::vector<Entry> entries;  // of the colours passed to the palette service
};

const XWDColor kWhite = color11(0xFFFF, 0xFFFF, 0xFFFF);
const XWDColor kBlack = color11(0, 0, 0);

// Entry i has the high bytes red i, green i and blue 255 - i, so a palette entry shows which
// colormap entry it came from: entry 15 becomes blue 240, green 15, red 15. The low byte of green
// is 0xFF, which would give 16 if the reader rounded instead of dropping it. n must not exceed
// 256, or blue would wrap.
std::vector<XWDColor> ramp(uint32_t n) {
  std::vector<XWDColor> colors;
  for (uint32_t i = 0; i < n; ++i) {
    colors.push_back(color11(static_cast<uint16_t>(i << 8), static_cast<uint16_t>(i << 8 | 0xFF),
                             static_cast<uint16_t>((255 - i) << 8), i));
  }
  return colors;
}

// Takes blue first, as RGBQuad stores it, while color11 and color10 take red first. Expected
// entries therefore read in the opposite order to the colormap they come from.
RGBQuad quad(uint8_t blue, uint8_t green, uint8_t red) { return RGBQuad{blue, green, red, 0}; }

// The palette a load asked for: one call of the service; for a grey or
// fixed palette the kernel has not got, that call and then the ramp from
// colours. Checks the entries passed to the service that made the palette
// and gives that call.
coredouble::Call expectPaletteAsked(Service service, int32_t argument,
                                    const std::vector<Entry>& entries) {
  const std::vector<coredouble::Call> asked = coredouble::callsOf(service);
  EXPECT_EQ(asked.size(), 1u);
  if (asked.empty()) return {};
  EXPECT_EQ(service == Service::PaletteFromColors ? asked[0].paletteCount : asked[0].bits,
            argument);
  coredouble::Call made = asked[0];
  const std::vector<coredouble::Call> ramps = coredouble::callsOf(Service::PaletteFromColors);
  if (service != Service::PaletteFromColors) {
    if (coredouble::hasKernelPalette(service, argument)) {
      EXPECT_TRUE(ramps.empty());
      return made;
    }
    EXPECT_EQ(made.palette, CORE_PALETTE_NONE);
    EXPECT_EQ(ramps.size(), 1u);
    if (ramps.empty()) return {};
    made = ramps[0];
    EXPECT_EQ(made.paletteCount, 1 << argument);
  }
  for (const Entry& e : entries) {
    EXPECT_LT(static_cast<size_t>(e.index), made.colors.size());
    if (static_cast<size_t>(e.index) >= made.colors.size()) continue;
    const RGBQuad got = made.colors[static_cast<size_t>(e.index)];
    EXPECT_EQ((std::array<int, 4>{got.blue, got.green, got.red, got.reserved}),
              (std::array<int, 4>{e.color.blue, e.color.green, e.color.red, 0}))
        << "entry " << e.index;
  }
  return made;
}

class Palette11Test : public ReaderTest, public ::testing::WithParamInterface<PaletteCase11> {};

TEST_P(Palette11Test, AsksForThePaletteAndAttachesIt) {
  const PaletteCase11& c = GetParam();
  XWDFileHeader h = header11(c.format, c.depth, c.bitsPerPixel, 7, 1);
  h.visual_class = c.visual;
  h.red_mask = c.masks[0];
  h.green_mask = c.masks[1];
  h.blue_mask = c.masks[2];
  h.ncolors = static_cast<uint32_t>(c.colormap.size());
  const uint32_t hostBits = c.depth <= 8 ? c.depth : 32;
  const Bytes pixels(h.bytes_per_line * (c.format == XWD_XY_PIXMAP ? c.depth : 1), 0);
  const Outcome out = load11(h, file11(h, c.colormap, pixels), hostRow(7, hostBits));
  ASSERT_EQ(out.result, SUCCESS);
  EXPECT_EQ(out.rows.size(), 1u);

  EXPECT_EQ(out.attachCalls, 1);
  EXPECT_EQ(out.paletteCount, c.count);
  if (c.service == kNoService) {
    EXPECT_EQ(coredouble::countOf(Service::GrayPalette) +
                  coredouble::countOf(Service::FixedPalette) +
                  coredouble::countOf(Service::PaletteFromColors),
              0);
    EXPECT_EQ(out.palette, CORE_PALETTE_NONE);
    return;
  }
  const coredouble::Call made = expectPaletteAsked(c.service, c.argument, c.entries);
  EXPECT_NE(made.palette, CORE_PALETTE_NONE);
  EXPECT_EQ(out.palette, made.palette);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Palette11Test,
    ::testing::Values(
        // A bitmap always gets the 1-bit grey palette, its colormap unused.
        PaletteCase11{"xybitmap_over_colormap",
                      XWD_XY_BITMAP,
                      1,
                      1,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {kWhite, kBlack},
                      Service::GrayPalette,
                      1,
                      2,
                      {}},
        PaletteCase11{"colormap_depth1",
                      XWD_Z_PIXMAP,
                      1,
                      1,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {kBlack, kWhite},
                      Service::PaletteFromColors,
                      2,
                      2,
                      {{0, quad(0, 0, 0)}, {1, quad(255, 255, 255)}}},
        // Entries by position, high bytes, low bytes dropped; pixel unused.
        PaletteCase11{"colormap_high_bytes",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      {color11(0xFFFF, 0x8000, 0x00FF, 200)},
                      Service::PaletteFromColors,
                      256,
                      256,
                      {{0, quad(0x00, 0x80, 0xFF)}, {1, quad(0, 0, 0)}}},
        PaletteCase11{"colormap_longer_than_depth",
                      XWD_Z_PIXMAP,
                      4,
                      4,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      ramp(256),
                      Service::PaletteFromColors,
                      16,
                      16,
                      {{15, quad(240, 15, 15)}}},
        // Entries the file lacks are black.
        PaletteCase11{"colormap_shorter_than_depth",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      ramp(16),
                      Service::PaletteFromColors,
                      256,
                      256,
                      {{15, quad(240, 15, 15)}, {16, quad(0, 0, 0)}, {255, quad(0, 0, 0)}}},
        PaletteCase11{"static_gray",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      8,
                      256,
                      {}},
        PaletteCase11{"gray_scale_4",
                      XWD_Z_PIXMAP,
                      4,
                      4,
                      XWD_GRAY_SCALE,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      4,
                      16,
                      {}},
        PaletteCase11{"static_color",
                      XWD_Z_PIXMAP,
                      4,
                      4,
                      XWD_STATIC_COLOR,
                      {0, 0, 0},
                      {},
                      Service::FixedPalette,
                      4,
                      16,
                      {}},
        PaletteCase11{"pseudo_color",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      {},
                      Service::FixedPalette,
                      8,
                      256,
                      {}},
        // The palette is for the host's depth, the depth of the pixels
        // delivered, also where the file stores them wider.
        PaletteCase11{"gray_4_in_8",
                      XWD_Z_PIXMAP,
                      4,
                      8,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      4,
                      16,
                      {}},
        PaletteCase11{"gray_planes",
                      XWD_XY_PIXMAP,
                      8,
                      1,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      8,
                      256,
                      {}},
        PaletteCase11{"true_color_no_masks",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_TRUE_COLOR,
                      {0, 0, 0},
                      {},
                      kNoService,
                      0,
                      256,
                      {}},
        PaletteCase11{
            "visual_above_five", XWD_Z_PIXMAP, 8, 8, 6, {0, 0, 0}, {}, kNoService, 0, 256, {}},
        // One entry announced for every value of the depth, as for TrueColor
        // without masks at 8 bits.
        PaletteCase11{"true_color_no_masks_depth2",
                      XWD_Z_PIXMAP,
                      2,
                      2,
                      XWD_TRUE_COLOR,
                      {0, 0, 0},
                      {},
                      kNoService,
                      0,
                      4,
                      {}},
        // Without a colormap the kernel's grey or fixed palette at the depth;
        // where the kernel has none, the StaticGray ramp built here
        // (the entries given), whatever the visual.
        PaletteCase11{"static_gray_depth2",
                      XWD_Z_PIXMAP,
                      2,
                      2,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      2,
                      4,
                      {{0, quad(0, 0, 0)}, {1, quad(85, 85, 85)}, {3, quad(255, 255, 255)}}},
        PaletteCase11{"gray_scale_depth3",
                      XWD_Z_PIXMAP,
                      3,
                      3,
                      XWD_GRAY_SCALE,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      3,
                      8,
                      {{0, quad(0, 0, 0)}, {3, quad(109, 109, 109)}, {7, quad(255, 255, 255)}}},
        PaletteCase11{"pseudo_color_depth5",
                      XWD_Z_PIXMAP,
                      5,
                      8,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      {},
                      Service::FixedPalette,
                      5,
                      32,
                      {{0, quad(0, 0, 0)}, {16, quad(132, 132, 132)}, {31, quad(255, 255, 255)}}},
        PaletteCase11{"static_color_depth6",
                      XWD_Z_PIXMAP,
                      6,
                      8,
                      XWD_STATIC_COLOR,
                      {0, 0, 0},
                      {},
                      Service::FixedPalette,
                      6,
                      64,
                      {{1, quad(4, 4, 4)}, {63, quad(255, 255, 255)}}},
        PaletteCase11{"gray_planes_depth7",
                      XWD_XY_PIXMAP,
                      7,
                      1,
                      XWD_STATIC_GRAY,
                      {0, 0, 0},
                      {},
                      Service::GrayPalette,
                      7,
                      128,
                      {{0, quad(0, 0, 0)}, {64, quad(129, 129, 129)}, {127, quad(255, 255, 255)}}},
        PaletteCase11{"colormap_depth2",
                      XWD_Z_PIXMAP,
                      2,
                      2,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      ramp(3),
                      Service::PaletteFromColors,
                      4,
                      4,
                      {{2, quad(253, 2, 2)}, {3, quad(0, 0, 0)}}},
        PaletteCase11{"true_color_222_depth6",
                      XWD_Z_PIXMAP,
                      6,
                      8,
                      XWD_TRUE_COLOR,
                      {0x30, 0x0C, 0x03},
                      {},
                      Service::PaletteFromColors,
                      64,
                      64,
                      {{0x30, quad(0, 0, 255)}, {0x0C, quad(0, 255, 0)}, {0x15, quad(85, 85, 85)}}},
        // Pixels deeper than 8 bits carry their colour: a file with a
        // colormap gets an empty palette, count 0.
        PaletteCase11{"deep_with_colormap",
                      XWD_Z_PIXMAP,
                      24,
                      32,
                      XWD_TRUE_COLOR,
                      {0xFF0000, 0xFF00, 0xFF},
                      ramp(256),
                      Service::PaletteFromColors,
                      0,
                      0,
                      {}},
        PaletteCase11{"deep_pseudo_color",
                      XWD_Z_PIXMAP,
                      16,
                      16,
                      XWD_PSEUDO_COLOR,
                      {0, 0, 0},
                      {},
                      kNoService,
                      0,
                      0,
                      {}},
        // TrueColor and DirectColor of 8 bits or less: the palette from the
        // pixel values' fields.
        PaletteCase11{"true_color_233",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_TRUE_COLOR,
                      {0x07, 0x38, 0xC0},
                      ramp(8),
                      Service::PaletteFromColors,
                      256,
                      256,
                      {{0, quad(0, 0, 0)},
                       {0x07, quad(0, 0, 255)},
                       {0x38, quad(0, 255, 0)},
                       {0xC0, quad(255, 0, 0)},
                       {0x01, quad(0, 0, 36)},
                       {0x41, quad(85, 0, 36)},
                       {0xFF, quad(255, 255, 255)}}},
        PaletteCase11{"direct_color_233",
                      XWD_Z_PIXMAP,
                      8,
                      8,
                      XWD_DIRECT_COLOR,
                      {0x07, 0x38, 0xC0},
                      ramp(8),
                      Service::PaletteFromColors,
                      256,
                      256,
                      // red from entry p & 7, green from entry (p >> 3) & 7,
                      // blue from entry p >> 6 (entry i: red i, green i, blue 255 - i).
                      {{0x00, quad(255, 0, 0)},
                       {0x07, quad(255, 0, 7)},
                       {0x2A, quad(255, 5, 2)},
                       {0xC0, quad(252, 0, 0)},
                       {0xFF, quad(252, 7, 7)}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The version 6 counterpart. It has no count field, as the count announced must equal the header's
// window_ncolors, and it has a result, as some display types are refused.
struct PaletteCase10 {
  const char* name;
  // Written to display_type, which selects between the grey and the fixed palette when there is no
  // colormap.
  uint32_t type;
  // Number of planes, which takes the place of the depth: it is the bits argument for a kernel
  // palette, and 3 planes give a ramp of 8 greys.
  int32_t planes;
  std::vector<X10Color> colormap;
  Service service;
  // Entry count for a palette from colours, bits for a grey or fixed one. It is not looked at in
  // the refused cases.
  int32_t argument;
  int32_t result;
  std::vector<Entry> entries;
};

class Palette10Test : public ReaderTest, public ::testing::WithParamInterface<PaletteCase10> {};

TEST_P(Palette10Test, AsksForThePaletteAndAttachesIt) {
  const PaletteCase10& c = GetParam();
  X10Header h = header10(XWD10_Z_FORMAT, c.planes, 10, 1);
  h.display_type = c.type;
  h.window_ncolors = static_cast<int16_t>(c.colormap.size());
  const uint32_t row = hostRow(10, static_cast<uint32_t>(c.planes));
  const Outcome out = load10(h, file10(h, c.colormap, Bytes(row, 0)), row);
  ASSERT_EQ(out.result, c.result);
  if (c.result != SUCCESS) {
    EXPECT_EQ(out.attachCalls, 0);
    EXPECT_TRUE(out.rows.empty());
    return;
  }
  EXPECT_EQ(out.attachCalls, 1);
  EXPECT_EQ(out.paletteCount, h.window_ncolors);
  const coredouble::Call made = expectPaletteAsked(c.service, c.argument, c.entries);
  EXPECT_NE(made.palette, CORE_PALETTE_NONE);
  EXPECT_EQ(out.palette, made.palette);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Palette10Test,
    ::testing::Values(
        PaletteCase10{"colormap",
                      XWD_STATIC_GRAY,
                      4,
                      {color10(0xFFFF, 0x8000, 0x00FF, 9), color10(0x1234, 0, 0xFF00)},
                      Service::PaletteFromColors,
                      2,
                      SUCCESS,
                      {{0, quad(0x00, 0x80, 0xFF)}, {1, quad(0xFF, 0, 0x12)}}},
        PaletteCase10{
            "gray_by_planes", XWD_GRAY_SCALE, 4, {}, Service::GrayPalette, 4, SUCCESS, {}},
        PaletteCase10{
            "fixed_by_planes", XWD_PSEUDO_COLOR, 8, {}, Service::FixedPalette, 8, SUCCESS, {}},
        PaletteCase10{
            "static_gray_one_plane", XWD_STATIC_GRAY, 1, {}, Service::GrayPalette, 1, SUCCESS, {}},
        // The kernel's palette at any plane count, else the ramp built here.
        PaletteCase10{"gray_three_planes",
                      XWD_STATIC_GRAY,
                      3,
                      {},
                      Service::GrayPalette,
                      3,
                      SUCCESS,
                      {{0, quad(0, 0, 0)}, {3, quad(109, 109, 109)}, {7, quad(255, 255, 255)}}},
        PaletteCase10{"fixed_six_planes",
                      XWD_PSEUDO_COLOR,
                      6,
                      {},
                      Service::FixedPalette,
                      6,
                      SUCCESS,
                      {{0, quad(0, 0, 0)}, {63, quad(255, 255, 255)}}},
        PaletteCase10{
            "direct_color_refused", XWD_DIRECT_COLOR, 8, {}, kNoService, 0, ERROR_FILE_FORMAT, {}},
        PaletteCase10{"type_above_five_refused", 6, 8, {}, kNoService, 0, ERROR_FILE_FORMAT, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A kernel that has no grey or fixed palette at a depth, even one imgcore
// has: the load goes on with the StaticGray ramp.
TEST_F(ReaderTest, KernelWithoutThePaletteGetsTheRamp) {
  const struct {
    uint32_t visual;
    uint32_t depth;
    Service service;
    Entry middle;
  } cases[] = {{XWD_STATIC_GRAY, 2, Service::GrayPalette, {2, quad(170, 170, 170)}},
               {XWD_PSEUDO_COLOR, 2, Service::FixedPalette, {1, quad(85, 85, 85)}},
               {XWD_PSEUDO_COLOR, 8, Service::FixedPalette, {200, quad(200, 200, 200)}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    coredouble::reset();
    coredouble::failPalette(c.service);
    XWDFileHeader h = header11(XWD_Z_PIXMAP, c.depth, 8, 7, 1);
    h.visual_class = c.visual;
    const Outcome out = load11(h, file11(h, {}, Bytes(h.bytes_per_line, 0)), hostRow(7, c.depth));
    ASSERT_EQ(out.result, SUCCESS);
    EXPECT_EQ(coredouble::countOf(c.service), 1);
    const std::vector<coredouble::Call> ramps = coredouble::callsOf(Service::PaletteFromColors);
    ASSERT_EQ(ramps.size(), 1u);
    EXPECT_EQ(out.palette, ramps[0].palette);
    EXPECT_EQ(out.paletteCount, 1 << c.depth);
    ASSERT_EQ(ramps[0].colors.size(), size_t{1} << c.depth);
    const RGBQuad got = ramps[0].colors[static_cast<size_t>(c.middle.index)];
    EXPECT_EQ((std::array<int, 3>{got.blue, got.green, got.red}),
              (std::array<int, 3>{c.middle.color.blue, c.middle.color.green, c.middle.color.red}));
    EXPECT_EQ(ramps[0].colors.back().red, 255);
  }
}

// A reader that took the colormap from a fixed offset of 100 would pick up the window name as
// colours, and would then place the pixels 8 bytes too early as well.
TEST_F(ReaderTest, ColormapIsReadFromHeaderSize) {
  // An 8-byte window name: the colormap starts at 108, the pixels at 144.
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 4, 1);
  h.header_size = 108;
  h.ncolors = 3;
  const Outcome out =
      load11(h,
             file11(h, {color11(0x1100, 0, 0), color11(0x2200, 0, 0), color11(0x3300, 0, 0)},
                    {9, 8, 7, 6}),
             4);
  ASSERT_EQ(out.result, SUCCESS);
  const auto seeks = coredouble::callsOf(Service::Seek);
  // One seek goes to the colormap and one to the pixels. The three colours are read one after
  // another without seeking in between.
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[0].offset, 108u);
  EXPECT_EQ(seeks[1].offset, 144u);
  const auto reads = coredouble::callsOf(Service::Read);
  // Three reads of one colour each and one for the single row, so index 3 is the row.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[3].position, 144u);
  EXPECT_EQ(out.rows.at(0).bytes, (Bytes{9, 8, 7, 6}));
  const auto made = coredouble::callsOf(Service::PaletteFromColors);
  ASSERT_EQ(made.size(), 1u);
  // The third colour's red is 0x3300 and its high byte 0x33. Different reds in the three entries
  // would show a colormap read from the wrong place or in the wrong order.
  EXPECT_EQ(made[0].colors[2].red, 0x33);
}

// When no palette comes back the load must fail with ERROR_FILE_FORMAT, before it attaches
// anything or delivers a row. It must not go on with an image that has lost its colours.
TEST_F(ReaderTest, PaletteServiceGivingNoneEndsTheLoad) {
  struct Case {
    XWDFileHeader header;
    std::vector<XWDColor> colormap;
  };
  // The four headers reach the palette services by different paths: the bitmap format, a grey
  // visual, the visual class header11 sets by default, and a colormap.
  XWDFileHeader bitmap = header11(XWD_XY_BITMAP, 1, 1, 7, 1);
  XWDFileHeader gray = header11(XWD_Z_PIXMAP, 8, 8, 7, 1);
  gray.visual_class = XWD_STATIC_GRAY;
  XWDFileHeader fixed = header11(XWD_Z_PIXMAP, 8, 8, 7, 1);
  XWDFileHeader colors = header11(XWD_Z_PIXMAP, 8, 8, 7, 1);
  // Has to agree with the two colours passed for this header in the list below, as the reader
  // takes the colour count from here.
  colors.ncolors = 2;
  for (const Case& c :
       {Case{bitmap, {}}, Case{gray, {}}, Case{fixed, {}}, Case{colors, {kWhite, kBlack}}}) {
    coredouble::reset();
    // Set anew after each reset, so that every case runs with palette services that give none.
    coredouble::failPalettes();
    const Outcome out =
        load11(c.header, file11(c.header, c.colormap, Bytes(c.header.bytes_per_line, 0)), 8);
    EXPECT_EQ(out.result, ERROR_FILE_FORMAT);
    EXPECT_EQ(out.attachCalls, 0);
    EXPECT_TRUE(out.rows.empty());
  }
  // The same for version 6, with one type that asks for a grey palette and one that asks for a
  // fixed one. 8 planes is a count the kernel has palettes for, so no ramp is built in their
  // place.
  for (uint32_t type : {XWD_STATIC_GRAY, XWD_PSEUDO_COLOR}) {
    coredouble::reset();
    coredouble::failPalettes();
    X10Header h = header10(XWD10_Z_FORMAT, 8, 4, 1);
    h.display_type = type;
    // Width 4 at 8 planes is one row of exactly 4 bytes. The file is complete, so the error can
    // only stem from the palette and not from a short read.
    const Outcome out = load10(h, file10(h, {}, Bytes(4, 0)), 4);
    EXPECT_EQ(out.result, ERROR_FILE_FORMAT);
    EXPECT_EQ(out.attachCalls, 0);
  }
}

}  // namespace
}  // namespace readertest
