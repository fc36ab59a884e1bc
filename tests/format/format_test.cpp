// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "format/xwd_format.h"
#include "tests/double/imgcore_double.h"
#include "tests/support/xwd_file_builder.h"

using namespace xwdtest;
namespace cd = coredouble;

namespace {

class Format : public ::testing::Test {
 protected:
  void SetUp() override { cd::reset(); }
  void TearDown() override { EXPECT_EQ(cd::liveBlocks(), 0u); }
};

template <typename T>
T fromBytes(const Bytes& bytes) {
  T value;
  EXPECT_EQ(bytes.size(), sizeof value);
  // The copy keeps the file's byte order, so the fields are not usable until a swap has run. It
  // takes sizeof value bytes, so bytes must be that long.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

TEST_F(Format, HeaderSizeBytesConvert) {
  Bytes bytes = bytesOf(header11(XWD_Z_PIXMAP, 8, 8, 1, 1));
  // The bytes 00 00 00 64 must give 100 and 00 00 01 00 must give 256; the second pair shows that
  // the order of the bytes matters and not just the last one.
  for (auto [b2, b3, expected] : {std::tuple{0x00, 0x64, 100u}, {0x01, 0x00, 256u}}) {
    bytes[0] = 0;
    bytes[1] = 0;
    bytes[2] = uint8_t(b2);
    bytes[3] = uint8_t(b3);
    auto h = fromBytes<XWDFileHeader>(bytes);
    ASSERT_EQ(xwdSwapHeader11(&h), SUCCESS);
    EXPECT_EQ(h.header_size, expected);
  }
}

TEST_F(Format, ColorEntriesConvertFieldByField) {
  // The twelve bytes split into 4 for pixel, 2 each for red, green and blue, and 1 each for flags
  // and pad. The single bytes must stay where they are: swapping 07 00 as a pair would put 7 in
  // pad.
  auto c11 =
      fromBytes<XWDColor>({0x00, 0x00, 0x00, 0x05, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x07, 0x00});
  ASSERT_EQ(xwdSwapColor11(&c11), SUCCESS);
  EXPECT_EQ(c11.pixel, 5u);
  EXPECT_EQ(c11.red, 0xFF00);
  EXPECT_EQ(c11.green, 0x8000);
  EXPECT_EQ(c11.blue, 0);
  EXPECT_EQ(c11.flags, 7);
  EXPECT_EQ(c11.pad, 0);

  auto c10 = fromBytes<X10Color>({0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34});
  ASSERT_EQ(xwdSwapColor10(&c10), SUCCESS);
  EXPECT_EQ(c10.pixel, 1);
  EXPECT_EQ(c10.red, 65535);
  EXPECT_EQ(c10.green, 0);
  EXPECT_EQ(c10.blue, 0x1234);
}

TEST_F(Format, Version6HeaderSwapsWideThenNarrowFields) {
  // 70000 is 0x00011170, too large for 16 bits, so a wide field swapped as two narrow ones would
  // show. 0x1234 and -2 have two different low bytes each, so a narrow field left alone would show
  // as well.
  X10Header h = header10(XWD10_Z_FORMAT, 4, 70000, 3);
  h.window_width = 0x1234;
  h.window_ncolors = -2;
  auto swapped = fromBytes<X10Header>(bytesOf(h));
  ASSERT_EQ(xwdSwapHeader10(&swapped), SUCCESS);
  EXPECT_EQ(std::memcmp(&swapped, &h, sizeof h), 0);
}

// Every structure converted twice comes back byte for byte; each pass asks
// for one scratch block of the structure's size.
TEST_F(Format, ConvertingTwiceRestoresEveryStructure) {
  uint8_t pattern[100];
  // 7 is odd, so the 100 values are all different modulo 256 and a byte that lands in the wrong
  // place is noticed.
  for (int i = 0; i < 100; ++i) pattern[i] = uint8_t(i * 7 + 3);
  // The comparison after the first pass rules out a swap that does nothing, which would also
  // survive the round trip. ASSERT leaves only this lambda, so the remaining structures are still
  // checked.
  auto check = [&](auto* structure, auto swap, uint32_t size) {
    std::memcpy(structure, pattern, size);
    ASSERT_EQ(swap(structure), SUCCESS);
    EXPECT_NE(std::memcmp(structure, pattern, size), 0);
    ASSERT_EQ(swap(structure), SUCCESS);
    EXPECT_EQ(std::memcmp(structure, pattern, size), 0);
    auto allocs = cd::callsOf(cd::Service::Alloc);
    EXPECT_EQ(allocs.back().count, size);
  };
  XWDFileHeader h11;
  X10Header h10;
  XWDColor c11;
  X10Color c10;
  check(&h11, xwdSwapHeader11, 100);
  check(&h10, xwdSwapHeader10, 40);
  check(&c11, xwdSwapColor11, 12);
  check(&c10, xwdSwapColor10, 8);
}

TEST_F(Format, NoScratchLeavesStructureUnchanged) {
  Bytes bytes = bytesOf(header11(XWD_Z_PIXMAP, 8, 8, 10, 3));
  auto h = fromBytes<XWDFileHeader>(bytes);
  cd::failAlloc(1);
  EXPECT_EQ(xwdSwapHeader11(&h), ERROR_NO_MEMORY);
  EXPECT_EQ(std::memcmp(&h, bytes.data(), 100), 0);
  XWDColor c{};
  c.pixel = 0x01020304;
  // failAlloc(1) would no longer hit, because the refused header swap above was allocation 1; this
  // refuses every one from here on.
  cd::failAllocFrom(1);
  EXPECT_EQ(xwdSwapColor11(&c), ERROR_NO_MEMORY);
  EXPECT_EQ(c.pixel, 0x01020304u);
}

struct Rule11 {
  const char* name;
  void (*change)(XWDFileHeader&);
  int32_t expected;
};

void PrintTo(const Rule11& c, std::ostream* os) { *os << c.name; }

class Validation11 : public Format, public ::testing::WithParamInterface<Rule11> {};

TEST_P(Validation11, HeaderRule) {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 10, 3);
  GetParam().change(h);
  cd::addFile("f.xwd", bytesOf(h));
  CoreFile file = coreOpenFile("f.xwd", 0, 0x100);
  XWDFileHeader buffer;
  EXPECT_EQ(xwdReadHeader(&buffer, 100, file), GetParam().expected);
  coreCloseFile(file);
  // The rule that refuses a header is the one that says why.
  const char* fault = xwdHeaderFault11(&h);
  EXPECT_EQ(fault == nullptr, GetParam().expected == SUCCESS) << (fault ? fault : "no fault");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Validation11,
    ::testing::Values(
        Rule11{"valid", [](XWDFileHeader&) {}, SUCCESS},
        Rule11{"header99", [](XWDFileHeader& h) { h.header_size = 99; }, ERROR_FILE_FORMAT},
        Rule11{"version6", [](XWDFileHeader& h) { h.file_version = 6; }, ERROR_FILE_FORMAT},
        Rule11{"bplZero", [](XWDFileHeader& h) { h.bytes_per_line = 0; }, ERROR_FILE_FORMAT},
        Rule11{"widthZero", [](XWDFileHeader& h) { h.pixmap_width = 0; }, ERROR_FILE_FORMAT},
        Rule11{"heightZero", [](XWDFileHeader& h) { h.pixmap_height = 0; }, ERROR_FILE_FORMAT},
        Rule11{"ncolors256", [](XWDFileHeader& h) { h.ncolors = 256; }, SUCCESS},
        Rule11{"ncolors257", [](XWDFileHeader& h) { h.ncolors = 257; }, ERROR_FILE_FORMAT},
        Rule11{"ncolorsHugeDepth8", [](XWDFileHeader& h) { h.ncolors = 0x80000000u; },
               ERROR_FILE_FORMAT},
        // Deep visuals carry their whole colormap: 1024 entries at depth 30.
        Rule11{"ncolors1024Depth30",
               [](XWDFileHeader& h) {
                 // 10 pixels of 32 bits make the row of 40 bytes; at depth 8 the same 1024 entries
                 // would be refused, since the limit there is 256.
                 h.pixmap_depth = 30;
                 h.bits_per_pixel = 32;
                 h.bytes_per_line = 40;
                 h.ncolors = 1024;
               },
               SUCCESS},
        Rule11{"ncolorsBeyond32BitsDepth24",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = 24;
                 h.ncolors = 0x20000000u;
               },
               ERROR_FILE_FORMAT},
        Rule11{"pad8", [](XWDFileHeader& h) { h.bitmap_pad = 8; }, SUCCESS},
        Rule11{"pad16", [](XWDFileHeader& h) { h.bitmap_pad = 16; }, SUCCESS},
        Rule11{"pad0", [](XWDFileHeader& h) { h.bitmap_pad = 0; }, ERROR_FILE_FORMAT},
        Rule11{"pad24", [](XWDFileHeader& h) { h.bitmap_pad = 24; }, ERROR_FILE_FORMAT},
        Rule11{"pad64", [](XWDFileHeader& h) { h.bitmap_pad = 64; }, ERROR_FILE_FORMAT},
        Rule11{"format2", [](XWDFileHeader& h) { h.pixmap_format = 2; }, SUCCESS},
        Rule11{"format3", [](XWDFileHeader& h) { h.pixmap_format = 3; }, ERROR_FILE_FORMAT},
        // Fields the reader copes with on its own pass whatever they hold.
        Rule11{"oddFieldsPass",
               [](XWDFileHeader& h) {
                 h.bitmap_unit = 24;
                 h.byte_order = 9;
                 h.visual_class = 77;
                 h.xoffset = 0xFFFFFFFF;
               },
               SUCCESS},
        // The row holds its pixels: 10 of 8 bits need 10 bytes, of 1 bit 2
        // (Z) and one plane row of 2 (XY), 24 bits in 32 need 40.
        Rule11{"rowExact", [](XWDFileHeader& h) { h.bytes_per_line = 10; }, SUCCESS},
        Rule11{"rowOneByteShort", [](XWDFileHeader& h) { h.bytes_per_line = 9; },
               ERROR_FILE_FORMAT},
        Rule11{"rowOneBitExact",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = h.bits_per_pixel = 1;
                 h.bytes_per_line = 2;
               },
               SUCCESS},
        Rule11{"rowOneBitShort",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = h.bits_per_pixel = 1;
                 h.bytes_per_line = 1;
               },
               ERROR_FILE_FORMAT},
        Rule11{"planeRowExact",
               [](XWDFileHeader& h) {
                 // In XY format bytes_per_line is the row of one plane, so 2 bytes are enough at
                 // depth 8, although the same pixels in Z format need 10.
                 h.pixmap_format = XWD_XY_PIXMAP;
                 h.bytes_per_line = 2;
               },
               SUCCESS},
        Rule11{"planeRowShort",
               [](XWDFileHeader& h) {
                 h.pixmap_format = XWD_XY_PIXMAP;
                 h.bytes_per_line = 1;
               },
               ERROR_FILE_FORMAT},
        Rule11{"bitmapRowShort",
               [](XWDFileHeader& h) {
                 h.pixmap_format = XWD_XY_BITMAP;
                 h.pixmap_depth = 1;
                 h.bytes_per_line = 1;
               },
               ERROR_FILE_FORMAT},
        Rule11{"deepRowShort",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = 24;
                 h.bits_per_pixel = 32;
                 h.bytes_per_line = 39;
               },
               ERROR_FILE_FORMAT},
        // 104 bytes that used to cost a row of 384 MiB.
        Rule11{"hugeWidthInFourBytes",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = 24;
                 h.bits_per_pixel = 32;
                 h.pixmap_width = 0x06000000;
                 h.pixmap_height = 1;
                 h.bytes_per_line = 4;
               },
               ERROR_FILE_FORMAT},
        // Pixels as wide as the depth or wider (as servers store them);
        // narrower ones hold no value of it.
        Rule11{"depth8In32Bits",
               [](XWDFileHeader& h) {
                 h.bits_per_pixel = 32;
                 h.bytes_per_line = 40;
               },
               SUCCESS},
        Rule11{"depth3In3Bits",
               [](XWDFileHeader& h) { h.pixmap_depth = h.bits_per_pixel = 3; }, SUCCESS},
        Rule11{"depth3In4Bits",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = 3;
                 h.bits_per_pixel = 4;
               },
               SUCCESS},
        Rule11{"depth2In3Bits",
               [](XWDFileHeader& h) {
                 // Wider than the depth is not enough for 3-bit pixels: they pass at depth 3 and
                 // are refused at depth 2, even though the 12-byte row has room for them.
                 h.pixmap_depth = 2;
                 h.bits_per_pixel = 3;
               },
               ERROR_FILE_FORMAT},
        Rule11{"depth8In4Bits", [](XWDFileHeader& h) { h.bits_per_pixel = 4; }, ERROR_FILE_FORMAT},
        Rule11{"depth8In3Bits", [](XWDFileHeader& h) { h.bits_per_pixel = 3; }, ERROR_FILE_FORMAT},
        Rule11{"depth24In16Bits",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = 24;
                 h.bits_per_pixel = 16;
                 // 20 bytes are exactly 10 pixels of 16 bits, so the row is long enough and the
                 // refusal comes from 16 bits being narrower than the depth of 24.
                 h.bytes_per_line = 20;
               },
               ERROR_FILE_FORMAT},
        Rule11{"bitmapOfDepth8", [](XWDFileHeader& h) { h.pixmap_format = XWD_XY_BITMAP; },
               ERROR_FILE_FORMAT},
        // Bitmap units are reversed only in the widths X has.
        Rule11{"unit24Reversed",
               [](XWDFileHeader& h) {
                 // For 1-bit pixels the unit counts when byte order and bit order differ, as here.
                 // The next case keeps everything else and makes the two orders equal, and the
                 // same unit of 24 passes.
                 h.pixmap_depth = h.bits_per_pixel = 1;
                 h.byte_order = XWD_MSB_FIRST;
                 h.bitmap_bit_order = XWD_LSB_FIRST;
                 h.bitmap_unit = 24;
               },
               ERROR_FILE_FORMAT},
        Rule11{"unit24InOrder",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = h.bits_per_pixel = 1;
                 h.byte_order = XWD_MSB_FIRST;
                 h.bitmap_bit_order = XWD_MSB_FIRST;
                 h.bitmap_unit = 24;
               },
               SUCCESS},
        // Every image byte within 32-bit positions: rows of 4096 from 100.
        Rule11{"imageEndsBelow4GiB",
               [](XWDFileHeader& h) {
                 // 1048575 rows of 4096 bytes are 4294963200; from offset 100 they end at
                 // 4294963300, below 4294967296. One row more passes that limit. The width stays
                 // 10, as a row may be longer than its pixels.
                 h.bytes_per_line = 4096;
                 h.pixmap_height = 1048575;
               },
               SUCCESS},
        Rule11{"imageEndsPast4GiB",
               [](XWDFileHeader& h) {
                 h.bytes_per_line = 4096;
                 h.pixmap_height = 1048576;
               },
               ERROR_FILE_FORMAT},
        Rule11{"planesEndPast4GiB",
               [](XWDFileHeader& h) {
                 h.pixmap_format = XWD_XY_PIXMAP;
                 h.bytes_per_line = 4096;
                 // The height becomes 131072, so one plane takes 536870912 bytes and the eight
                 // planes 4294967296. A check that left out the depth would see only an eighth of
                 // it and accept the header.
                 h.pixmap_height = 1048575 / 8 + 1;
               },
               ERROR_FILE_FORMAT},
        // The plane merger counts in signed 32 bits.
        Rule11{"planeRowOf2To31Bytes",
               [](XWDFileHeader& h) {
                 // One plane of one row ends at 2147483748, well within 32-bit positions, so the
                 // position rule alone would let it through. The row length itself is one more
                 // than a signed 32-bit count can hold.
                 h.pixmap_format = XWD_XY_PIXMAP;
                 h.pixmap_depth = 1;
                 h.pixmap_height = 1;
                 h.bytes_per_line = 0x80000000u;
               },
               ERROR_FILE_FORMAT},
        // 16-bit pixels the file could hold, 32 bits each for the host.
        Rule11{"hostRowBeyond32Bits",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = h.bits_per_pixel = 16;
                 h.pixmap_width = 0x7FFFFF00;
                 h.pixmap_height = 1;
                 // 0x7FFFFF00 pixels of 2 bytes fill this row exactly, and from offset 100 it ends
                 // at 0xFFFFFE64, still in range. At 4 bytes each for the host the row would be
                 // 0x1FFFFFC00, which needs 33 bits.
                 h.bytes_per_line = 0xFFFFFE00u;
               },
               ERROR_FILE_FORMAT},
        Rule11{"hostRowJustWithin32Bits",
               [](XWDFileHeader& h) {
                 h.pixmap_depth = h.bits_per_pixel = 16;
                 // Twice this is the file row of 0x7FFFFFFE, four times it the host row of
                 // 0xFFFFFFFC, the largest multiple of 4 that 32 bits hold.
                 h.pixmap_width = 0x3FFFFFFF;
                 h.pixmap_height = 1;
                 h.bytes_per_line = 0x7FFFFFFEu;
               },
               SUCCESS}),
    [](const auto& p) { return std::string(p.param.name); });

