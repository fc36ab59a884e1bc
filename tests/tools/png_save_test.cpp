// SPDX-License-Identifier: MIT
// Saves of pictures read row by row (PNG, netpbm) through the real module:
// how often the source is read for each depth and format, and that the
// XWD file written holds exactly the picture whenever its depth can.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/hostlib/conversion.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/xwd_host.h"

namespace {

namespace fs = std::filesystem;
using xwdhost::Rgb;
using Colour = std::function<Rgb(uint32_t, uint32_t)>;

// A picture made row by row, which counts its reads and rewinds.
class CountedSource : public xwdhost::RowSource {
 public:
  CountedSource(uint32_t w, uint32_t h, Colour colour) : w_(w), h_(h), colour_(std::move(colour)) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= h_) {
      error = "read past the last row";
      return false;
    }
    for (uint32_t x = 0; x < w_; ++x) {
      const Rgb c = colour_(x, next_);
      rgb[3 * size_t{x}] = c.r;
      rgb[3 * size_t{x} + 1] = c.g;
      rgb[3 * size_t{x} + 2] = c.b;
    }
    ++next_;
    ++reads;
    return true;
  }
  bool rewind(std::string&) override {
    next_ = 0;
    ++rewinds;
    return true;
  }
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h_; ++y) {
      for (uint32_t x = 0; x < w_; ++x) {
        const Rgb c = colour_(x, y);
        out.insert(out.end(), {c.r, c.g, c.b});
      }
    }
    return out;
  }
  int reads = 0, rewinds = 0;

 private:
  uint32_t w_, h_, next_ = 0;
  Colour colour_;
};

// The same picture given as indices into a palette of its colours, in
// another order than they are first seen, with one colour twice and one
// that no pixel uses; readRow counts as a read too.
class IndexedSource : public CountedSource {
 public:
  IndexedSource(uint32_t w, uint32_t h, Colour colour) : CountedSource(w, h, colour) {
    const std::vector<uint8_t> rgb = pixels();
    for (size_t i = 0; i < rgb.size(); i += 3) {
      const Rgb c{rgb[i], rgb[i + 1], rgb[i + 2]};
      if (std::find(palette_.begin(), palette_.end(), c) == palette_.end()) palette_.push_back(c);
    }
    std::reverse(palette_.begin(), palette_.end());
    palette_.push_back(palette_.front());
    palette_.push_back(Rgb{7, 7, 7});
    palette_.resize(256);
    w_ = w;
    colour_ = std::move(colour);
  }
  const std::vector<Rgb>* indexedColours() const override { return &palette_; }
  bool readIndices(uint8_t* indices, std::string& error) override {
    if (next_ >= height()) {
      error = "read past the last row";
      return false;
    }
    for (uint32_t x = 0; x < w_; ++x) {
      const Rgb c = colour_(x, next_);
      indices[x] = uint8_t(std::find(palette_.begin(), palette_.end(), c) - palette_.begin());
    }
    ++next_;
    ++indexReads;
    return true;
  }
  bool rewind(std::string& error) override {
    next_ = 0;
    return CountedSource::rewind(error);
  }
  bool readRow(uint8_t* rgb, std::string& error) override {
    ++next_;
    return CountedSource::readRow(rgb, error);
  }
  int indexReads = 0;

 private:
  std::vector<Rgb> palette_;
  uint32_t w_ = 0, next_ = 0;
  Colour colour_;
};

Rgb twoColours(uint32_t x, uint32_t y) {
  return (x * 3 + y) % 5 < 2 ? Rgb{200, 30, 0} : Rgb{0, 90, 255};
}
Rgb manyColours(uint32_t x, uint32_t y) {
  return Rgb{uint8_t(x * 5 + y), uint8_t(y * 9 + x / 2), uint8_t((x * y) ^ 0x5A)};
}
Rgb fewColours(uint32_t x, uint32_t y) {
  const uint32_t i = (x / 2 + y * 7) % 200;
  return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
}

class RowSaves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new xwdhost::FilterModule(xwdhost::FilterEntryPoints{});
    std::string error;
    if (!xwdhost::FilterModule::load(XWD_MODULE_PATH, *module_, error)) {
      delete module_;
      module_ = nullptr;
      loadError_ = error;
    }
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr) << loadError_;
    char name[] = "/tmp/xwdhost-save-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The pixels of the XWD file at path, through the module, as 8-bit RGB.
  std::vector<uint8_t> readBack(const std::string& xwd) {
    const std::string ppm = path("back.ppm");
    const xwdhost::ConvertReport report =
        xwdhost::convertFile(*module_, xwd, ppm, xwdhost::FileKind::Ppm, {});
    EXPECT_TRUE(report.ok) << report.message;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return rgb;
  }

  static xwdhost::FilterModule* module_;
  static std::string loadError_;
  fs::path dir_;
};
xwdhost::FilterModule* RowSaves::module_ = nullptr;
std::string RowSaves::loadError_;

