// SPDX-License-Identifier: MIT
// The module over a kernel that keeps only the service table's promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/xwdfilter.h"
#include "tests/kernel/foreign_kernel.h"
#include "tests/kernel/probe_host.h"
#include "tests/support/xwd_file_builder.h"

namespace {

using foreignkernel::PaletteKind;

class ForeignKernel : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("foreign-kernel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    foreignkernel::setCloseResult(0);
    foreignkernel::refuseDepthPalettes(false);
    foreignkernel::forgetCalls();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// A close says 0, 1 or 2 for a file it stored: every save succeeds, with
// the same bytes; only a negative close loses it.
TEST_F(ForeignKernel, SavesSucceedWhateverAStoredCloseSays) {
  for (uint32_t format : {FORMAT_XWD11, FORMAT_XWD10}) {
    for (int32_t depth : {1, 4, 8, 24}) {
      SCOPED_TRACE(std::to_string(format) + " at " + std::to_string(depth));
      foreignkernel::setCloseResult(0);
      ASSERT_EQ(probehost::saveSample(path("reference.xwd"), format, depth), SUCCESS);
      const std::vector<uint8_t> reference = probehost::fileBytes(path("reference.xwd"));
      ASSERT_GT(reference.size(), 40u);
      for (int32_t closeResult : {1, 2}) {
        foreignkernel::setCloseResult(closeResult);
        EXPECT_EQ(probehost::saveSample(path("again.xwd"), format, depth), SUCCESS);
        EXPECT_EQ(probehost::fileBytes(path("again.xwd")), reference);
      }
      foreignkernel::setCloseResult(-1);
      EXPECT_EQ(probehost::saveSample(path("lost.xwd"), format, depth), ERROR_FILE_WRITE);
    }
  }
}

struct Loaded {
  int32_t result = 0;
  CorePalette palette = CORE_PALETTE_NONE;
  int32_t count = 0;
};

int32_t XWD_CALL acceptRow(void*, BitmapRecord*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                           void*) {
  return SUCCESS;
}

Loaded load(const std::string& name, const xwdtest::Bytes& bytes, uint32_t depth) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // The host's describe handle: this kernel's first handle is 0.
  const CoreFile handle = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  EXPECT_NE(handle, CORE_FILE_INVALID);
  FileInfo info{};
  InfoRequest describe{};
  describe.fileHandle = handle;
  describe.info = &info;
  EXPECT_EQ(fltInfo(&describe), SUCCESS);
  coreCloseFile(handle);
  EXPECT_EQ(info.bitsPerPixel, depth);
  BitmapRecord bitmap{};
  bitmap.width = info.width;
  bitmap.height = info.height;
  bitmap.bitsPerPixel = info.bitsPerPixel;
  bitmap.bytesPerLine = static_cast<uint32_t>(xwdtest::paddedRowBytes(info.width, depth));
  LoadRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = acceptRow;
  Loaded out;
  out.result = fltLoad(&request);
  out.palette = bitmap.palette;
  out.count = bitmap.paletteCount;
  return out;
}

// A 2-bit file without a colormap shows the kernel's own grey or fixed
// palette; a kernel without one gets the StaticGray ramp.
TEST_F(ForeignKernel, DepthTwoTakesTheKernelsPaletteOrTheRamp) {
  const struct {
    uint32_t visual;
    PaletteKind kind;
  } cases[] = {{XWD_STATIC_GRAY, PaletteKind::Gray}, {XWD_PSEUDO_COLOR, PaletteKind::Fixed}};
  for (const auto& c : cases) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::to_string(c.visual) + (refused ? " refused" : ""));
      foreignkernel::forgetCalls();
      foreignkernel::refuseDepthPalettes(refused);
      XWDFileHeader h = xwdtest::header11(XWD_Z_PIXMAP, 2, 2, 7, 3, c.visual);
      const Loaded out = load(path("two.xwd"), xwdtest::file11(h, {}, xwdtest::Bytes(12, 0x1B)), 2);
      ASSERT_EQ(out.result, SUCCESS);
      EXPECT_EQ(out.count, 4);
      EXPECT_EQ(foreignkernel::paletteCalls(c.kind), 1);
      EXPECT_EQ(foreignkernel::paletteCalls(PaletteKind::FromColors), refused ? 1 : 0);
      const std::vector<RGBQuad> colours = foreignkernel::coloursOf(out.palette);
      ASSERT_EQ(colours.size(), 4u);
      if (refused) {
        EXPECT_EQ(foreignkernel::kindOf(out.palette), PaletteKind::FromColors);
        const uint8_t ramp[4] = {0, 85, 170, 255};
        for (size_t i = 0; i < 4; ++i) {
          EXPECT_EQ(colours[i].red, ramp[i]);
          EXPECT_EQ(colours[i].blue, ramp[i]);
        }
      } else {
        EXPECT_EQ(foreignkernel::kindOf(out.palette), c.kind);
        const std::vector<RGBQuad> own = foreignkernel::depthPalette(c.kind, 2);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(colours[i].blue, own[i].blue) << i;
      }
      coreReleasePalette(out.palette);
    }
  }
}

}  // namespace