struct Rule10 {
  const char* name;
  void (*change)(X10Header&);
  int32_t expected;
};

void PrintTo(const Rule10& c, std::ostream* os) { *os << c.name; }

class Validation10 : public Format, public ::testing::WithParamInterface<Rule10> {};

TEST_P(Validation10, HeaderRule) {
  X10Header h = header10(XWD10_Z_FORMAT, 8, 10, 3);
  GetParam().change(h);
  cd::addFile("f.xwd", bytesOf(h));
  CoreFile file = coreOpenFile("f.xwd", 0, 0x100);
  X10Header buffer;
  EXPECT_EQ(xwdReadHeader(&buffer, 40, file), GetParam().expected);
  coreCloseFile(file);
  const char* fault = xwdHeaderFault10(&h);
  EXPECT_EQ(fault == nullptr, GetParam().expected == SUCCESS) << (fault ? fault : "no fault");
}

// A refusal names the fields of the rule it breaks.
TEST(HeaderFaults, NameTheirFields) {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 10, 3);
  h.bitmap_pad = 64;
  EXPECT_STREQ(xwdHeaderFault11(&h), "bitmap_pad is not 8, 16 or 32");
  h = header11(XWD_Z_PIXMAP, 8, 4, 10, 3);
  EXPECT_STREQ(xwdHeaderFault11(&h), "bits_per_pixel is below pixmap_depth");
  h = header11(XWD_Z_PIXMAP, 8, 8, 10, 3);
  h.bytes_per_line = 9;
  EXPECT_STREQ(xwdHeaderFault11(&h),
               "bytes_per_line is short of pixmap_width pixels of bits_per_pixel");
  X10Header v6 = header10(XWD10_Z_FORMAT, 8, 10, 3);
  v6.display_planes = 9;
  EXPECT_STREQ(xwdHeaderFault10(&v6), "display_planes is not 1 to 8");
}

