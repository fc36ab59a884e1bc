// SPDX-License-Identifier: MIT
// The two readers: rows in order with their flags, where the pixels and
// planes are read from, the plane examples of both versions, and rows
// that come as stored.
#include <gtest/gtest.h>

#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

using coredouble::Service;

// Builds small XWD files of version 7 and version 6, runs a whole load on each and compares what
// came out with rows worked out by hand or by a plain loop. A test fills a header, joins it with
// colours and pixel bytes, and passes the file to load11 or load10 together with the host row
// length. The Outcome gives the result and the delivered rows, while the service double's record
// shows where the file was read and in which order. That record is shared by the loads of one
// test, so a test comparing positions over several loads resets it before each.
std::vector<uint64_t> readPositions() {
  std::vector<uint64_t> positions;
  for (const auto& call : coredouble::callsOf(Service::Read)) positions.push_back(call.position);
  return positions;
}

// Byte i is first + i kept to 8 bits, so a row's bytes tell which offset they were read from: with
// the default first, offset 4 holds 5. Data longer than 255 bytes wraps through 0 and repeats
// every 256.
Bytes numbered(size_t n, uint8_t first = 1) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// The parameter is the image height. Height 1 makes a single row both first and last, and height 3
// adds a row that is neither.
class FlagsTest : public ReaderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FlagsTest, RowsComeTopFirstWithTheirFlags) {
  const uint32_t height = GetParam();
  const XWDFileHeader h11 = header11(XWD_Z_PIXMAP, 8, 8, 20, height);
  const X10Header h10 = header10(XWD10_Z_FORMAT, 8, 20, static_cast<int32_t>(height));
  const XWDFileHeader xy11 = header11(XWD_XY_PIXMAP, 2, 1, 20, height);
  const X10Header xy10 = header10(XWD10_XY_FORMAT, 2, 20, static_cast<int32_t>(height));
  // Sized to cover all four files: Z rows of 20 pixels at 8 bits need 20 * height bytes, two
  // planes of 4-byte rows need 8 * height.
  const Bytes pixels = numbered(20 * height * 2);
  std::vector<Outcome> outcomes;
  outcomes.push_back(load11(h11, file11(h11, {}, pixels), 20));
  outcomes.push_back(load10(h10, file10(h10, {}, pixels), 20));
  // 20 pixels of 2 bits are 40 bits, or 5 bytes, and the host row is padded to a multiple of 4,
  // hence 8.
  outcomes.push_back(load11(xy11, file11(xy11, {}, pixels), 8));
  outcomes.push_back(load10(xy10, file10(xy10, {}, pixels), 8));
  for (const Outcome& out : outcomes) {
    ASSERT_EQ(out.result, SUCCESS);
    // Fatal on purpose: the loop below indexes rows up to height, so a load that delivered fewer
    // must end the test here.
    ASSERT_EQ(out.rows.size(), height);
    for (uint32_t j = 0; j < height; ++j) {
      EXPECT_EQ(out.rows[j].index, j);
      EXPECT_EQ(out.rows[j].flags, flagsOf(j, height)) << "row " << j;
      EXPECT_EQ(out.rows[j].count, 1u);
    }
  }
  // The last Z row must be the last one stored, not the first. At height 3 it is bytes 40 to 59 of
  // the pixels, with the values 41 to 60.
  EXPECT_EQ(outcomes[0].rows.back().bytes,
            Bytes(pixels.begin() + 20 * (height - 1), pixels.begin() + 20 * height));
}

INSTANTIATE_TEST_SUITE_P(Heights, FlagsTest, ::testing::Values(1u, 3u));

