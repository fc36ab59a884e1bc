// SPDX-License-Identifier: MIT
// Every way a load can fail, on fixtures of every layout: each allocation
// refused, each read cut short, each row's callback ending the load. Every
// buffer is freed (checked by the runner), no callback follows a failure,
// and a load holds one image row at a time.
#include <gtest/gtest.h>

#include <functional>

#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

using coredouble::Service;

// One loadable file with the sizes its memory use is checked against. The load can be repeated
// with different stops or faults, because each call serves the same captured header and file
// bytes. The byte counts are 64-bit, so products of row length, height and planes don't wrap.
struct Fixture {
  // Becomes part of a test name, so it has to be unique and hold only letters, digits and
  // underscores, as GoogleTest requires.
  std::string name;
  std::function<Outcome(Stop)> load;  // serves the file and runs the reader
  uint32_t height;
  uint64_t imageBytes;     // all the pixel bytes of the file
  uint64_t colormapBytes;  // colour entries the reader keeps
  uint64_t rowBytes;       // the most one image row may take: row buffers and plane rows
};

// Repeatable filler from a linear congruential generator whose state wraps at 32 bits. The same
// seed gives the same bytes on every run, so a failure can be reproduced. Bits 16 to 23 are taken
// because the lowest bits of such a generator repeat after very few steps. From seed 5 the first
// state is 1222621274, which gives the byte 0xDF.
Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// Builds an X11 file that agrees with its header, and works out from that header what the reader
// may hold while loading it.
Fixture fixture11(const std::string& name, XWDFileHeader h, uint32_t colors) {
  // Set on the local copy before the file is built, so the header's count matches the colour
  // entries written after it, and the copy kept for the load carries the same number.
  h.ncolors = colors;
  // An XYPixmap stores one bitmap per bit of depth, one after the other. The other formats store a
  // single image.
  const uint32_t planes = h.pixmap_format == XWD_XY_PIXMAP ? h.pixmap_depth : 1;
  const uint64_t image = uint64_t{h.bytes_per_line} * h.pixmap_height * planes;
  const Bytes file = file11(h, std::vector<XWDColor>(colors, color11(0x1000, 0x2000, 0x3000)),
                            noise(static_cast<size_t>(image), 5));
  // The host takes pixels of up to 8 bits at their own depth and deeper ones at 32 bits. A 16-bit
  // image 7 pixels wide therefore needs 28 bytes in a host row, more than its file row, which is
  // why the row allowance below takes the larger of the two.
  const uint32_t hostBits = h.pixmap_depth <= 8 ? h.pixmap_depth : 32;
  const uint32_t row = hostRow(h.pixmap_width, hostBits);
  // Z rows: the file's row and the host's; planes: one row of each, the
  // merged row, the host's row and the plane table.
  const uint64_t rowBytes =
      h.pixmap_format == XWD_XY_PIXMAP
          ? uint64_t{planes} * h.bytes_per_line + 2 * uint64_t{row} + planes * sizeof(void*)
          : 2 * std::max<uint64_t>(h.bytes_per_line, row);
  // The lambda copies the header, the file and the row length, since the fixture outlives this
  // function's locals. The colormap counts 12 bytes an entry, but only for depths up to 8 and for
  // DirectColor; deep pixels of other classes count no entries, however many the file has.
  return {name,
          [h, file, row](Stop stop) { return load11(h, file, row, stop); },
          h.pixmap_height,
          image,
          uint64_t{12} * (h.pixmap_depth <= 8 || h.visual_class == XWD_DIRECT_COLOR ? colors : 0),
          rowBytes};
}

