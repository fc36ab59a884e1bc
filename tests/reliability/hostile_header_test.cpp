// Crafted headers in small files: sizes and counts of 0 or near 2^32,
// positions past the end, depths no visual has, negative version-6 fields.
// Each gives a clear error or the rows the file holds, and no load takes
// more memory than the file's own bytes justify, one host row for a file
// that holds a row, and the small amount a row may take before its bytes
// are seen.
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
XWDFileHeader base11() { return v7(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR); }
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

// A version-6 Z file of 8 planes, 10 x 3, 16 colours.
Bytes edited10(const std::function<void(X10Header&)>& edit) {
  X10Header h = v6(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR);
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
    // Rows the file holds, then its end.
    {"v7_height_max",
     [] { return edited11([](XWDFileHeader& h) { h.pixmap_height = 0xFFFFFFFF; }); },
     ERROR_FILE_READ, 3},
    // One row would end past what a 32-bit position reaches.
    {"v7_bytes_per_line_max",
     [] { return edited11([](XWDFileHeader& h) { h.bytes_per_line = 0xFFFFFFFF; }); },
     ERROR_FILE_FORMAT, 0},
    {"v7_bytes_per_line_2_31",
     [] { return edited11([](XWDFileHeader& h) { h.bytes_per_line = 0x80000000; }); },
     ERROR_FILE_READ, 0},
    // The fuzzer's first finding: a 4 GiB row in a 160-byte file.
    {"v7_bytes_per_line_f9ff0000",
     [] {
       return edited11([](XWDFileHeader& h) {
         h.pixmap_depth = 24;
         h.bits_per_pixel = 24;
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
    // Plane rows of 32 pixels in a picture 2^18 wide: the rows the host
    // gets are whole, and the merge takes no more than the planes hold.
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
     SUCCESS, 1},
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
    {"v6_height_2_31_less_1",
     [] { return edited10([](X10Header& h) { h.pixmap_height = 0x7FFFFFFF; }); }, ERROR_FILE_READ,
     3},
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

  // Describe: fltInfo checks nothing, but takes only its scratch copy.
  FileInfo info{};
  const CoreFile handle = coreOpenFile("hostile.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  InfoRequest describe{};
  describe.fileHandle = handle;
  describe.info = &info;
  ASSERT_EQ(fltInfo(&describe), SUCCESS);
  coreCloseFile(handle);
  EXPECT_LE(core::peakBytes(), 100u);

  core::reset();
  core::addFile("hostile.xwd", file);
  const uint64_t rowLength = (uint64_t{info.width} * info.bitsPerPixel + 31) / 32 * 4;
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

  const uint64_t oneRow = c.rows > 0 ? rowLength : 0;
  const uint64_t bound = file.size() + oneRow + XWD_UNPROVEN_BYTES_MAX;
  EXPECT_LE(core::peakBytes(), bound);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileHeaders, testing::ValuesIn(CASES),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace reliability