TEST_F(ReaderTest, PixelsFollowTheColormapWithoutAGap) {
  struct Case {
    uint32_t headerSize;
    uint32_t colors;
  };
  // Three header sizes and colour counts: pixels start at 108 + 3 * 12 = 144, at 100 with no
  // colormap at all, and at 120 + 12 = 132.
  for (const Case c : {Case{108, 3}, Case{100, 0}, Case{120, 1}}) {
    // Clears the record, since the positions compared below must be those of this case alone.
    coredouble::reset();
    XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 4, 2);
    h.header_size = c.headerSize;
    h.ncolors = c.colors;
    const Outcome out =
        load11(h, file11(h, std::vector<XWDColor>(c.colors, color11(1, 2, 3)), numbered(8)), 4);
    ASSERT_EQ(out.result, SUCCESS);
    std::vector<uint64_t> expected;
    // Colours are read one at a time, 12 bytes apart, so each gives a position of its own ahead of
    // the two row reads.
    for (uint32_t i = 0; i < c.colors; ++i) expected.push_back(c.headerSize + 12 * i);
    const uint64_t start = c.headerSize + 12 * c.colors;
    expected.push_back(start);
    expected.push_back(start + 4);
    EXPECT_EQ(readPositions(), expected);
    // Rows are 4 bytes, so row 1 holds the fifth to eighth numbered bytes. A start that is off by
    // even one byte would change them.
    EXPECT_EQ(out.rows[1].bytes, (Bytes{5, 6, 7, 8}));
  }
}

TEST_F(ReaderTest, Version6RowsFollowTheColormap) {
  // Width 10 at 8 planes: rows of 12 bytes from 40 + 8 * 16 = 168.
  X10Header h = header10(XWD10_Z_FORMAT, 8, 10, 3);
  h.window_ncolors = 16;
  const Bytes pixels = numbered(36);
  const Outcome out = load10(h, file10(h, std::vector<X10Color>(16), pixels), 12);
  ASSERT_EQ(out.result, SUCCESS);
  const std::vector<uint64_t> positions = readPositions();
  // 16 reads of one colour each and then 3 rows, so index 16 is the first row.
  ASSERT_EQ(positions.size(), 19u);
  EXPECT_EQ(positions[16], 168u);
  EXPECT_EQ(positions[17], 180u);
  EXPECT_EQ(positions[18], 192u);
  for (const auto& call : coredouble::callsOf(Service::Read)) {
    // Skips the colour reads, which lie below the pixels and have another length.
    if (call.position >= 168) {
      EXPECT_EQ(call.count, 12u);
    }
  }
  // All 12 stored bytes are compared, so the two padding bytes after the 10 pixels are expected in
  // the host row too.
  EXPECT_EQ(out.rows[2].bytes, Bytes(pixels.begin() + 24, pixels.end()));
}

TEST_F(ReaderTest, HostRowIsLongerThanAShortFileRow) {
  // Width 10 at 1 bit with 16-bit padding: 2 bytes in the file, 4 for the host.
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 1, 1, 10, 2);
  // Replaces the row length the fixture chose. The reader has to step through the file by these 2
  // bytes, so row 1 begins at 0x12, and has to fill the rest of the 4-byte host row with 0.
  h.bytes_per_line = 2;
  h.bitmap_pad = 16;
  h.visual_class = XWD_STATIC_GRAY;
  const Outcome out = load11(h, file11(h, {}, {0xAB, 0xC0, 0x12, 0x40}), 4);
  ASSERT_EQ(out.result, SUCCESS);
  EXPECT_EQ(out.rows[0].bytes, (Bytes{0xAB, 0xC0, 0, 0}));
  EXPECT_EQ(out.rows[1].bytes, (Bytes{0x12, 0x40, 0, 0}));
}

// Pixels stored wider than the depth, as servers store depth 8 in 32 bits:
// the value is the low bits of the pixel, in the file's byte order,
// repacked at the depth (9, 15, 2 in 4 bits are 1, 7, 2 in 3: 001 111 010).
struct WideCase {
  const char* name;
  uint32_t depth;
  uint32_t bitsPerPixel;
  uint32_t byteOrder;
  uint32_t width;
  // Stored bytes of the single row, without trailing padding; the test fills them up to
  // bytes_per_line.
  Bytes row;
  // The expected host row with its padding. Its size is also the row length handed to the load.
  Bytes host;
};