// The X10 counterpart of fixture11. An entry counts 8 bytes here, and colours are counted at every
// depth. A negative count would turn into a huge vector size in the casts below, so callers pass
// zero or more.
Fixture fixture10(const std::string& name, X10Header h, int16_t colors) {
  h.window_ncolors = colors;
  // For plane files display_planes is the number of bitmaps; a Z file has one image whose pixels
  // are display_planes bits wide.
  const uint32_t planes =
      h.pixmap_format == XWD10_XY_FORMAT ? static_cast<uint32_t>(h.display_planes) : 1;
  const uint32_t width = static_cast<uint32_t>(h.pixmap_width);
  const uint32_t height = static_cast<uint32_t>(h.pixmap_height);
  // X10 headers carry no row length that is used here, so both the file's rows and the host's are
  // computed from the width. A Z row has the same size on both sides, so its allowance below is
  // one row, not the two that fixture11 grants.
  const uint32_t row = hostRow(width, static_cast<uint32_t>(h.display_planes));
  const uint64_t image = h.pixmap_format == XWD10_XY_FORMAT
                             ? uint64_t{hostRow(width, 1)} * height * planes
                             : uint64_t{row} * height;
  const Bytes file =
      file10(h, std::vector<X10Color>(static_cast<size_t>(colors), color10(0x1000, 0x2000, 0x3000)),
             noise(static_cast<size_t>(image), 6));
  return {name,
          [h, file, row](Stop stop) { return load10(h, file, row, stop); },
          height,
          image,
          uint64_t{8} * static_cast<uint64_t>(colors),
          h.pixmap_format == XWD10_XY_FORMAT
              ? uint64_t{planes} * hostRow(width, 1) + row + planes * sizeof(void*)
              : row};
}

// Works on a copy and also sets the class, so a caller that wants these masks with another class
// has to change the class afterwards.
XWDFileHeader trueColor(XWDFileHeader h, uint32_t red, uint32_t green, uint32_t blue) {
  h.visual_class = XWD_TRUE_COLOR;
  h.red_mask = red;
  h.green_mask = green;
  h.blue_mask = blue;
  return h;
}

// With both orders equal, the conversion reverses the bits of each byte but leaves the bytes where
// they are. The bitmap fixture thus goes through a real conversion and is not passed on as stored.
XWDFileHeader lsbServer(XWDFileHeader h) {
  h.byte_order = XWD_LSB_FIRST;
  h.bitmap_bit_order = XWD_LSB_FIRST;
  h.bitmap_unit = 32;
  return h;
}

// The position in this list is the test parameter, so the order and the number of entries must not
// depend on the height. Between them the entries cover packed, bitmap and plane layouts, with and
// without a colormap, at depths the host takes directly and depths that are expanded to 32 bits.
std::vector<Fixture> fixtures(uint32_t height) {
  return {
      fixture11("v7_z8_colormap", header11(XWD_Z_PIXMAP, 8, 8, 7, height), 4),
      fixture11("v7_z16_expanded",
                trueColor(header11(XWD_Z_PIXMAP, 16, 16, 7, height), 0xF800, 0x7E0, 0x1F), 0),
      fixture11(
          "v7_z24_direct_colormap",
          [&] {
            XWDFileHeader h =
                trueColor(header11(XWD_Z_PIXMAP, 24, 32, 7, height), 0xFF0000, 0xFF00, 0xFF);
            // Has to follow trueColor, which sets the class to TrueColor. DirectColor keeps the
            // masks but looks the channels up in the colormap, so fixture11 counts its 256 entries
            // as 3072 bytes.
            h.visual_class = XWD_DIRECT_COLOR;
            return h;
          }(),
          256),
      fixture11("v7_bitmap_lsb", lsbServer(header11(XWD_XY_BITMAP, 1, 1, 37, height)), 0),
      fixture11("v7_xy4_colormap", header11(XWD_XY_PIXMAP, 4, 1, 7, height), 2),
      fixture11("v7_xy16_expanded",
                trueColor(header11(XWD_XY_PIXMAP, 16, 1, 7, height), 0xF800, 0x7E0, 0x1F), 0),
      fixture10("v6_z8_colormap", header10(XWD10_Z_FORMAT, 8, 7, static_cast<int32_t>(height)), 16),
      fixture10("v6_xy4_colormap", header10(XWD10_XY_FORMAT, 4, 7, static_cast<int32_t>(height)),
                2),
  };
}

// The parameter is an index into fixtures(), not a fixture, so a test can build the same entry at
// another height.
class FailureTest : public ReaderTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // Three rows, a number the tests below rely on in their row counts and loops.
  Fixture fixture() const { return fixtures(3)[GetParam()]; }
};

