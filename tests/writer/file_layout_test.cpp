// SPDX-License-Identifier: MIT
// The bytes of saved files: headers, colour entries and rows, checked
// against layouts written out here by hand.
#include <gtest/gtest.h>

#include "tests/double/imgcore_double.h"
#include "tests/writer/fake_host.h"
#include "writer/xwd_writer.h"

namespace writertest {
namespace {

namespace core = coredouble;

uint32_t readBe32(const Bytes& file, size_t at) {
  return uint32_t{file.at(at)} << 24 | uint32_t{file.at(at + 1)} << 16 |
         uint32_t{file.at(at + 2)} << 8 | file.at(at + 3);
}

uint32_t readBe16(const Bytes& file, size_t at) {
  return uint32_t{file.at(at)} << 8 | file.at(at + 1);
}

Bytes slice(const Bytes& file, size_t at, size_t n) {
  if (at + n > file.size()) return {};
  return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
}

Bytes topRowFirst(const FakeHost& host) {
  Bytes out;
  for (const Bytes& row : host.rows) out = out + row;
  return out;
}

// The fake host's palette: entry i has blue i, green 3i + 1, red 255 - i.
Bytes colours11(uint32_t n) {
  Bytes out;
  for (uint32_t i = 0; i < n; ++i) {
    out = out + be32({i + 1}) + be16({(255 - i) * 257, ((i * 3 + 1) & 0xFF) * 257, i * 257}) +
          Bytes{7, 0};
  }
  return out;
}

Bytes colours10(uint32_t n) {
  Bytes out;
  for (uint32_t i = 0; i < n; ++i) {
    out = out + be16({i + 1, (255 - i) * 257, ((i * 3 + 1) & 0xFF) * 257, i * 257});
  }
  return out;
}

// Version-7 files carry a window name, its NUL included, after the 100
// fixed bytes; header_size counts it.
const Bytes WINDOW_NAME = {'x', 'w', 'd', 'f', 'i', 'l', 't', 'e', 'r', 0};
constexpr uint32_t HEADER_11 = 110;

class WriterFile : public testing::Test {
 protected:
  void SetUp() override { core::reset(); }
};

struct ExampleCase {
  const char* name;
  uint32_t format;
  int32_t requested;
  uint32_t width;
  uint32_t height;
  int32_t asked;  // depth the host is asked to convert to
  Bytes header;
  Bytes colours;
  size_t total;
};

class WriterExamples : public testing::TestWithParam<ExampleCase> {
 protected:
  void SetUp() override { core::reset(); }
};

TEST_P(WriterExamples, FileIsByteExact) {
  const ExampleCase& c = GetParam();
  FakeHost host(c.format, c.requested, c.width, c.height);
  ASSERT_EQ(host.save(), SUCCESS);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events[0].depth, c.asked);
  Bytes file = fileOf(host.fileName);
  EXPECT_EQ(file.size(), c.total);
  EXPECT_EQ(file, c.header + c.colours + topRowFirst(host));
}

// Version 7 header fields in order: header_size, file_version,
// pixmap_format, pixmap_depth, pixmap_width, pixmap_height, xoffset,
// byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, bits_per_pixel,
// bytes_per_line, visual_class, red/green/blue_mask, bits_per_rgb,
// colormap_entries, ncolors, window_width, window_height, window_x,
// window_y, window_bdrwidth.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterExamples,
    testing::Values(ExampleCase{"V7Depth1Width10", FORMAT_XWD11, 1, 10, 3, 1,
                                be32({110, 7, 2, 1, 10, 3, 0, 1,  8, 1, 16, 1, 4,
                                      1,   0, 0, 0, 0,  2, 2, 10, 3, 0, 0,  0}) +
                                    WINDOW_NAME,
                                be32({1}) + be16({0xFFFF, 0x0101, 0x0000}) + Bytes{7, 0} +
                                    be32({2}) + be16({0xFEFE, 0x0404, 0x0101}) + Bytes{7, 0},
                                146},
                    ExampleCase{"V7Depth24Width5",
                                FORMAT_XWD11,
                                24,
                                5,
                                2,
                                32,
                                // TrueColor in 32-bit units and pad, as X servers dump.
                                be32({110, 7,        2,      32,   5, 2, 0, 0, 32, 1, 32, 32, 20,
                                      4,   0xFF0000, 0xFF00, 0xFF, 8, 0, 0, 5, 2,  0, 0,  0}) +
                                    WINDOW_NAME,
                                {},
                                150},
                    // Pixels in bytes, the left one high: byte_order MSBFirst.
                    ExampleCase{"V7Depth4Width37", FORMAT_XWD11, 4, 37, 2, 4,
                                be32({110, 7, 2, 4, 37, 2,  0,  1,  8, 1, 8, 4, 20,
                                      3,   0, 0, 0, 0,  16, 16, 37, 2, 0, 0, 0}) +
                                    WINDOW_NAME,
                                colours11(16), 110 + 192 + 40},
                    // Version 6: seven 32-bit fields (header_size, file_version,
                    // display_type, display_planes, pixmap_format, pixmap_width,
                    // pixmap_height), then window_width, window_height, window_x,
                    // window_y, window_bdrwidth and window_ncolors in 16 bits.
                    ExampleCase{"V6Depth1Width10", FORMAT_XWD10, 1, 10, 3, 1,
                                be32({40, 6, 1, 1, 1, 10, 3}) + be16({10, 3, 0, 0, 0, 2}),
                                be16({1, 0xFFFF, 0x0101, 0x0000, 2, 0xFEFE, 0x0404, 0x0101}), 68},
                    ExampleCase{"V6Depth24Width7", FORMAT_XWD10, 24, 7, 2, 8,
                                be32({40, 6, 3, 8, 1, 7, 2}) + be16({7, 2, 0, 0, 0, 256}),
                                colours10(256), 2104}),
    ByName());