// The plane, size and colour counts are signed here, so negative values are tried beside zero and
// the upper limits, and each must be refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, Validation10,
    ::testing::Values(
        Rule10{"valid", [](X10Header&) {}, SUCCESS},
        Rule10{"header39", [](X10Header& h) { h.header_size = 39; }, ERROR_FILE_FORMAT},
        Rule10{"version7", [](X10Header& h) { h.file_version = 7; }, ERROR_FILE_FORMAT},
        Rule10{"planes8", [](X10Header& h) { h.display_planes = 8; }, SUCCESS},
        Rule10{"planes9", [](X10Header& h) { h.display_planes = 9; }, ERROR_FILE_FORMAT},
        Rule10{"planes0", [](X10Header& h) { h.display_planes = 0; }, ERROR_FILE_FORMAT},
        Rule10{"planesNegative", [](X10Header& h) { h.display_planes = -3; }, ERROR_FILE_FORMAT},
        Rule10{"width0", [](X10Header& h) { h.pixmap_width = 0; }, ERROR_FILE_FORMAT},
        Rule10{"widthNegative", [](X10Header& h) { h.pixmap_width = -5; }, ERROR_FILE_FORMAT},
        Rule10{"height0", [](X10Header& h) { h.pixmap_height = 0; }, ERROR_FILE_FORMAT},
        Rule10{"ncolors256", [](X10Header& h) { h.window_ncolors = 256; }, SUCCESS},
        Rule10{"ncolors257", [](X10Header& h) { h.window_ncolors = 257; }, ERROR_FILE_FORMAT},
        Rule10{"ncolorsNegative", [](X10Header& h) { h.window_ncolors = -1; }, ERROR_FILE_FORMAT},
        Rule10{"format1", [](X10Header& h) { h.pixmap_format = 1; }, SUCCESS},
        Rule10{"format2", [](X10Header& h) { h.pixmap_format = 2; }, ERROR_FILE_FORMAT},
        // A colormap gives any display type its colours; without one only a
        // grey or indexed type says what the pixels show.
        Rule10{"displayTypeAnythingWithColormap",
               [](X10Header& h) {
                 h.display_type = 99;
                 h.window_ncolors = 2;
               },
               SUCCESS},
        Rule10{"pseudoColorWithoutColormap", [](X10Header& h) { h.display_type = 3; }, SUCCESS},
        Rule10{"trueColorWithoutColormap", [](X10Header& h) { h.display_type = 4; },
               ERROR_FILE_FORMAT},
        Rule10{"displayTypeAnythingWithoutColormap", [](X10Header& h) { h.display_type = 99; },
               ERROR_FILE_FORMAT},
        // Rows of 32 bytes (width 32, 8 planes) from offset 40, all within
        // 32-bit positions or not.
        Rule10{"imageEndsBelow4GiB",
               [](X10Header& h) {
                 h.pixmap_width = 32;
                 // 134217726 rows of 32 bytes are 4294967232, which from offset 40 end at
                 // 4294967272, 24 below 2^32.
                 h.pixmap_height = 134217726;
               },
               SUCCESS},
        Rule10{"imageEndsPast4GiB",
               [](X10Header& h) {
                 h.pixmap_width = 32;
                 // One more row ends at 4294967304, 8 past 2^32.
                 h.pixmap_height = 134217727;
               },
               ERROR_FILE_FORMAT},
        Rule10{"planesEndPast4GiB",
               [](X10Header& h) {
                 h.pixmap_format = XWD10_XY_FORMAT;
                 h.pixmap_width = 256;
                 // 256 pixels of one plane take 32 bytes, and the height becomes 16777216, so a
                 // plane is 536870912 bytes and the eight planes are exactly 2^32 before the 40 of
                 // the header are added.
                 h.pixmap_height = 134217726 / 8 + 1;
               },
               ERROR_FILE_FORMAT},
        Rule10{"rowBeyond31Bits", [](X10Header& h) { h.pixmap_width = 0x7FFFFFFF; },
               ERROR_FILE_FORMAT}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Format, ReadHeaderShortFileAndScratchFailure) {
  Bytes bytes = bytesOf(header11(XWD_Z_PIXMAP, 8, 8, 10, 3));
  bytes.resize(99);
  cd::addFile("short.xwd", bytes);
  cd::addFile("whole.xwd", bytesOf(header11(XWD_Z_PIXMAP, 8, 8, 10, 3)));
  XWDFileHeader buffer;
  CoreFile file = coreOpenFile("short.xwd", 0, 0x100);
  EXPECT_EQ(xwdReadHeader(&buffer, 100, file), ERROR_FILE_READ);
  coreCloseFile(file);

  file = coreOpenFile("whole.xwd", 0, 0x100);
  coreReadFile(file, &buffer, 8);  // the header is read from offset 0 wherever the file stands
  // This must hit the first allocation since the reset, so the case also shows that the short read
  // above failed before it asked for a scratch block.
  cd::failAlloc(1);
  EXPECT_EQ(xwdReadHeader(&buffer, 100, file), ERROR_NO_MEMORY);
  // Only allocation 1 was refused, so the same call on the same handle works now; a failed read
  // leaves nothing that blocks another try.
  EXPECT_EQ(xwdReadHeader(&buffer, 100, file), SUCCESS);
  EXPECT_EQ(buffer.pixmap_width, 10u);
  coreCloseFile(file);
}

}  // namespace