// The baseline for the tests below: a fault injected into a load that already failed without one
// would show nothing.
TEST_P(FailureTest, LoadsWhole) {
  const Outcome out = fixture().load({});
  EXPECT_EQ(out.result, SUCCESS);
  EXPECT_EQ(out.rows.size(), 3u);
}

// A first load without faults counts the allocations; then one load for each number has that
// allocation refused. No row may arrive in any of them, so the reader must make all its
// allocations before the first row. A buffer allocated between rows would fail here.
TEST_P(FailureTest, EachRefusedAllocationEndsTheLoadBeforeAnyRow) {
  const Fixture f = fixture();
  f.load({});
  const int allocations = coredouble::countOf(Service::Alloc);
  // Without an allocation the loop would run zero times and the test would pass without checking
  // anything.
  ASSERT_GT(allocations, 0);
  for (int n = 1; n <= allocations; ++n) {
    // Comes before the fault is armed, because the fault is numbered from the start of a single
    // load.
    coredouble::reset();
    coredouble::failAlloc(n);
    const Outcome out = f.load({});
    EXPECT_EQ(out.result, ERROR_NO_MEMORY) << "allocation " << n;
    EXPECT_TRUE(out.rows.empty()) << "allocation " << n;
  }
}

// Learns from a complete load how many reads come before each row, then cuts each read short in
// turn and expects exactly the rows that were finished before it.
TEST_P(FailureTest, EachShortReadEndsTheLoadAfterTheRowsBeforeIt) {
  const Fixture f = fixture();
  const Outcome whole = f.load({});
  const std::vector<coredouble::Call> reads = coredouble::callsOf(Service::Read);
  // Reads made before each row was delivered.
  std::vector<size_t> readsBefore;
  // callsSoFar is the length of the call log at the moment the row was delivered, so counting the
  // reads among that many entries gives the reads the row depended on. This has to be done before
  // the loop below resets the log.
  for (const Delivered& row : whole.rows) {
    size_t n = 0;
    for (size_t i = 0; i < row.callsSoFar; ++i) {
      if (coredouble::calls()[i].service == Service::Read) ++n;
    }
    readsBefore.push_back(n);
  }
  for (size_t n = 1; n <= reads.size(); ++n) {
    // Two kinds of short read: nothing moved, and all but the last byte. The second catches a
    // reader that takes any progress for success. For a read of one byte the two are the same.
    for (uint32_t moved : {0u, reads[n - 1].count - 1}) {
      coredouble::reset();
      coredouble::shortRead(static_cast<int>(n), moved);
      const Outcome out = f.load({});
      // Counts the rows whose reads all came before read n. If the three rows were delivered after
      // 3, 4 and 5 reads, failing read 3 leaves 0 rows, read 4 leaves 1 and read 5 leaves 2. The
      // loop can stop at the first miss because the counts never fall from one row to the next.
      size_t expected = 0;
      while (expected < readsBefore.size() && readsBefore[expected] < n) ++expected;
      EXPECT_EQ(out.result, ERROR_FILE_READ) << "read " << n << " moving " << moved;
      EXPECT_EQ(out.rows.size(), expected) << "read " << n << " moving " << moved;
    }
  }
}

// The callback's own code must come back unchanged as the result of the load. The row that ended
// it was delivered too, so stopping at row 0 leaves one row, and a further callback would make the
// count too high.
TEST_P(FailureTest, EachRowsCallbackCanEndTheLoad) {
  const Fixture f = fixture();
  for (int row = 0; row < 3; ++row) {
    coredouble::reset();
    const Outcome out = f.load({row, -20});
    EXPECT_EQ(out.result, -20);
    EXPECT_EQ(out.rows.size(), static_cast<size_t>(row + 1));
  }
}