class WidePixelTest : public ReaderTest, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WidePixelTest, ValueIsTheLowBitsAtTheDepth) {
  const WideCase& c = GetParam();
  XWDFileHeader h = header11(XWD_Z_PIXMAP, c.depth, c.bitsPerPixel, c.width, 1);
  h.byte_order = c.byteOrder;
  h.visual_class = XWD_STATIC_GRAY;
  Bytes pixels = c.row;
  // The file must hold a full row of bytes_per_line, otherwise the read would run out before the
  // row is complete. d4_in_8, for example, lists 3 bytes for its 3 pixels.
  pixels.resize(h.bytes_per_line, 0);
  const Outcome out = load11(h, file11(h, {}, pixels), static_cast<uint32_t>(c.host.size()));
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].bytes, c.host);
}

// The high bits hold values that must be dropped. In d4_in_8 the bytes 1A F3 05 keep A, 3 and 5,
// giving A3 50; in d1_in_8 the low bits of 01 FE FF are 1 0 1, giving A0. The lsb and msb cases of
// depth 8 in 32 hold the same two values in opposite byte order, so they share one host row.
INSTANTIATE_TEST_SUITE_P(
    Depths, WidePixelTest,
    ::testing::Values(
        WideCase{"d8_in_32_lsb",
                 8,
                 32,
                 XWD_LSB_FIRST,
                 2,
                 {0x11, 0x22, 0x33, 0x44, 0x99, 0, 0, 0xFF},
                 {0x11, 0x99, 0, 0}},
        WideCase{"d8_in_32_msb",
                 8,
                 32,
                 XWD_MSB_FIRST,
                 2,
                 {0x44, 0x33, 0x22, 0x11, 0xFF, 0, 0, 0x99},
                 {0x11, 0x99, 0, 0}},
        WideCase{
            "d8_in_16_msb", 8, 16, XWD_MSB_FIRST, 2, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x78, 0, 0}},
        WideCase{"d4_in_8", 4, 8, XWD_LSB_FIRST, 3, {0x1A, 0xF3, 0x05}, {0xA3, 0x50, 0, 0}},
        WideCase{"d3_in_4", 3, 4, XWD_LSB_FIRST, 3, {0x9F, 0x20}, {0x3D, 0x00, 0, 0}},
        WideCase{"d1_in_8", 1, 8, XWD_LSB_FIRST, 3, {0x01, 0xFE, 0xFF}, {0xA0, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// Every depth a wider pixel is repacked to, from every wider pixel, at odd
// widths longer than a few pixels and in both byte orders: pixel x is the
// low depth bits of its stored value, packed at the depth from the most
// significant bit, the host row's padding 0.
struct RepackCase {
  uint32_t depth;
  uint32_t bitsPerPixel;
  uint32_t byteOrder;
  uint32_t width;
};

class RepackTest : public ReaderTest, public ::testing::WithParamInterface<RepackCase> {};

// Builds the stored row and the expected row from the same pixel values in one loop. The expected
// side sets single bits, so it shares no packing shortcut with the reader it checks.
TEST_P(RepackTest, EveryPixelIsItsLowBitsAtTheDepth) {
  const RepackCase& c = GetParam();
  XWDFileHeader h = header11(XWD_Z_PIXMAP, c.depth, c.bitsPerPixel, c.width, 1);
  h.byte_order = c.byteOrder;
  h.visual_class = XWD_STATIC_GRAY;
  Bytes row(h.bytes_per_line, 0);
  Bytes expected(hostRow(c.width, c.depth), 0);
  // Bytes per stored pixel. It is 0 for 4-bit pixels, which take the branch that does not use it.
  const uint32_t size = c.bitsPerPixel / 8;
  for (uint32_t x = 0; x < c.width; ++x) {
    // Spreads bits over the whole 32-bit value, so the part above the depth is mostly not 0 and
    // must really be masked off. The unsigned product wraps, which is well defined. Pixel 0 always
    // gets the value 0.
    const uint32_t value = (x * 2654435761u) ^ (x << 3);
    if (c.bitsPerPixel == 4) {
      // Two pixels share a byte, the even one in the high half, in both byte orders. The bits are
      // or-ed in, which relies on row starting as zeros.
      row[x / 2] |= static_cast<uint8_t>((value & 0xFu) << (x % 2 == 0 ? 4 : 0));
    } else {
      xwdtest::storeInByteOrder(row.data() + x * size, value, size, c.byteOrder);
    }
    // Depth is at most 8 here, so the shift stays in range and the kept bits always lie in the
    // lowest stored byte.
    const uint32_t kept = value & ((1u << c.depth) - 1);
    for (uint32_t b = 0; b < c.depth; ++b) {
      // Bit position counted from the most significant bit of the row. At depth 3 pixel 1 has the
      // low bits 001; its last bit is at 1 * 3 + 2 = 5, which sets 0x04 in byte 0.
      const uint32_t at = x * c.depth + b;
      if ((kept >> (c.depth - 1 - b)) & 1u)
        expected[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
    }
  }
  const Outcome out = load11(h, file11(h, {}, row), static_cast<uint32_t>(expected.size()));
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].bytes, expected);
}

std::vector<RepackCase> repackCases() {
  std::vector<RepackCase> cases;
  for (uint32_t bits : {4u, 8u, 16u, 24u, 32u}) {
    // Depth stays below the stored width, as equal widths need no repacking, and at 8 or less.
    // That gives 3 depths in 4 bits, 7 in 8 bits and 8 in each wider size: 34 pairs, or 272 cases
    // with two orders and four widths.
    for (uint32_t depth = 1; depth < bits && depth <= 8; ++depth) {
      for (uint32_t byteOrder : {XWD_LSB_FIRST, XWD_MSB_FIRST}) {
        for (uint32_t width : {1u, 7u, 37u, 100u}) cases.push_back({depth, bits, byteOrder, width});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DepthsAndWidths, RepackTest, ::testing::ValuesIn(repackCases()),
                         [](const auto& p) {
                           // GoogleTest needs unique names of letters, digits and underscores, so
                           // the name carries all four fields of the case.
                           const RepackCase& c = p.param;
                           return "d" + std::to_string(c.depth) + "_in_" +
                                  std::to_string(c.bitsPerPixel) +
                                  (c.byteOrder == XWD_MSB_FIRST ? "_msb" : "_lsb") + "_width" +
                                  std::to_string(c.width);
                         });

// Two planes, width 8, height 2: A (rows F0, 00), then B (rows CC, AA),
// each plane row followed by three bytes of padding.
const Bytes kPlanesAB = {0xF0, 0, 0, 0, 0x00, 0, 0, 0, 0xCC, 0, 0, 0, 0xAA, 0, 0, 0};

// Plane A gives the high bit and B the low one: row 0 has A 11110000 and B 11001100, so pixel 0 is
// 3 and pixel 2 is 2.
TEST_F(ReaderTest, Version7PlanesStoredFirstAreMostSignificant) {
  const XWDFileHeader h = header11(XWD_XY_PIXMAP, 2, 1, 8, 2);
  const Outcome out = load11(h, file11(h, {}, kPlanesAB), 4);
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0].bytes, (Bytes{0xFA, 0x50, 0, 0}));  // 3 3 2 2 1 1 0 0
  EXPECT_EQ(out.rows[1].bytes, (Bytes{0x44, 0x44, 0, 0}));  // 1 0 1 0 1 0 1 0
  // Row by row, all planes of a row before the next row. Plane B starts 2 * 4 = 8 bytes after
  // plane A.
  EXPECT_EQ(readPositions(), (std::vector<uint64_t>{100, 108, 104, 112}));
}

// The same stored planes as for version 7, but A now gives the low bit: pixel 2 of row 0 has A 1
// and B 0 and becomes 1 instead of 2.
TEST_F(ReaderTest, Version6PlanesStoredFirstAreLeastSignificant) {
  const X10Header h = header10(XWD10_XY_FORMAT, 2, 8, 2);
  const Outcome out = load10(h, file10(h, {}, kPlanesAB), 4);
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0].bytes, (Bytes{0xF5, 0xA0, 0, 0}));  // 3 3 1 1 2 2 0 0
  EXPECT_EQ(out.rows[1].bytes, (Bytes{0x88, 0x88, 0, 0}));  // 2 0 2 0 2 0 2 0
  EXPECT_EQ(readPositions(), (std::vector<uint64_t>{40, 48, 44, 52}));
}

TEST_F(ReaderTest, Version6PlaneRowsAreAddressedByPlaneAndRow) {
  // Width 20, height 3, 4 planes: plane k of row j at D + (3k + j) * 4.
  const X10Header h = header10(XWD10_XY_FORMAT, 4, 20, 3);
  // 20 pixels of 4 bits are 10 bytes, padded to 12 for the host. The file holds 4 planes * 3 rows
  // * 4 bytes = 48.
  const Outcome out = load10(h, file10(h, {}, numbered(48)), 12);
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 3u);
  std::vector<uint64_t> expected;
  for (uint64_t j = 0; j < 3; ++j) {
    // Planes form the inner loop because a host row needs all four of them. Plane 2 of row 1 is at
    // 40 + (6 + 1) * 4 = 68.
    for (uint64_t k = 0; k < 4; ++k) expected.push_back(40 + (3 * k + j) * 4);
  }
  EXPECT_EQ(readPositions(), expected);
  for (const auto& call : coredouble::callsOf(Service::Read)) EXPECT_EQ(call.count, 4u);
}

