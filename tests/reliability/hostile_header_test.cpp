// SPDX-License-Identifier: MIT
// Crafted headers in small files: sizes and counts of 0 or near 2^32,
// positions past the end, depths no visual has, rows shorter than their
// pixels, negative version-6 fields. Each gives a clear error or the rows
// the file holds; a describe refuses what the load refuses for its header;
// and no load takes more memory than the small amount buffers may take
// before the file shows their bytes, plus a few times the file's own size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/xwdfilter.h"
#include "reader/xwd_reader.h"
#include "tests/double/imgcore_double.h"
#include "tests/reliability/reliability_files.h"

namespace reliability {
namespace {

namespace core = coredouble;

struct Hostile {
  const char* name;
  std::function<Bytes()> file;
  int32_t result;
  uint32_t rows;  // delivered before the result
};

// A version-7 ZPixmap of 8 bits, 7 x 3, 16 colours, its pixels whole.
XWDFileHeader base11() { return header11(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR); }
Bytes edited11(const std::function<void(XWDFileHeader&)>& edit, int64_t pixels = -1) {
  XWDFileHeader h = base11();
  h.ncolors = h.colormap_entries = 16;
  edit(h);
  // The file holds what the plain header describes, whatever the edit says.
  XWDFileHeader shape = base11();
  shape.ncolors = 16;
  const uint64_t image = uint64_t{shape.bytes_per_line} * shape.pixmap_height;
  Bytes out = xwdtest::bytesOf(h);
  Bytes rest = file11(shape, pixels < 0 ? static_cast<int64_t>(image) : pixels);
  out.insert(out.end(), rest.begin() + 100, rest.end());
  return out;
}

// A version-7 file without a colormap: the edited header, then `pixels`
// bytes.
Bytes bare11(const std::function<void(XWDFileHeader&)>& edit, uint32_t pixels) {
  XWDFileHeader h = base11();
  edit(h);
  Bytes out = xwdtest::bytesOf(h);
  xwdtest::append(out, noise(pixels, 11));
  return out;
}

// A version-6 Z file of 8 planes, 10 x 3, 16 colours.
Bytes edited10(const std::function<void(X10Header&)>& edit) {
  X10Header h = header10(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR);
  h.window_ncolors = 16;
  X10Header shape = h;
  edit(h);
  Bytes out = xwdtest::bytesOf(h);
  Bytes rest = file10(shape);
  out.insert(out.end(), rest.begin() + 40, rest.end());
  return out;
}

const Hostile CASES[] = {
    {"v7_plain", [] { return edited11([](XWDFileHeader&) {}); }, SUCCESS, 3},
    {"v7_width_0", [] { return edited11([](XWDFileHeader& h) { h.pixmap_width = 0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_height_0", [] { return edited11([](XWDFileHeader& h) { h.pixmap_height = 0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_bytes_per_line_0", [] { return edited11([](XWDFileHeader& h) { h.bytes_per_line = 0; }); },
     ERROR_FILE_FORMAT, 0},
    // A host row beyond 32 bits.
    {"v7_width_max", [] { return edited11([](XWDFileHeader& h) { h.pixmap_width = 0xFFFFFFFF; }); },
     ERROR_FILE_FORMAT, 0},
    // 104 bytes whose width asked for a host row of 384 MiB: a row of 4
    // bytes holds one 32-bit pixel.
    {"v7_width_2_26_in_4_bytes",
     [] {
       Bytes file = bare11(
           [](XWDFileHeader& h) {
             h.pixmap_depth = 24;
             h.bits_per_pixel = 32;
             h.visual_class = XWD_TRUE_COLOR;
             h.pixmap_width = 0x06000000;
             h.pixmap_height = 1;
             h.bytes_per_line = 4;
           },
           4);
       EXPECT_EQ(file.size(), 104u);
       return file;
     },
     ERROR_FILE_FORMAT, 0},
    {"v7_width_2_30_in_8_bytes",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = h.bits_per_pixel = 1;
         h.pixmap_width = 0x40000000;
       });
     },
     ERROR_FILE_FORMAT, 0},
    // Pixels narrower than the depth: no value of it.
    {"v7_bits_per_pixel_below_depth",
     [] { return edited11([](XWDFileHeader& h) { h.bits_per_pixel = 4; }); }, ERROR_FILE_FORMAT, 0},
    // Rows of 128 MiB that the file does not hold.
    {"v7_width_2_30_depth_1",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = h.bits_per_pixel = 1;
         h.pixmap_width = 0x40000000;
         h.bytes_per_line = 0x08000000;
       });
     },
     ERROR_FILE_READ, 0},
    // An image that would end past 4 GiB.
    {"v7_height_max",
     [] { return edited11([](XWDFileHeader& h) { h.pixmap_height = 0xFFFFFFFF; }); },
     ERROR_FILE_FORMAT, 0},
    // Rows the file holds, then its end.
    {"v7_height_2_28",
     [] { return edited11([](XWDFileHeader& h) { h.pixmap_height = 0x10000000; }); },
     ERROR_FILE_READ, 3},
    // One row would end past what a 32-bit position reaches.
    {"v7_bytes_per_line_max",
     [] { return edited11([](XWDFileHeader& h) { h.bytes_per_line = 0xFFFFFFFF; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_bytes_per_line_2_31",
     [] { return edited11([](XWDFileHeader& h) { h.bytes_per_line = 0x80000000; }); },
     ERROR_FILE_FORMAT, 0},
    // A single row of 2 GiB: the file must show it before it is taken.
    {"v7_bytes_per_line_2_31_one_row",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.bytes_per_line = 0x80000000;
         h.pixmap_height = 1;
       });
     },
     ERROR_FILE_READ, 0},
    // The fuzzer's first finding: 4 GiB rows in a 160-byte file.
    {"v7_bytes_per_line_f9ff0000",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 24;
         h.bits_per_pixel = 24;
         h.bytes_per_line = 0xF9FF0000;
       });
     },
     ERROR_FILE_FORMAT, 0},
    {"v7_bytes_per_line_f9ff0000_one_row",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 24;
         h.bits_per_pixel = 24;
         h.pixmap_height = 1;
         h.bytes_per_line = 0xF9FF0000;
       });
     },
     ERROR_FILE_READ, 0},
    {"v7_planes_of_2_31_bytes",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_format = XWD_XY_PIXMAP;
         h.pixmap_height = 1;
         h.pixmap_depth = 1;
         h.bytes_per_line = 0x7FFFFFF0;
       });
     },
     ERROR_FILE_READ, 0},
    {"v7_deep_planes_wide_picture",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_format = XWD_XY_PIXMAP;
         h.pixmap_depth = 24;
         h.pixmap_width = 0x01000000;
         h.pixmap_height = 1;
         h.bytes_per_line = 0x00200000;
       });
     },
     ERROR_FILE_READ, 0},
    // Plane rows of 32 pixels in a picture 2^18 wide: no image, where the
    // host's row of 1 MiB used to be filled with zeros.
    {"v7_deep_planes_short_rows",
     [] {
       return edited11(
           [](XWDFileHeader& h) {
             h.pixmap_format = XWD_XY_PIXMAP;
             h.pixmap_depth = 24;
             h.pixmap_width = 0x40000;
             h.pixmap_height = 1;
             h.bytes_per_line = 4;
           },
           24 * 4);
     },
     ERROR_FILE_FORMAT, 0},
    {"v7_bitmap_short_rows",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_format = XWD_XY_BITMAP;
         h.pixmap_depth = 1;
         h.pixmap_width = 0x01000000;
       });
     },
     ERROR_FILE_FORMAT, 0},
    // Depths the kernel has no palette for load with a palette of their own.
    {"v7_depth_3_gray",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 3;
         h.visual_class = XWD_STATIC_GRAY;
         h.ncolors = 0;
       });
     },
     SUCCESS, 3},
    {"v7_ncolors_max", [] { return edited11([](XWDFileHeader& h) { h.ncolors = 0xFFFFFFFF; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_ncolors_257", [] { return edited11([](XWDFileHeader& h) { h.ncolors = 257; }); },
     ERROR_FILE_FORMAT, 0},
    // A DirectColor field of 24 bits reaches 2^24 entries: 200 MiB of
    // colormap the file does not hold.
    {"v7_direct_colormap_of_2_28",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 24;
         h.bits_per_pixel = 32;
         h.visual_class = XWD_DIRECT_COLOR;
         h.red_mask = 0xFFFFFF;
         h.green_mask = 0xFF00;
         h.blue_mask = 0xFF;
         h.bytes_per_line = 28;
         h.ncolors = 0x10000000;
       });
     },
     ERROR_FILE_READ, 0},
    {"v7_header_size_past_end",
     [] { return edited11([](XWDFileHeader& h) { h.header_size = 0x10000; }); }, ERROR_FILE_READ,
     0},
    {"v7_header_size_near_2_32",
     [] { return edited11([](XWDFileHeader& h) { h.header_size = 0xFFFFFFF0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_header_size_near_2_32_no_colormap",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.header_size = 0xFFFFFF00;
         h.ncolors = 0;
       });
     },
     ERROR_FILE_READ, 0},
    {"v7_depth_0", [] { return edited11([](XWDFileHeader& h) { h.pixmap_depth = 0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_depth_33",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 33;
         h.bits_per_pixel = 32;
       });
     },
     ERROR_FILE_FORMAT, 0},
    {"v7_depth_255_planes",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_format = XWD_XY_PIXMAP;
         h.pixmap_depth = 255;
       });
     },
     ERROR_FILE_FORMAT, 0},
    {"v7_depth_2_31",
     [] { return edited11([](XWDFileHeader& h) { h.pixmap_depth = 0x80000000; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_bits_per_pixel_2_31",
     [] { return edited11([](XWDFileHeader& h) { h.bits_per_pixel = 0x80000000; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_plain", [] { return edited10([](X10Header&) {}); }, SUCCESS, 3},
    {"v6_width_negative", [] { return edited10([](X10Header& h) { h.pixmap_width = -1; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_height_negative",
     [] { return edited10([](X10Header& h) { h.pixmap_height = -0x7FFFFFFF - 1; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_planes_negative", [] { return edited10([](X10Header& h) { h.display_planes = -8; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_planes_minus_1", [] { return edited10([](X10Header& h) { h.display_planes = -1; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_direct_color_without_colormap",
     [] {
       return edited10([](X10Header& h) {
         h.display_type = XWD_DIRECT_COLOR;
         h.window_ncolors = 0;
       });
     },
     ERROR_FILE_FORMAT, 0},
    {"v6_three_planes_gray",
     [] {
       return edited10([](X10Header& h) {
         h.display_planes = 3;
         h.display_type = XWD_STATIC_GRAY;
         h.window_ncolors = 0;
       });
     },
     SUCCESS, 3},
    {"v6_ncolors_negative", [] { return edited10([](X10Header& h) { h.window_ncolors = -1; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_width_0", [] { return edited10([](X10Header& h) { h.pixmap_width = 0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_width_2_31_less_1",
     [] {
       return edited10([](X10Header& h) {
         h.pixmap_width = 0x7FFFFFFF;
         h.display_planes = 1;
       });
     },
     ERROR_FILE_READ, 0},
    // Rows of 12 bytes: 24 GiB would end past 4 GiB; 192 MiB are read until
    // the file ends.
    {"v6_height_2_31_less_1",
     [] { return edited10([](X10Header& h) { h.pixmap_height = 0x7FFFFFFF; }); }, ERROR_FILE_FORMAT,
     0},
    {"v6_height_2_24", [] { return edited10([](X10Header& h) { h.pixmap_height = 0x01000000; }); },
     ERROR_FILE_READ, 3},
    // One plane row of 256 MiB: the file must show it first.
    {"v6_planes_wide_xy",
     [] {
       return edited10([](X10Header& h) {
         h.pixmap_format = XWD10_XY_FORMAT;
         h.display_planes = 1;
         h.pixmap_width = 0x7FFFFFF0;
       });
     },
     ERROR_FILE_READ, 0},
    {"v6_planes_tall_xy",
     [] {
       return edited10([](X10Header& h) {
         h.pixmap_format = XWD10_XY_FORMAT;
         h.pixmap_height = 0x01000000;
         h.pixmap_width = 30;
       });
     },
     ERROR_FILE_READ, 0},
    {"v6_header_size_past_end",
     [] { return edited10([](X10Header& h) { h.header_size = 0x10000; }); }, ERROR_FILE_READ, 0},
    {"v6_header_size_near_2_32",
     [] { return edited10([](X10Header& h) { h.header_size = 0xFFFFFF80; }); }, ERROR_FILE_FORMAT,
     0},
    {"v6_planes_0", [] { return edited10([](X10Header& h) { h.display_planes = 0; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_planes_33", [] { return edited10([](X10Header& h) { h.display_planes = 33; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_planes_255", [] { return edited10([](X10Header& h) { h.display_planes = 255; }); },
     ERROR_FILE_FORMAT, 0},
    {"v6_planes_2_31",
     [] { return edited10([](X10Header& h) { h.display_planes = -0x7FFFFFFF - 1; }); },
     ERROR_FILE_FORMAT, 0},
};

struct Rows {
  uint64_t length = 0;
  uint32_t delivered = 0;
  uint64_t sum = 0;
};

int32_t XWD_CALL countRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t, uint32_t,
                          uint32_t, void*) {
  auto* rows = static_cast<Rows*>(userData);
  // Every byte of the host's row is read: a shorter buffer shows under ASan.
  for (uint64_t i = 0; i < rows->length; ++i) rows->sum += row[i];
  ++rows->delivered;
  return 1;
}

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileHeaders : public testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override { core::reset(); }
};

TEST_P(HostileHeaders, ClearResultWithinWhatTheFileJustifies) {
  const Hostile& c = GetParam();
  const Bytes file = c.file();
  ASSERT_LT(file.size(), 4096u);
  core::addFile("hostile.xwd", file);

  // Describe judges the header as the load does: what the load refuses for
  // its header is not described, and FileInfo stays as it was.
  FileInfo info;
  std::memset(&info, 0x5C, sizeof info);
  const FileInfo untouched = info;
  const CoreFile handle = coreOpenFile("hostile.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  InfoRequest describe{};
  describe.fileHandle = handle;
  describe.info = &info;
  const int32_t described = fltInfo(&describe);
  coreCloseFile(handle);
  EXPECT_EQ(described, c.result == ERROR_FILE_FORMAT ? ERROR_FILE_FORMAT : SUCCESS);
  if (described != SUCCESS) {
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    // As a host would, load into a bitmap of its own: nothing reaches it.
    info.width = info.height = 1;
    info.bitsPerPixel = 8;
  }
  // Only the scratch copy of the header.
  EXPECT_LE(core::peakBytes(), 100u);

  core::reset();
  core::addFile("hostile.xwd", file);
  const uint64_t rowLength = xwdtest::paddedRowBytes(info.width, info.bitsPerPixel);
  BitmapRecord bitmap{};
  bitmap.width = info.width;
  bitmap.height = info.height;
  bitmap.bitsPerPixel = info.bitsPerPixel;
  bitmap.bytesPerLine = static_cast<uint32_t>(rowLength);
  Rows rows;
  rows.length = rowLength <= (1u << 20) ? rowLength : 0;
  LoadRequest request{};
  request.fileName = "hostile.xwd";
  request.bitmap = &bitmap;
  request.rowCallback = countRow;
  request.userData = &rows;
  EXPECT_EQ(fltLoad(&request), c.result);
  EXPECT_EQ(rows.delivered, c.rows);
  if (c.rows > 0) {
    EXPECT_NE(rows.length, 0u) << "rows of a picture no host could hold";
  }
  EXPECT_EQ(core::liveBlocks(), 0u);
  EXPECT_EQ(core::openHandles(), 0u);

  // Every buffer a width or count sizes is backed by the file: past what
  // may be taken before the file is seen, no more than a few copies of
  // the file's bytes (a row of deep XY planes reaches the host at up to
  // 32 / 9 times its stored size, with its plane and merged rows beside it).
  const uint64_t bound = XWD_UNPROVEN_BYTES_MAX + 8 * uint64_t{file.size()};
  EXPECT_LE(core::peakBytes(), bound);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileHeaders, testing::ValuesIn(CASES),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace reliability