TEST_P(FailureTest, HoldsOneImageRowAtATime) {
  // The same fixture with 64 rows instead of 3, so that a whole image is far larger than one row's
  // buffers.
  const Fixture f = fixtures(64)[GetParam()];
  const Outcome out = f.load({});
  ASSERT_EQ(out.result, SUCCESS);
  ASSERT_EQ(out.rows.size(), 64u);
  // The colormap, a colour entry's scratch copy, and one row's buffers.
  const uint64_t bound = f.colormapBytes + 12 + f.rowBytes;
  EXPECT_LE(coredouble::peakBytes(), bound);
  // Keeps the bound meaningful: an image of more than eight row allowances can't fit under it, so
  // a reader that held the whole image would fail the check above. A new fixture with many planes
  // or a very narrow row may need more rows to satisfy this.
  EXPECT_LT(f.rowBytes * 8, f.imageBytes) << "the fixture is too small to show it";
}

// The name generator and the tests index the same list, so names and fixtures stay matched. The
// end of the range is excluded, which gives one index for each entry.
INSTANTIATE_TEST_SUITE_P(Fixtures, FailureTest, ::testing::Range(size_t{0}, fixtures(3).size()),
                         [](const auto& p) { return fixtures(3)[p.param].name; });

// A plane file cut off: cut 3 planes of 3 rows of 4 bytes at a given offset
// into the pixel data.
struct PlaneCut {
  const char* name;
  // 7 loads the file as X11; other values take the X10 path.
  int version;
  // Bytes of pixel data present in the file, out of the 36 that the header promises.
  size_t keep;
  // Rows the callback gets before the load ends.
  size_t rows;
  int32_t result;
};

class PlaneCutTest : public ReaderTest, public ::testing::WithParamInterface<PlaneCut> {};

// The header always describes the full image and only the pixel data is cut, so the reader can
// discover the shortage only while it reads.
TEST_P(PlaneCutTest, ReportsTheShortPlaneAfterTheRowsBeforeIt) {
  const PlaneCut& c = GetParam();
  const Bytes pixels = noise(c.keep, 9);
  Outcome out;
  if (c.version == 7) {
    const XWDFileHeader h = header11(XWD_XY_PIXMAP, 3, 1, 8, 3);
    // Eight pixels of one bit sit in a 4-byte plane row, and eight pixels of depth 3 take 24 bits,
    // so the host's row is 4 bytes as well.
    out = load11(h, file11(h, {}, pixels), 4);
  } else {
    const X10Header h = header10(XWD10_XY_FORMAT, 3, 8, 3);
    out = load10(h, file10(h, {}, pixels), 4);
  }
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.rows.size(), c.rows);
}

// The planes start at offsets 0, 12 and 24, and a row is complete only once its piece of the last
// plane is read, at offset 28, 32 or 36. Cuts at 6, 12 and 24 therefore deliver nothing, 24 + 6 =
// 30 delivers one row, and 24 + 11 = 35 delivers two.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PlaneCutTest,
    ::testing::Values(PlaneCut{"v7_inside_first_plane", 7, 6, 0, ERROR_FILE_READ},
                      PlaneCut{"v7_between_first_planes", 7, 12, 0, ERROR_FILE_READ},
                      PlaneCut{"v7_between_last_planes", 7, 24, 0, ERROR_FILE_READ},
                      PlaneCut{"v7_inside_last_plane_row1", 7, 24 + 6, 1, ERROR_FILE_READ},
                      PlaneCut{"v7_inside_last_plane_row2", 7, 24 + 11, 2, ERROR_FILE_READ},
                      PlaneCut{"v7_whole", 7, 36, 3, SUCCESS},
                      PlaneCut{"v6_inside_first_plane", 6, 6, 0, ERROR_FILE_READ},
                      PlaneCut{"v6_between_first_planes", 6, 12, 0, ERROR_FILE_READ},
                      PlaneCut{"v6_between_last_planes", 6, 24, 0, ERROR_FILE_READ},
                      PlaneCut{"v6_inside_last_plane_row1", 6, 24 + 6, 1, ERROR_FILE_READ},
                      PlaneCut{"v6_inside_last_plane_row2", 6, 24 + 11, 2, ERROR_FILE_READ},
                      PlaneCut{"v6_whole", 6, 36, 3, SUCCESS}),
    [](const auto& p) { return std::string(p.param.name); });