TEST_F(ReaderTest, Version7PlaneRowsAreBytesPerLineApart) {
  // Plane rows of 8 bytes where one plane row of width 8 needs 4: the file's
  // bytes_per_line places them.
  XWDFileHeader h = header11(XWD_XY_PIXMAP, 2, 1, 8, 2);
  h.bytes_per_line = 8;
  const Bytes pixels = {0xF0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0,
                        0xCC, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0};
  const Outcome out = load11(h, file11(h, {}, pixels), 4);
  ASSERT_EQ(out.result, SUCCESS);
  // Planes are now 2 * 8 = 16 bytes apart and rows 8. The merged rows stay those of the tightly
  // stored planes, so the extra bytes must not reach the pixels.
  EXPECT_EQ(readPositions(), (std::vector<uint64_t>{100, 116, 108, 124}));
  EXPECT_EQ(out.rows[0].bytes, (Bytes{0xFA, 0x50, 0, 0}));
  EXPECT_EQ(out.rows[1].bytes, (Bytes{0x44, 0x44, 0, 0}));
}

TEST_F(ReaderTest, Version7PlaneRowsFollowTheBitmapOrder) {
  // One plane from a little-endian server (LSBFirst bits and bytes, 32-bit
  // units): bits reversed like any bitmap row; in the writer's order, as stored.
  for (uint32_t bitOrder : {XWD_LSB_FIRST, XWD_MSB_FIRST}) {
    coredouble::reset();
    XWDFileHeader h = header11(XWD_XY_PIXMAP, 1, 1, 20, 1);
    h.bitmap_bit_order = bitOrder;
    h.bitmap_unit = 32;
    h.byte_order = bitOrder;
    const Outcome out = load11(h, file11(h, {}, {0x01, 0xC4, 0x80, 0x00}), 4);
    ASSERT_EQ(out.result, SUCCESS);
    // Each byte is mirrored in place and the bytes keep their order: C4 is 11000100 and becomes
    // 00100011, or 23.
    const Bytes expected =
        bitOrder == XWD_LSB_FIRST ? Bytes{0x80, 0x23, 0x01, 0x00} : Bytes{0x01, 0xC4, 0x80, 0x00};
    EXPECT_EQ(out.rows[0].bytes, expected);
  }
}