// What each requested depth becomes, in both versions.
struct DepthCase {
  const char* name;
  uint32_t format;
  int32_t requested;
  int32_t asked;
  uint32_t depth;       // pixmap_depth and bits_per_pixel, or display_planes
  uint32_t visual;      // visual_class, or display_type
  uint32_t ncolors;     // ncolors and colormap_entries, or window_ncolors
  uint32_t dataOffset;  // where the rows begin
};

class WriterDepths : public testing::TestWithParam<DepthCase> {
 protected:
  void SetUp() override { core::reset(); }
};

TEST_P(WriterDepths, HeaderColormapAndRows) {
  const DepthCase& c = GetParam();
  FakeHost host(c.format, c.requested, 7, 2);
  ASSERT_EQ(host.save(), SUCCESS);
  EXPECT_EQ(host.trace(), "C" + std::to_string(c.asked) + " G0 G1 R");
  Bytes file = fileOf(host.fileName);
  if (c.format == FORMAT_XWD11) {
    EXPECT_EQ(readBe32(file, 12), c.depth);
    EXPECT_EQ(readBe32(file, 44), c.depth);
    EXPECT_EQ(readBe32(file, 52), c.visual);
    EXPECT_EQ(readBe32(file, 72), c.ncolors);
    EXPECT_EQ(readBe32(file, 76), c.ncolors);
    EXPECT_EQ(slice(file, HEADER_11, 12 * c.ncolors), colours11(c.ncolors));
  } else {
    EXPECT_EQ(readBe32(file, 8), c.visual);
    EXPECT_EQ(readBe32(file, 12), c.depth);
    EXPECT_EQ(readBe16(file, 38), c.ncolors);
    EXPECT_EQ(slice(file, 40, 8 * c.ncolors), colours10(c.ncolors));
  }
  EXPECT_EQ(file.size(), c.dataOffset + 2 * host.converted.bytesPerLine);
  EXPECT_EQ(slice(file, c.dataOffset, file.size() - c.dataOffset), topRowFirst(host));
  // Every part is put in place by a seek of its own: the opened file, the
  // header, the colormap (version 7 has none above 8 bits), the rows.
  std::vector<uint64_t> seeks;
  for (const core::Call& seek : core::callsOf(core::Service::Seek)) seeks.push_back(seek.offset);
  uint64_t colormap = c.format == FORMAT_XWD11 ? HEADER_11 : 40;
  if (c.format == FORMAT_XWD11 && c.ncolors == 0) {
    EXPECT_EQ(seeks, (std::vector<uint64_t>{0, 0, c.dataOffset}));
  } else {
    EXPECT_EQ(seeks, (std::vector<uint64_t>{0, 0, colormap, c.dataOffset}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterDepths,
    testing::Values(DepthCase{"V7Depth1", FORMAT_XWD11, 1, 1, 1, 1, 2, 134},
                    DepthCase{"V7Depth4", FORMAT_XWD11, 4, 4, 4, 3, 16, 302},
                    DepthCase{"V7Depth8", FORMAT_XWD11, 8, 8, 8, 3, 256, 3182},
                    DepthCase{"V7Depth16", FORMAT_XWD11, 16, 32, 32, 4, 0, 110},
                    DepthCase{"V7Depth24", FORMAT_XWD11, 24, 32, 32, 4, 0, 110},
                    DepthCase{"V7Depth32", FORMAT_XWD11, 32, 32, 32, 4, 0, 110},
                    DepthCase{"V6Depth1", FORMAT_XWD10, 1, 1, 1, 1, 2, 56},
                    DepthCase{"V6Depth4", FORMAT_XWD10, 4, 4, 4, 3, 16, 168},
                    DepthCase{"V6Depth8", FORMAT_XWD10, 8, 8, 8, 3, 256, 2088},
                    DepthCase{"V6Depth16", FORMAT_XWD10, 16, 8, 8, 3, 256, 2088},
                    DepthCase{"V6Depth32", FORMAT_XWD10, 32, 8, 8, 3, 256, 2088}),
    ByName());

// bitmap_pad follows the width alone in files with a colormap; 32-bit
// pixels are padded to 32 bits, as their unit is.
TEST_F(WriterFile, BitmapPadByWidth) {
  const struct {
    uint32_t width;
    uint32_t pad;
  } widths[] = {{7, 8}, {8, 32}, {9, 8}, {10, 16}, {11, 8}, {37, 8}, {38, 16}};
  for (const auto& w : widths) {
    for (int32_t requested : {1, 8, 24}) {
      SCOPED_TRACE("width " + std::to_string(w.width) + " depth " + std::to_string(requested));
      core::reset();
      FakeHost host(FORMAT_XWD11, requested, w.width, 1);
      ASSERT_EQ(host.save(), SUCCESS);
      EXPECT_EQ(readBe32(fileOf(host.fileName), 40), requested == 24 ? 32 : w.pad);
    }
  }
}

// A host whose rows are longer than the pixels need: up to 8 bits the file
// says the host's row length, at 32 bits four bytes a pixel; the rows go
// to the file at the host's length either way.
TEST_F(WriterFile, RowLengthFromHost) {
  const struct {
    uint32_t format;
    int32_t requested;
    uint32_t width;
    uint32_t bytesPerLine;  // 0 where the header has no such field
    size_t dataOffset;
  } cases[] = {{FORMAT_XWD11, 1, 10, 4 + 8, 134},
               {FORMAT_XWD11, 8, 7, 8 + 8, 3182},
               {FORMAT_XWD11, 24, 5, 20, 110},
               {FORMAT_XWD10, 4, 7, 0, 168}};
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.requested));
    core::reset();
    FakeHost host(c.format, c.requested, c.width, 2);
    host.extraRowBytes = 8;
    ASSERT_EQ(host.save(), SUCCESS);
    Bytes file = fileOf(host.fileName);
    if (c.bytesPerLine != 0) {
      EXPECT_EQ(readBe32(file, 48), c.bytesPerLine);
    }
    EXPECT_EQ(slice(file, c.dataOffset, file.size() - c.dataOffset), topRowFirst(host));
    EXPECT_EQ(file.size(), c.dataOffset + 2 * host.converted.bytesPerLine);
  }
}

