// SPDX-License-Identifier: MIT
// Saved files loaded back through fltLoad: every row and every palette
// colour the host handed over comes back.
#include <gtest/gtest.h>

#include "host/xwdfilter.h"
#include "tests/double/imgcore_double.h"
#include "tests/writer/fake_host.h"

namespace writertest {
namespace {

namespace core = coredouble;

// What collectRow gathers during one load, reached through the request's userData. rowBytes has to
// be set before fltLoad runs: left at 0, every row would be kept as an empty one.
struct Loaded {
  std::vector<Bytes> rows;
  std::vector<uint32_t> indices;
  size_t rowBytes = 0;  // bytes of each delivered row to keep
};

// Copies each row out as it arrives, so the test can compare them all once fltLoad has returned.
// The index is stored beside the row, which lets the test check delivery order apart from content.
int32_t XWD_CALL collectRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t,
                            uint32_t rowIndex, uint32_t, void*) {
  Loaded& loaded = *static_cast<Loaded*>(userData);
  // The callback's own arguments are not used for the length: the row must hold at least rowBytes
  // bytes, or this reads past its end.
  loaded.rows.emplace_back(row, row + loaded.rowBytes);
  loaded.indices.push_back(rowIndex);
  return 1;
}

struct RoundTripCase {
  const char* name;
  uint32_t format;
  int32_t requested;
  // 0 means the load must still make its palette call, but with no palette.
  uint32_t colours;  // palette entries the file carries and the load attaches
};

class WriterRoundTrip : public testing::TestWithParam<RoundTripCase> {
 protected:
  // Drops the calls recorded by an earlier case, so the counts below belong to this one.
  void SetUp() override { core::reset(); }
};

TEST_P(WriterRoundTrip, PixelsAndPaletteComeBack) {
  const RoundTripCase& c = GetParam();
  // Seven pixels by three rows: at 1 bit a row fills 7 bits of a byte, at 4 bits three and a half
  // bytes, so partly used bytes are covered too.
  FakeHost host(c.format, c.requested, 7, 3);
  ASSERT_EQ(host.save(), SUCCESS);

  Loaded loaded;
  // Taken from the converted bitmap, not from the requested depth: V6Depth24 asks for 24 bits but
  // its rows are 8-bit ones.
  loaded.rowBytes = host.converted.bytesPerLine;
  BitmapRecord target{};
  LoadRequest load{};
  load.fileName = host.fileName.c_str();
  load.bitmap = &target;
  load.rowCallback = collectRow;
  load.userData = &loaded;
  ASSERT_EQ(fltLoad(&load), SUCCESS);

  // The rows of the host's conversion, top first, byte for byte.
  EXPECT_EQ(loaded.indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(loaded.rows, host.rows);

  std::vector<core::Call> attached = core::callsOf(core::Service::SetBitmapPalette);
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].paletteCount, static_cast<int32_t>(c.colours));
  if (c.colours == 0) {
    EXPECT_EQ(attached[0].palette, CORE_PALETTE_NONE);
  } else {
    const std::vector<RGBQuad>& colours = core::paletteColours(attached[0].palette);
    // Stops here on a mismatch, as the loop indexes colours up to c.colours.
    ASSERT_EQ(colours.size(), c.colours);
    for (uint32_t i = 0; i < c.colours; ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(colours[i].blue, host.palette.entries[i].blue);
      EXPECT_EQ(colours[i].green, host.palette.entries[i].green);
      EXPECT_EQ(colours[i].red, host.palette.entries[i].red);
      EXPECT_EQ(colours[i].reserved, 0);
    }
  }
  // Nothing was reset between save and load, so these totals cover both.
  EXPECT_EQ(core::openHandles(), 0u);
  EXPECT_EQ(core::liveBlocks(), 0u);
}

// Version 6 holds 8 bits at most: deeper saves come back as the host's
// 8-bit conversion with its 256 colours.
INSTANTIATE_TEST_SUITE_P(Table, WriterRoundTrip,
                         testing::Values(RoundTripCase{"V7Depth1", FORMAT_XWD11, 1, 2},
                                         RoundTripCase{"V7Depth4", FORMAT_XWD11, 4, 16},
                                         RoundTripCase{"V7Depth8", FORMAT_XWD11, 8, 256},
                                         RoundTripCase{"V7Depth16", FORMAT_XWD11, 16, 0},
                                         RoundTripCase{"V7Depth24", FORMAT_XWD11, 24, 0},
                                         RoundTripCase{"V7Depth32", FORMAT_XWD11, 32, 0},
                                         RoundTripCase{"V6Depth1", FORMAT_XWD10, 1, 2},
                                         RoundTripCase{"V6Depth4", FORMAT_XWD10, 4, 16},
                                         RoundTripCase{"V6Depth8", FORMAT_XWD10, 8, 256},
                                         RoundTripCase{"V6Depth16", FORMAT_XWD10, 16, 256},
                                         RoundTripCase{"V6Depth24", FORMAT_XWD10, 24, 256},
                                         RoundTripCase{"V6Depth32", FORMAT_XWD10, 32, 256}),
                         ByName());

}  // namespace
}  // namespace writertest