// The bytes would change if their bits were reversed, so equality shows that version 6 rows are
// not. Width 32 fills the 4 bytes without padding, and at(0) throws instead of reading past an
// empty list.
TEST_F(ReaderTest, Version6RowsComeAsStored) {
  const Bytes row = {0x01, 0xC4, 0x80, 0x7F};
  const X10Header z = header10(XWD10_Z_FORMAT, 1, 32, 1);
  const X10Header xy = header10(XWD10_XY_FORMAT, 1, 32, 1);
  EXPECT_EQ(load10(z, file10(z, {}, row), 4).rows.at(0).bytes, row);
  EXPECT_EQ(load10(xy, file10(xy, {}, row), 4).rows.at(0).bytes, row);
}

struct StopCase {
  const char* name;
  int version;
  uint32_t format;
  // Index of the row whose callback returns value; the rows before it let the load go on.
  int atRow;
  int32_t value;
};

class StopTest : public ReaderTest, public ::testing::WithParamInterface<StopCase> {};

// The load must hand back the callback's value unchanged, whatever its sign or size, also when it
// comes from the last row.
TEST_P(StopTest, CallbackValueEndsTheLoadAndNothingMoreIsRead) {
  const StopCase& c = GetParam();
  const Bytes pixels = numbered(8 * 10 * 4);
  Outcome out;
  if (c.version == 7) {
    const XWDFileHeader h = header11(c.format, 4, 4, 10, 10);
    out = load11(h, file11(h, {color11(1, 2, 3)}, pixels), 8, {c.atRow, c.value});
  } else {
    X10Header h = header10(c.format, 4, 10, 10);
    h.window_ncolors = 1;
    out = load10(h, file10(h, {color10(1, 2, 3)}, pixels), 8, {c.atRow, c.value});
  }
  EXPECT_EQ(out.result, c.value);
  // The row that stopped the load counts as delivered: stopping at row 2 leaves 3 rows. The check
  // is fatal because back() is used below.
  ASSERT_EQ(out.rows.size(), static_cast<size_t>(c.atRow + 1));
  // The palette is attached once and before the first row, so even a stop at row 0 finds it there.
  EXPECT_EQ(out.attachCalls, 1);
  EXPECT_NE(out.palette, CORE_PALETTE_NONE);
  // After the last callback only buffers are given back.
  const auto& all = coredouble::calls();
  // callsSoFar is the number of service calls recorded when that row arrived, and thus the index
  // of the first call after it.
  for (size_t i = out.rows.back().callsSoFar; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].service == Service::Free || all[i].service == Service::Close)
        << coredouble::serviceName(all[i].service);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StopTest,
    ::testing::Values(StopCase{"v7_rows_zero_at_2", 7, XWD_Z_PIXMAP, 2, 0},
                      StopCase{"v7_rows_two_at_0", 7, XWD_Z_PIXMAP, 0, 2},
                      StopCase{"v7_planes_minus_at_9", 7, XWD_XY_PIXMAP, 9, -3},
                      StopCase{"v6_rows_zero_at_0", 6, XWD10_Z_FORMAT, 0, 0},
                      StopCase{"v6_planes_big_at_4", 6, XWD10_XY_FORMAT, 4, 0x7FFFFFFF}),
    [](const auto& p) { return std::string(p.param.name); });