// Colour entries carry pixel i + 1, each 8-bit component c as c * 257 (so
// 255 is full intensity), flags 7 in version 7, and never the host's fourth
// byte.
TEST_F(WriterFile, ColourEntryBytes) {
  const struct {
    uint32_t format;
    int32_t requested;
    uint32_t entry;
    size_t offset;
    Bytes bytes;
  } cases[] = {
      {FORMAT_XWD11, 1, 0, HEADER_11, {0, 0, 0, 1, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10, 7, 0}},
      {FORMAT_XWD11,
       4,
       15,
       HEADER_11 + 12 * 15,
       {0, 0, 0, 16, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10, 7, 0}},
      {FORMAT_XWD11,
       8,
       255,
       HEADER_11 + 12 * 255,
       {0, 0, 1, 0, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10, 7, 0}},
      {FORMAT_XWD10, 1, 0, 40, {0, 1, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10}},
      {FORMAT_XWD10, 8, 255, 40 + 8 * 255, {1, 0, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10}},
      {FORMAT_XWD10, 24, 255, 40 + 8 * 255, {1, 0, 0x30, 0x30, 0x20, 0x20, 0x10, 0x10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " depth " + std::to_string(c.requested));
    core::reset();
    FakeHost host(c.format, c.requested, 7, 1);
    host.palette.entries[c.entry] = {0x10, 0x20, 0x30, 0xFF};
    ASSERT_EQ(host.save(), SUCCESS);
    EXPECT_EQ(slice(fileOf(host.fileName), c.offset, c.bytes.size()), c.bytes);
  }
}

// Window sizes: version 7 keeps 32 bits, version 6 the low 16.
TEST_F(WriterFile, WideBitmapWindowFields) {
  FakeHost v7(FORMAT_XWD11, 1, 70000, 1);
  ASSERT_EQ(v7.save(), SUCCESS);
  Bytes file = fileOf(v7.fileName);
  EXPECT_EQ(readBe32(file, 16), 70000u);
  EXPECT_EQ(readBe32(file, 80), 70000u);
  EXPECT_EQ(readBe32(file, 48), 8752u);

  core::reset();
  FakeHost v6(FORMAT_XWD10, 1, 70000, 1);
  ASSERT_EQ(v6.save(), SUCCESS);
  file = fileOf(v6.fileName);
  EXPECT_EQ(readBe32(file, 20), 70000u);
  EXPECT_EQ(readBe16(file, 28), 4464u);
  EXPECT_EQ(file.size(), 56u + 8752u);
}

// Called on their own, the colour writers touch the file only for depths
// the header writers accept; version 7 has no colormap above 8 bits.
TEST_F(WriterFile, ColourWritersOnTheirOwn) {
  const struct {
    int32_t (*write)(const SaveRequest*, CoreFile, const PaletteRecord*);
    int32_t requested;
    int32_t result;
    int writes;
  } cases[] = {{xwdWriteColors11, 2, ERROR_BITS_PER_PIXEL, 0},
               {xwdWriteColors11, 0, ERROR_BITS_PER_PIXEL, 0},
               {xwdWriteColors11, -8, ERROR_BITS_PER_PIXEL, 0},
               {xwdWriteColors11, 16, SUCCESS, 0},
               {xwdWriteColors11, 4, SUCCESS, 1},
               {xwdWriteColors10, 2, ERROR_BITS_PER_PIXEL, 0},
               {xwdWriteColors10, -1, ERROR_BITS_PER_PIXEL, 0},
               {xwdWriteColors10, 16, SUCCESS, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.requested));
    core::reset();
    FakeHost host(FORMAT_XWD11, c.requested, 7, 1);
    CoreFile file = coreOpenFile("direct.xwd", CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
    EXPECT_EQ(c.write(&host.request, file, &host.palette), c.result);
    coreCloseFile(file);
    EXPECT_EQ(core::countOf(core::Service::Write), c.writes);
    EXPECT_EQ(core::countOf(core::Service::Seek), c.writes);
    EXPECT_EQ(core::liveBlocks(), 0u);
  }
}

}  // namespace
}  // namespace writertest