TEST_F(RowSaves, TheSourceIsReadOnceWhereverThePictureAllows) {
  struct Case {
    std::string name;
    uint32_t w, h;
    Colour colour;
    uint32_t format;
    int32_t depth;
    int passes;          // whole reads of the source
    int32_t savedDepth;  // what was asked of the filter
    bool exact;          // the file holds the picture exactly
  };
  const uint32_t late = 31;
  const Colour lateColour = [](uint32_t x, uint32_t y) {
    // 256 colours until the last row's last pixel.
    const uint32_t i = (x + y * 61) % 256;
    return y == late - 1 && x == 60 ? Rgb{1, 2, 3}
                                    : Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  };
  const std::vector<Case> cases = {
      {"two colours, depth chosen", 37, 5, twoColours, FORMAT_XWD11, 0, 1, 1, true},
      {"200 colours, depth chosen", 61, 40, fewColours, FORMAT_XWD11, 0, 1, 8, true},
      {"many colours, depth chosen", 61, 40, manyColours, FORMAT_XWD11, 0, 1, 24, true},
      {"colour 257 in the last row", 61, late, lateColour, FORMAT_XWD11, 0, 1, 24, true},
      {"many colours at 24 bits", 61, 40, manyColours, FORMAT_XWD11, 24, 1, 24, true},
      {"two colours at 8 bits", 37, 5, twoColours, FORMAT_XWD11, 8, 1, 8, true},
      // A palette for more colours than it holds: counted, then converted.
      {"many colours at 8 bits", 61, 40, manyColours, FORMAT_XWD11, 8, 2, 8, false},
      {"200 colours at 4 bits", 61, 40, fewColours, FORMAT_XWD11, 4, 1, 4, false},
      // Version 6 holds 256 colours: the count goes on from where it
      // stopped, for a palette, then the rows are read again.
      {"many colours, version 6", 61, 40, manyColours, FORMAT_XWD10, 0, 2, 24, false},
      {"200 colours, version 6", 61, 40, fewColours, FORMAT_XWD10, 0, 1, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedSource source(c.w, c.h, c.colour);
    xwdhost::SaveOptions options;
    options.format = c.format;
    options.depth = c.depth;
    options.dither = false;
    const std::string out = path("o.xwd");
    const xwdhost::SaveResult result = xwdhost::saveXwd(*module_, out, source, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(source.reads, c.passes * int(c.h));
    EXPECT_EQ(source.rewinds, c.passes - 1);
    EXPECT_EQ(result.depth, c.savedDepth);
    EXPECT_EQ(result.reduced, !c.exact);
    const std::vector<uint8_t> back = readBack(out);
    if (c.exact) {
      EXPECT_TRUE(back == source.pixels()) << "the file holds other pixels";
    } else {
      EXPECT_EQ(back.size(), source.pixels().size());
    }
  }
}

// A source that gives indices is counted through them and saved to the
// same bytes as the same picture given as RGB, also when it is too large
// to keep and its rows are read again.
TEST_F(RowSaves, IndicesSaveTheFileThatRgbDoes) {
  struct Case {
    std::string name;
    uint32_t w, h;
    Colour colour;
    uint32_t format;
    int32_t depth;
  };
  const std::vector<Case> cases = {
      {"two colours, depth chosen", 37, 5, twoColours, FORMAT_XWD11, 0},
      {"200 colours, depth chosen", 61, 40, fewColours, FORMAT_XWD11, 0},
      {"200 colours, version 6", 61, 40, fewColours, FORMAT_XWD10, 0},
      {"200 colours at 24 bits", 61, 40, fewColours, FORMAT_XWD11, 24},
      {"too large to keep", 4100, 4100, twoColours, FORMAT_XWD11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xwdhost::SaveOptions options;
    options.format = c.format;
    options.depth = c.depth;
    CountedSource rgb(c.w, c.h, c.colour);
    IndexedSource indexed(c.w, c.h, c.colour);
    ASSERT_TRUE(xwdhost::saveXwd(*module_, path("rgb.xwd"), rgb, options).ok());
    const xwdhost::SaveResult result = xwdhost::saveXwd(*module_, path("ix.xwd"), indexed, options);
    ASSERT_TRUE(result.ok()) << result.message;
    std::ifstream a(path("rgb.xwd"), std::ios::binary), b(path("ix.xwd"), std::ios::binary);
    const std::string rgbBytes((std::istreambuf_iterator<char>(a)), {});
    const std::string indexBytes((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(rgbBytes == indexBytes) << "the files differ";
    // Counted through indices wherever the depth is chosen, and each row
    // read once but where the picture is too large to keep.
    if (c.depth == 0) {
      EXPECT_GT(indexed.indexReads, 0);
    }
    EXPECT_EQ(indexed.indexReads + indexed.reads, rgb.reads);
  }
}

// Past what is kept as indices, a picture of few colours is read twice,
// and is still saved exactly.
TEST_F(RowSaves, APictureTooLargeToKeepIsReadAgain) {
  CountedSource source(4100, 4100, twoColours);
  const xwdhost::SaveResult result =
      xwdhost::saveXwd(*module_, path("big.xwd"), source, xwdhost::SaveOptions{});
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.depth, 1);
  EXPECT_EQ(source.reads, 2 * 4100);
  EXPECT_EQ(source.rewinds, 1);
  EXPECT_TRUE(readBack(path("big.xwd")) == source.pixels());
}

}  // namespace