struct CutCase {
  const char* name;
  int version;
  size_t keep;  // pixel bytes left in the file
  size_t rows;  // rows delivered before ERROR_FILE_READ
};

class ZCutTest : public ReaderTest, public ::testing::WithParamInterface<CutCase> {};

// Rows are 8 bytes and the header promises 10 of them, but the file ends after keep bytes. The
// rows delivered are keep / 8 rounded down: 43 bytes give 5, and the 3 bytes of the sixth row must
// not come out as a partial row.
TEST_P(ZCutTest, RowsBeforeTheCutAreDeliveredThenTheReadFails) {
  const CutCase& c = GetParam();
  const Bytes pixels = numbered(c.keep);
  Outcome out;
  if (c.version == 7) {
    const XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 8, 10);
    out = load11(h, file11(h, {}, pixels), 8);
  } else {
    const X10Header h = header10(XWD10_Z_FORMAT, 8, 8, 10);
    out = load10(h, file10(h, {}, pixels), 8);
  }
  EXPECT_EQ(out.result, ERROR_FILE_READ);
  EXPECT_EQ(out.rows.size(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ZCutTest,
                         ::testing::Values(CutCase{"v7_inside_row_5", 7, 8 * 5 + 3, 5},
                                           CutCase{"v7_before_row_9", 7, 8 * 9, 9},
                                           CutCase{"v6_inside_row_1", 6, 8 + 7, 1},
                                           CutCase{"v6_inside_row_0", 6, 1, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace readertest