// Headers whose fields disagree. Run under AddressSanitizer: the callback
// reads the host's whole row, so a row buffer shorter than it shows, as
// does any read or write past a buffer of the reader.
struct Disagreement {
  const char* name;
  // Changes a consistent header: a ZPixmap of depth 8 in 8 bits, 37 pixels wide and 3 high. Fields
  // it leaves alone keep those values.
  std::function<void(XWDFileHeader&)> edit;
  int32_t result;
};

class DisagreeTest : public ReaderTest, public ::testing::WithParamInterface<Disagreement> {};

// A row long enough for the pixels at the header's bits, for the cases
// about other fields.
void fitRow(XWDFileHeader& h) {
  // Reads the width, the format and the bits per pixel, so an edit must set those first. For 37
  // pixels of 32 bits the row has to hold 148 bytes, far more than the 8-bit row the header starts
  // with.
  h.bytes_per_line =
      hostRow(h.pixmap_width, h.pixmap_format == XWD_Z_PIXMAP ? h.bits_per_pixel : 1);
}

// A refusal for a bad format must come before the first allocation and before the host is
// attached, so the header has to be judged as a whole up front. A read error is excused from that
// check, since it may come up later.
TEST_P(DisagreeTest, LoadsWithinItsRowsOrRefusesBeforeAllocating) {
  const Disagreement& c = GetParam();
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 37, 3);
  c.edit(h);
  const uint32_t hostBits = h.pixmap_depth <= 8 ? h.pixmap_depth : 32;
  // Zero for headers with no usable host row, so that hostRow is never asked for zero bits or for
  // a width whose size could overflow. Those cases expect a refusal, so no row is ever compared
  // with it.
  const uint32_t row =
      h.pixmap_depth == 0 || h.pixmap_width > 0x1000000 ? 0 : hostRow(h.pixmap_width, hostBits);
  // The header may claim hundreds of millions of colours, but the file gets at most 300. That is
  // the largest count a loading case uses, so only the cases with huge counts have fewer entries
  // than they claim.
  const std::vector<XWDColor> colors(std::min<uint32_t>(h.ncolors, 300), color11(1, 2, 3));
  // The pixel data is a fixed 8192 bytes. The largest loading case needs 3 rows of 2000, or 6000
  // bytes; a new one that needs more would end in a read error.
  const Outcome out = load11(h, file11(h, colors, noise(8192, 3)), row);
  EXPECT_EQ(out.result, c.result);
  if (c.result == SUCCESS) {
    EXPECT_EQ(out.rows.size(), h.pixmap_height);
  }
  if (c.result == ERROR_FILE_FORMAT) {
    EXPECT_EQ(coredouble::countOf(Service::Alloc), 0);
    EXPECT_EQ(out.attachCalls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DisagreeTest,
    ::testing::Values(
        // Wider pixels than the depth are repacked; narrower ones hold no
        // value of it.
        Disagreement{"depth8_in_32_bits",
                     [](auto& h) {
                       h.bits_per_pixel = 32;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"depth8_in_4_bits", [](auto& h) { h.bits_per_pixel = 4; }, ERROR_FILE_FORMAT},
        Disagreement{"depth8_in_1_bit", [](auto& h) { h.bits_per_pixel = 1; }, ERROR_FILE_FORMAT},
        Disagreement{"depth4_in_1_bit",
                     [](auto& h) {
                       // The row keeps its length for 8-bit pixels, which is ample for 1 bit, so
                       // the refusal can only come from the bits being fewer than the depth.
                       h.pixmap_depth = 4;
                       h.bits_per_pixel = 1;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"depth4_in_8_bits", [](auto& h) { h.pixmap_depth = 4; }, SUCCESS},
        Disagreement{"depth1_in_32_bits",
                     [](auto& h) {
                       h.pixmap_depth = 1;
                       h.bits_per_pixel = 32;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"depth3_in_3_bits",
                     [](auto& h) {
                       // Bits per pixel need not be a power of two. The pixels take 111 bits, or
                       // 14 bytes, well inside the row left from the 8-bit header.
                       h.pixmap_depth = 3;
                       h.bits_per_pixel = 3;
                     },
                     SUCCESS},
        Disagreement{"depth5_in_2_bits",
                     [](auto& h) {
                       h.pixmap_depth = 5;
                       h.bits_per_pixel = 2;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"depth24_in_8_bits", [](auto& h) { h.pixmap_depth = 24; }, ERROR_FILE_FORMAT},
        Disagreement{"depth16_in_8_bits",
                     [](auto& h) {
                       h.pixmap_depth = 16;
                       h.bits_per_pixel = 8;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"depth24_in_12_bits",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 12;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"depth0", [](auto& h) { h.pixmap_depth = 0; }, ERROR_FILE_FORMAT},
        Disagreement{"depth40",
                     [](auto& h) {
                       h.pixmap_depth = 40;
                       h.bits_per_pixel = 32;
                     },
                     ERROR_FILE_FORMAT},
        // A row shorter than its pixels has no image, one byte short or
        // many; one just long enough loads.
        Disagreement{"row_shorter_than_pixels",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 32;
                       h.bytes_per_line = 8;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"row_of_one_byte_deep",
                     [](auto& h) {
                       h.pixmap_depth = 16;
                       h.bits_per_pixel = 16;
                       h.bytes_per_line = 1;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"row_one_byte_short_24",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 24;
                       h.bytes_per_line = 37 * 3 - 1;
                       h.byte_order = XWD_MSB_FIRST;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"row_of_odd_bytes_24",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 24;
                       // Exactly 111 bytes with no padding. MSBFirst makes the conversion reverse
                       // the last pixel right up to the end of the row, where a step too far would
                       // show.
                       h.bytes_per_line = 37 * 3;
                       h.byte_order = XWD_MSB_FIRST;
                     },
                     SUCCESS},
        Disagreement{"row_one_byte_short_8", [](auto& h) { h.bytes_per_line = 36; },
                     ERROR_FILE_FORMAT},
        Disagreement{"row_exact_8", [](auto& h) { h.bytes_per_line = 37; }, SUCCESS},
        // 37 pixels of 4 bits end inside the 19th byte.
        Disagreement{"row_one_byte_short_4",
                     [](auto& h) {
                       h.pixmap_depth = h.bits_per_pixel = 4;
                       h.bytes_per_line = 18;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"row_exact_4",
                     [](auto& h) {
                       h.pixmap_depth = h.bits_per_pixel = 4;
                       h.bytes_per_line = 19;
                     },
                     SUCCESS},
        Disagreement{"row_longer_than_host", [](auto& h) { h.bytes_per_line = 2000; }, SUCCESS},
        Disagreement{"masks_wider_than_pixel",
                     [](auto& h) {
                       // The red mask lies wholly above a 16-bit pixel, and green and blue share
                       // bit 0. Odd masks alone are no reason to refuse a file.
                       h.pixmap_depth = 16;
                       h.bits_per_pixel = 16;
                       h.red_mask = 0xFFFF0000;
                       h.green_mask = 0xFFFF;
                       h.blue_mask = 0x80000001;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"masks_all_ones",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 32;
                       h.red_mask = h.green_mask = h.blue_mask = 0xFFFFFFFF;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"masks_scattered_direct_short_colormap",
                     [](auto& h) {
                       h.pixmap_depth = 12;
                       h.bits_per_pixel = 16;
                       h.visual_class = XWD_DIRECT_COLOR;
                       // Red and green are each split into two runs of four bits, green's upper
                       // run lies beyond depth 12, and blue is empty. The masks can select far
                       // larger values than the 5 colour entries have indexes, so a lookup has to
                       // stay within the table.
                       h.red_mask = 0x0F0F;
                       h.green_mask = 0xF0F0;
                       h.blue_mask = 0;
                       h.ncolors = 5;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"direct_masks_wide_colormap_deep",
                     [](auto& h) {
                       h.pixmap_depth = 32;
                       h.bits_per_pixel = 32;
                       h.visual_class = XWD_DIRECT_COLOR;
                       // A channel as wide as the pixel, with more than 256 entries, so neither a
                       // channel value nor the colour count fits in 8 bits.
                       h.red_mask = 0xFFFFFFFF;
                       h.ncolors = 300;
                       fitRow(h);
                     },
                     SUCCESS},
        Disagreement{"true_color_8_masks_wider_than_depth",
                     [](auto& h) {
                       h.visual_class = XWD_TRUE_COLOR;
                       // Bits 16 to 23, none of which an 8-bit pixel has.
                       h.red_mask = 0xFF0000;
                       h.blue_mask = 0x3;
                     },
                     SUCCESS},
        Disagreement{"planes_of_one_byte_deep",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       h.pixmap_depth = 24;
                       h.bytes_per_line = 1;
                     },
                     ERROR_FILE_FORMAT},
        // 37 pixels take 5 bytes of a plane row.
        Disagreement{"planes_one_byte_short",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       h.pixmap_depth = 4;
                       h.bytes_per_line = 4;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"planes_exact_deep",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       // bits_per_pixel is still 8, which would be refused for a ZPixmap of this
                       // depth. It doesn't matter here, because each plane holds one bit of every
                       // pixel.
                       h.pixmap_depth = 24;
                       h.bytes_per_line = 5;
                     },
                     SUCCESS},
        Disagreement{"planes_longer_than_host_row",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       h.pixmap_depth = 2;
                       // Longer than the host's row, which needs only 74 bits for 37 pixels of
                       // depth 2. The reader's plane buffers must follow the file's row length,
                       // not the host's.
                       h.bytes_per_line = 300;
                     },
                     SUCCESS},
        Disagreement{"planes_33",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       // One plane more than a 32-bit pixel has bits for.
                       h.pixmap_depth = 33;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"planes_depth0",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       h.pixmap_depth = 0;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"bitmap_of_depth8", [](auto& h) { h.pixmap_format = XWD_XY_BITMAP; },
                     ERROR_FILE_FORMAT},
        Disagreement{"bitmap_row_of_one_byte",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_BITMAP;
                       h.pixmap_depth = 1;
                       h.pixmap_width = 100;
                       h.bytes_per_line = 1;
                       h.byte_order = XWD_MSB_FIRST;
                       h.bitmap_bit_order = XWD_LSB_FIRST;
                       h.bitmap_unit = 32;
                     },
                     ERROR_FILE_FORMAT},
        // 100 pixels in 13 bytes: the row ends inside a 32-bit unit.
        Disagreement{"bitmap_row_ending_inside_unit",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_BITMAP;
                       h.pixmap_depth = 1;
                       h.pixmap_width = 100;
                       h.bytes_per_line = 13;
                       // The orders differ, so units have to be reversed: three whole units cover
                       // 12 bytes and the last byte is a piece of its own.
                       h.byte_order = XWD_MSB_FIRST;
                       h.bitmap_bit_order = XWD_LSB_FIRST;
                       h.bitmap_unit = 32;
                     },
                     SUCCESS},
        Disagreement{"bitmap_unit_24_needing_reversal",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_BITMAP;
                       h.pixmap_depth = 1;
                       h.byte_order = XWD_MSB_FIRST;
                       h.bitmap_bit_order = XWD_LSB_FIRST;
                       // xwdConvertRow refuses this unit too, but only once it is given a row. The
                       // test wants no allocation at all, so the reader must find it in the
                       // header.
                       h.bitmap_unit = 24;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"orders_out_of_range",
                     [](auto& h) {
                       h.pixmap_depth = 1;
                       h.bits_per_pixel = 1;
                       h.byte_order = 7;
                       h.bitmap_bit_order = 9;
                       h.bitmap_unit = 64;
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"xoffset_ignored", [](auto& h) { h.xoffset = 0xFFFFFFFF; }, SUCCESS},
        // A row of 16-bit pixels that the file could hold, which the host
        // would get at 32 bits: more than 32 bits of bytes.
        Disagreement{"host_row_beyond_32_bits",
                     [](auto& h) {
                       h.pixmap_depth = 16;
                       h.bits_per_pixel = 16;
                       // At 16 bits the row takes 0xFFFFFE00 bytes, which still fits in 32 bits;
                       // at the host's 32 bits it takes 0x1FFFFFC00, which doesn't.
                       h.pixmap_width = 0x7FFFFF00;
                       h.pixmap_height = 1;
                       fitRow(h);
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"pixels_beyond_32_bits",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 32;
                       // At 12 bytes an entry the colours take 0x180000000 bytes, so the pixels
                       // would start beyond a 32-bit offset.
                       h.ncolors = 0x20000000;
                       fitRow(h);
                     },
                     ERROR_FILE_FORMAT},
        Disagreement{"pixels_past_the_file",
                     [](auto& h) {
                       h.pixmap_depth = 24;
                       h.bits_per_pixel = 32;
                       h.visual_class = XWD_TRUE_COLOR;
                       // Half the count of the case above: the colours take 0xC0000000 bytes, so
                       // the offset is valid and the header is accepted. The file is far shorter
                       // than that, which only a read can reveal.
                       h.ncolors = 0x10000000;
                       fitRow(h);
                     },
                     ERROR_FILE_READ},
        Disagreement{"plane_offsets_beyond_32_bits",
                     [](auto& h) {
                       h.pixmap_format = XWD_XY_PIXMAP;
                       h.pixmap_depth = 2;
                       // Each plane takes 0x10000 rows of 0x10000 bytes, exactly 2^32, so the
                       // second plane's offset is the first value that no longer fits in 32 bits.
                       h.pixmap_height = 0x10000;
                       h.bytes_per_line = 0x10000;
                     },
                     ERROR_FILE_FORMAT}),
    [](const auto& p) { return std::string(p.param.name); });

struct Disagreement10 {
  const char* name;
  std::function<void(X10Header&)> edit;
  int32_t result;
};

class Disagree10Test : public ReaderTest, public ::testing::WithParamInterface<Disagreement10> {};

// Each case here expects a refusal, so the checks on allocation and attachment need no condition,
// and the host row length passed to the load can be 0.
TEST_P(Disagree10Test, RefusesBeforeAllocating) {
  const Disagreement10& c = GetParam();
  X10Header h = header10(XWD10_Z_FORMAT, 8, 37, 3);
  c.edit(h);
  const Outcome out = load10(h, file10(h, {}, noise(4096, 4)), 0);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(coredouble::countOf(Service::Alloc), 0);
  EXPECT_EQ(out.attachCalls, 0);
}

// The limits are tried from just outside: planes at 0 and 9, colours at -1 and 257. For
// row_beyond_31_bits, 0x7FFFFFFF pixels of 8 bits fit in 31 bits as a byte count, but rounding the
// row up to 4 bytes gives 0x80000000, which doesn't.
INSTANTIATE_TEST_SUITE_P(
    Headers, Disagree10Test,
    ::testing::Values(
        Disagreement10{"planes0", [](auto& h) { h.display_planes = 0; }, ERROR_FILE_FORMAT},
        Disagreement10{"planes_negative", [](auto& h) { h.display_planes = -3; },
                       ERROR_FILE_FORMAT},
        Disagreement10{"planes9", [](auto& h) { h.display_planes = 9; }, ERROR_FILE_FORMAT},
        Disagreement10{"colors_negative", [](auto& h) { h.window_ncolors = -1; },
                       ERROR_FILE_FORMAT},
        Disagreement10{"colors_257", [](auto& h) { h.window_ncolors = 257; }, ERROR_FILE_FORMAT},
        Disagreement10{"format2", [](auto& h) { h.pixmap_format = 2; }, ERROR_FILE_FORMAT},
        Disagreement10{"width0", [](auto& h) { h.pixmap_width = 0; }, ERROR_FILE_FORMAT},
        Disagreement10{"row_beyond_31_bits", [](auto& h) { h.pixmap_width = 0x7FFFFFFF; },
                       ERROR_FILE_FORMAT},
        Disagreement10{"plane_offsets_beyond_32_bits",
                       [](auto& h) {
                         h.pixmap_format = XWD10_XY_FORMAT;
                         // One plane row takes 0x20000 bytes, so 0x10000 rows make a plane of
                         // 0x200000000 bytes and the second plane can't be reached with a 32-bit
                         // offset.
                         h.pixmap_width = 0x100000;
                         h.pixmap_height = 0x10000;
                       },
                       ERROR_FILE_FORMAT}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace readertest
