// SPDX-License-Identifier: MIT
// The host's side of describe, load and save, driven by stand-in filters
// that call back the way the real one does, and also the ways it must not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "host/imgcore.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/result_text.h"
#include "tools/hostlib/xwd_host.h"

namespace {

using namespace xwdhost;

// ------------------------------------------------------ a stand-in loader

struct LoadScript {
  // The defaults match the picture fourBitScript fills in: ten 4-bit pixels take 5 bytes, padded
  // to a row of 8.
  uint32_t width = 10, height = 3, bits = 4;
  std::vector<RGBQuad> palette;
  // Looked up through the indices in order, so a test can skip or swap deliveries without touching
  // the rows.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint32_t> order;  // row indices in delivery order
  int32_t result = SUCCESS;     // what the load returns after the rows
  int loads = 0;                // calls of the load
  int32_t lastRowResult = 0;    // what the last RowCallback returned
};
// Global because the filter's entry points are plain functions with no argument for test data.
// SetUp resets it before each test.
LoadScript script;

// Repeats what the script claims without opening the file, so it is the host that has to notice a
// missing or too short one.
int32_t XWD_CALL scriptInfo(InfoRequest* request) {
  request->info->format = FORMAT_XWD11;
  request->info->width = script.width;
  request->info->height = script.height;
  request->info->bitsPerPixel = script.bits;
  return SUCCESS;
}

// Plays one load: the palette first, then one RowCallback for each entry of order. It stops at the
// first result other than SUCCESS and returns it, so an error raised in the host travels back
// through the filter.
int32_t XWD_CALL scriptLoad(LoadRequest* request) {
  ++script.loads;
  // The palette goes on the bitmap before any row, since LoadKeepsRowsAndThePaletteAttached
  // expects the sink to know all 16 colours at begin.
  if (!script.palette.empty()) {
    CorePalette palette =
        coreCreatePaletteFromColors(script.palette.data(), int32_t(script.palette.size()));
    coreSetBitmapPalette(request->bitmap, palette, int32_t(script.palette.size()));
  }
  for (uint32_t index : script.order) {
    int32_t r = request->rowCallback(request->userData, request->bitmap, script.rows[index].data(),
                                     ROW_FLAGS_ALWAYS, index, 1, request->callbackInfo);
    script.lastRowResult = r;
    if (r != SUCCESS) return r;
  }
  return script.result;
}

// ------------------------------------------------------- a stand-in saver

struct SaveLog {
  // The two force flags and targetOverride are set by a test before the save; the other fields are
  // filled in by logSave.
  bool forceTopDown = false;   // fetch top down whatever the orientation
  bool forceBottomUp = false;  // fetch bottom up whatever the orientation
  int32_t targetOverride = 0;
  int32_t requested = 0;
  uint32_t sourceBits = 0;
  int32_t convertResult = 0;
  // Copies of the records, because the filter's own pointers are expected to be null after the
  // release, before a test looks.
  BitmapRecord converted{};
  PaletteRecord palette{};
  std::vector<uint32_t> indices;
  std::vector<std::vector<uint8_t>> rows;
  int releases = 0;
  bool slotsEmptyAfterRelease = false;
};
SaveLog saveLog;

// Plays one save: convert, fetch the rows, release. Convert reports success with 1 or more, the
// row callback with exactly 1. A row result other than 1 ends the fetching and becomes the result
// of the save.
int32_t XWD_CALL logSave(SaveRequest* request) {
  saveLog.requested = request->bitsPerPixel;
  saveLog.sourceBits = request->bitmap->bitsPerPixel;
  // Taken before SAVE_FLAG_BY_FILTER is added, so convert and release get the flags as they came,
  // while the row callback gets them with the addition.
  uint32_t flagsCopy = request->flags;
  request->flags |= SAVE_FLAG_BY_FILTER;
  // Above 8 bits the copy is asked for at 32 bits for FORMAT_XWD11 and at 8 for other formats, so
  // a request for 24 becomes 32 or 8. Requests of 8 or less stay as they are.
  int32_t target = request->bitsPerPixel > 8 ? (request->format == FORMAT_XWD11 ? 32 : 8)
                                             : request->bitsPerPixel;
  if (saveLog.targetOverride != 0) target = saveLog.targetOverride;
  BitmapRecord* converted = nullptr;
  uint8_t* rowBuffer = nullptr;
  PaletteRecord* palette = nullptr;
  int32_t result =
      request->convertCallback(request->bitmap, &converted, target, &flagsCopy, &rowBuffer, 1,
                               request->hostArgA, request->hostArgB, &palette);
  saveLog.convertResult = result;
  if (result >= 1) {
    saveLog.converted = *converted;
    saveLog.palette = *palette;
    uint32_t height = request->bitmap->height;
    // The force flags override the bitmap's orientation, so a test can ask for rows in an order
    // the source does not support. forceBottomUp wins if both are set.
    bool bottomUp =
        saveLog.forceBottomUp ||
        (!saveLog.forceTopDown && request->bitmap->orientation == ORIENTATION_BOTTOM_UP);
    for (uint32_t n = 0; n < height; ++n) {
      // Bottom up with a height of 3 asks for rows 2, 1, 0.
      uint32_t index = bottomUp ? height - 1 - n : n;
      int32_t r =
          request->getRowCallback(request->bitmap, converted, rowBuffer, index, 1, request->flags,
                                  request->hostArgA, request->hostArgB, palette);
      if (r != 1) {
        result = r;
        break;
      }
      saveLog.indices.push_back(index);
      // Copied at once, as the same rowBuffer is passed for the next row.
      saveLog.rows.emplace_back(rowBuffer, rowBuffer + converted->bytesPerLine);
    }
  }
  // Reached after a failed convert or a failed row too. SaveRefusalsStillReleaseTheCopy counts on
  // one release in both cases.
  request->releaseCallback(request->bitmap, &converted, &flagsCopy, &rowBuffer, &palette);
  ++saveLog.releases;
  saveLog.slotsEmptyAfterRelease =
      converted == nullptr && rowBuffer == nullptr && palette == nullptr;
  // 1 or more becomes SUCCESS; 0 and negative values go back to the host unchanged.
  return result < 1 ? result : SUCCESS;
}

FilterModule stand_in() { return FilterModule(FilterEntryPoints{scriptInfo, scriptLoad, logSave}); }

// Gives each test fresh globals and a folder of its own holding f.xwd. A test that runs several
// loads or saves has to reset script or saveLog itself, because rows and counts add up.
class HostCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    script = LoadScript{};
    saveLog = SaveLog{};
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char name[] = "/tmp/xwdhost-cb-XXXXXX";
    dir_ = mkdtemp(name);
    // The host opens the file for a describe; its content is the stand-in's.
    std::ofstream(file()) << "stand-in";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file() const { return (dir_ / "f.xwd").string(); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // A 4-bit picture of 10 x 3 with a palette of 16 colours.
  void fourBitScript() {
    // Entry 3, for example, is {48, 3, 252}, with blue first. No two entries are equal, so a wrong
    // index or swapped channels would show.
    for (uint8_t i = 0; i < 16; ++i)
      script.palette.push_back(RGBQuad{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0});
    for (uint32_t y = 0; y < 3; ++y) {
      std::vector<uint8_t> row(8, 0);
      // Each row is shifted by one pixel from the row above: row 0 starts 0, 1, 2 and row 1 starts
      // 1, 2, 3, so a row in the wrong place is noticed.
      for (uint32_t x = 0; x < 10; ++x) setPackedPixel(row.data(), x, 4, (x + y) % 16);
      script.rows.push_back(row);
    }
    script.order = {0, 1, 2};
  }

  std::filesystem::path dir_;
};

// Keeps what the load hands over. begin has to come before row, which uses bytesPerLine to know
// how much to copy.
class RecordingSink : public LoadSink {
 public:
  bool begin(const LoadedFormat& format, std::string&) override {
    paletteAtBegin = format.palette.size();
    bytesPerLine = format.bytesPerLine;
    return true;
  }
  bool row(uint32_t index, const uint8_t* row, std::string& error) override {
    if (index == failAt) {
      error = "cannot write: the disk is full";
      return false;
    }
    rows.emplace_back(row, row + bytesPerLine);
    return true;
  }
  bool finish(std::string&) override {
    finished = true;
    return true;
  }
  size_t paletteAtBegin = 0;
  uint32_t bytesPerLine = 0;
  // Past the last row these tests deliver to a sink, so row fails only when a test sets a smaller
  // index.
  uint32_t failAt = 99;
  bool finished = false;
  std::vector<std::vector<uint8_t>> rows;
};

TEST_F(HostCallbacks, LoadKeepsRowsAndThePaletteAttached) {
  fourBitScript();
  HostBitmap bitmap;
  RecordingSink sink;
  // Both a sink and a bitmap are given, so the same rows must reach each of them.
  Outcome outcome = loadXwd(stand_in(), file(), &sink, &bitmap);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  EXPECT_EQ(bitmap.bits(), 4u);
  EXPECT_EQ(bitmap.bytesPerLine(), 8u);
  for (uint32_t y = 0; y < 3; ++y) {
    // Compares all 8 bytes of the row, the padding included.
    EXPECT_EQ(std::vector<uint8_t>(bitmap.imageRow(y), bitmap.imageRow(y) + 8), script.rows[y]);
  }
  std::vector<RGBQuad> colours = bitmap.paletteColours();
  ASSERT_EQ(colours.size(), 16u);
  EXPECT_EQ(colours[3].blue, 48);
  EXPECT_EQ(sink.paletteAtBegin, 16u) << "the palette is known before the first row";
  EXPECT_EQ(sink.rows, script.rows);
  EXPECT_TRUE(sink.finished);
}

TEST_F(HostCallbacks, LoadProtocolBreachesAndFailuresAreReported) {
  struct Case {
    // The cases cover rows out of order, rows missing, an error after one row, an error before the
    // first row, and depths the host refuses. message is compared as a whole, including how far
    // the load got.
    std::vector<uint32_t> order;
    int32_t result;
    uint32_t bits;
    int32_t expected;
    std::string message;
  } cases[] = {
      {{0, 2, 1}, SUCCESS, 4, HOST_ERROR, "the filter delivered row 2 where row 1 was due"},
      {{0, 1}, SUCCESS, 4, HOST_ERROR, "the filter delivered 2 of 3 rows"},
      {{0},
       ERROR_FILE_READ,
       4,
       ERROR_FILE_READ,
       "the file ends too early: it is cut short (after row 1 of 3)"},
      {{},
       ERROR_FILE_FORMAT,
       4,
       ERROR_FILE_FORMAT,
       "not an XWD file, or one this filter cannot read"},
      {{}, SUCCESS, 16, HOST_ERROR, "pixels of 16 bits are not something this program can show"},
      {{}, SUCCESS, 0, HOST_ERROR, "pixels of 0 bits are not something this program can show"},
  };
  for (const Case& c : cases) {
    // fourBitScript appends to the palette and the rows, so without this reset the second case
    // would have 32 colours and 6 rows.
    script = LoadScript{};
    fourBitScript();
    script.order = c.order;
    script.result = c.result;
    script.bits = c.bits;
    HostBitmap bitmap;
    Outcome outcome = loadXwd(stand_in(), file(), nullptr, &bitmap);
    EXPECT_EQ(outcome.result, c.expected) << c.message;
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(bitmap.width(), 0u) << "a failed load gives no bitmap";
  }
  // scriptInfo succeeds whatever the path, so this error has to come from the host's own opening
  // of the file.
  Outcome missing = loadXwd(stand_in(), path("none.xwd"), nullptr, nullptr);
  EXPECT_EQ(missing.result, ERROR_FILE_OPEN);
  EXPECT_EQ(missing.message, "cannot open the file for reading: No such file or directory");
}

TEST_F(HostCallbacks, ASinkThatFailsStopsTheLoad) {
  fourBitScript();
  RecordingSink sink;
  // Row 0 is stored and row 1 refused, hence one row in the sink and no call of finish.
  sink.failAt = 1;
  Outcome outcome = loadXwd(stand_in(), file(), &sink, nullptr);
  EXPECT_EQ(outcome.result, HOST_ERROR);
  // Marks a failure of the output rather than of the input. ExceptionsInTheHostDoNotCrossTheFilter
  // expects the opposite for an exception.
  EXPECT_TRUE(outcome.hostSide);
  EXPECT_EQ(outcome.message, "cannot write: the disk is full");
  EXPECT_EQ(sink.rows.size(), 1u);
  EXPECT_FALSE(sink.finished);
}

// A 7 x 3 bitmap of 32 bits whose every row has a colour of its own.
HostBitmap rowColouredBitmap(bool bottomUp) {
  HostBitmap bitmap;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(bitmap.create(7, 3, 32, bottomUp, true, error));
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      // y counts from the top of the picture in both storage orders; the last check of
      // SaveHonoursOrientation depends on that. Blue is 1, 11, 21 down the rows and red is 200,
      // 201, 202.
      uint8_t* p = bitmap.imageRow(y) + 4 * x;
      p[0] = uint8_t(10 * y + 1);  // blue
      p[1] = uint8_t(x);
      p[2] = uint8_t(200 + y);
      p[3] = 0;
    }
  }
  return bitmap;
}

// Saves one picture stored both ways. The callback's index counts stored rows: in a bottom-up
// bitmap index 2 is the top row, so fetching 2, 1, 0 must give the same bytes as 0, 1, 2 from a
// top-down one.
TEST_F(HostCallbacks, SaveHonoursOrientation) {
  std::vector<std::vector<uint8_t>> written[2];
  for (bool bottomUp : {false, true}) {
    saveLog = SaveLog{};
    HostBitmap bitmap = rowColouredBitmap(bottomUp);
    SaveOptions options;
    options.depth = 24;
    SaveResult result = saveXwdBitmap(stand_in(), path("o.xwd"), bitmap, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(saveLog.indices,
              bottomUp ? (std::vector<uint32_t>{2, 1, 0}) : (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(saveLog.converted.bitsPerPixel, 32u);
    // 7 pixels of 4 bytes each.
    EXPECT_EQ(saveLog.converted.bytesPerLine, 28u);
    EXPECT_EQ(saveLog.converted.orientation, bottomUp ? ORIENTATION_BOTTOM_UP : 0u);
    // The first row fetched is the picture's top row either way.
    ASSERT_EQ(saveLog.rows.size(), 3u);
    EXPECT_EQ(saveLog.rows[0][0], 1);
    EXPECT_EQ(saveLog.rows[0][2], 200);
    EXPECT_EQ(saveLog.rows[2][0], 21);
    EXPECT_EQ(saveLog.releases, 1);
    EXPECT_TRUE(saveLog.slotsEmptyAfterRelease);
    written[bottomUp] = saveLog.rows;
  }
  EXPECT_EQ(written[0], written[1]);
}

// A row source that counts how often it is read.
class VectorSource : public RowSource {
 public:
  VectorSource(uint32_t w, uint32_t h, uint32_t (*colour)(uint32_t, uint32_t))
      : w_(w), h_(h), colour_(colour) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  // Rows come strictly in sequence and only rewind goes back, so a host that reads a second pass
  // without it gets the error.
  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= h_) {
      error = "read past the last row";
      return false;
    }
    for (uint32_t x = 0; x < w_; ++x) {
      uint32_t c = colour_(x, next_);
      rgb[3 * x] = uint8_t(c >> 16);
      rgb[3 * x + 1] = uint8_t(c >> 8);
      rgb[3 * x + 2] = uint8_t(c);
    }
    ++next_;
    // Not reset by rewind, so it adds up the reads of every pass: two passes over 10 rows give 20.
    ++reads;
    return true;
  }
  bool rewind(std::string&) override {
    next_ = 0;
    return true;
  }
  int reads = 0;

 private:
  uint32_t w_, h_, next_ = 0;
  uint32_t (*colour_)(uint32_t, uint32_t);
};

// An even x + y is blue, an odd one red.
uint32_t redAndBlue(uint32_t x, uint32_t y) { return (x + y) % 2 ? 0xFF0000 : 0x0000FF; }
// The factor repeats one hex digit in all channels, so 5 gives 0x555555. That makes 16 greys,
// which a 4-bit palette holds exactly.
uint32_t sixteenGreys(uint32_t x, uint32_t y) { return ((x + 3 * y) % 16) * 0x111111; }
// In a 37 x 10 picture no channel overflows, as 36 * 7 = 252 and 9 * 25 = 225. Each pixel
// therefore has its own colour: 370 in all, more than the 256 of an 8-bit palette.
uint32_t manyColours(uint32_t x, uint32_t y) {
  return (x * 7) << 16 | (y * 25) << 8 | ((x * y) & 0xFF);
}

TEST_F(HostCallbacks, SaveOfTwoColoursGivesTheirExactPalette) {
  VectorSource source(7, 3, redAndBlue);
  SaveResult result = saveXwd(stand_in(), path("o.xwd"), source, SaveOptions{});
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(saveLog.requested, 1) << "two colours fit in one bit";
  EXPECT_EQ(saveLog.sourceBits, 32u);
  EXPECT_FALSE(result.reduced);
  EXPECT_EQ(saveLog.palette.count, 2u);
  // Darkest first: blue (luma 29) before red (luma 76).
  EXPECT_EQ(saveLog.palette.entries[0].blue, 255);
  EXPECT_EQ(saveLog.palette.entries[0].red, 0);
  EXPECT_EQ(saveLog.palette.entries[1].red, 255);
  // 7 pixels of 1 bit fill one byte, which is padded to 4.
  EXPECT_EQ(saveLog.converted.bytesPerLine, 4u);
  // Row 0 is blue, red, blue, ... : 0101010 then padding.
  EXPECT_EQ(saveLog.rows[0], (std::vector<uint8_t>{0x54, 0, 0, 0}));
  // Row 1 starts with red, so its bits are 1010101 and one bit of padding: 0xAA.
  EXPECT_EQ(saveLog.rows[1], (std::vector<uint8_t>{0xAA, 0, 0, 0}));
  EXPECT_EQ(source.reads, 3) << "one pass: the rows counted are kept for the convert";
}

TEST_F(HostCallbacks, SaveChoosesTheDepthAndReducesWhenAsked) {
  struct Case {
    // requested is the depth the host passes to the filter, target the depth at which the filter
    // then asks for the copy. Depth 0 lets the host choose: 16 greys give 4 and 370 colours give
    // 24. reduced is true where the colours do not fit the target, as with 370 at 8 bits or 16 at
    // 1 bit, but not with two colours at 8.
    uint32_t (*colour)(uint32_t, uint32_t);
    uint32_t format;
    int32_t depth;
    int32_t requested;
    int32_t target;
    bool reduced;
  } cases[] = {
      {sixteenGreys, FORMAT_XWD11, 0, 4, 4, false}, {manyColours, FORMAT_XWD11, 0, 24, 32, false},
      {manyColours, FORMAT_XWD10, 0, 24, 8, true},  {sixteenGreys, FORMAT_XWD11, 1, 1, 1, true},
      {redAndBlue, FORMAT_XWD10, 32, 32, 8, false},
  };
  for (const Case& c : cases) {
    saveLog = SaveLog{};
    VectorSource source(37, 10, c.colour);
    SaveOptions options;
    options.format = c.format;
    options.depth = c.depth;
    SaveResult result = saveXwd(stand_in(), path("o.xwd"), source, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(saveLog.requested, c.requested);
    EXPECT_EQ(result.targetDepth, c.target);
    EXPECT_EQ(result.reduced, c.reduced);
    EXPECT_EQ(saveLog.rows.size(), 10u);
  }
}

TEST_F(HostCallbacks, SaveRefusalsStillReleaseTheCopy) {
  // A row-by-row source cannot go bottom up.
  saveLog = SaveLog{};
  // Makes the first row asked for number 2 of a 3-row picture, while the source can only give row
  // 0 at that point.
  saveLog.forceBottomUp = true;
  VectorSource source(7, 3, redAndBlue);
  SaveResult result = saveXwd(stand_in(), path("o.xwd"), source, SaveOptions{});
  EXPECT_EQ(result.result, HOST_ERROR);
  EXPECT_EQ(result.message,
            "the filter asked for row 2, but this source gives its rows top to bottom");
  EXPECT_EQ(saveLog.releases, 1);
  EXPECT_TRUE(saveLog.slotsEmptyAfterRelease);

  // A copy of a depth the host does not make.
  saveLog = SaveLog{};
  // Replaces the depth logSave would have chosen. Convert fails, so no row is fetched, but the
  // release still runs.
  saveLog.targetOverride = 16;
  VectorSource again(7, 3, redAndBlue);
  result = saveXwd(stand_in(), path("o.xwd"), again, SaveOptions{});
  EXPECT_EQ(result.result, HOST_ERROR);
  EXPECT_EQ(result.message,
            "the filter asked for a copy at 16 bits per pixel, which this host cannot make");
  EXPECT_LT(saveLog.convertResult, 1);
  EXPECT_EQ(saveLog.releases, 1);
}

// The bitmap has 2 bits per pixel. The filter must be handed one of 8 bits whose palette still has
// just the 4 colours set here.
TEST_F(HostCallbacks, OddDepthBitmapsAreWidenedBeforeASave) {
  HostBitmap bitmap;
  std::string error;
  ASSERT_TRUE(bitmap.create(10, 2, 2, false, true, error));
  for (uint32_t x = 0; x < 10; ++x) setPackedPixel(bitmap.imageRow(0), x, 2, x % 4);
  ASSERT_TRUE(bitmap.setPalette({{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}}));
  SaveOptions options;
  options.depth = 8;
  SaveResult result = saveXwdBitmap(stand_in(), path("o.xwd"), bitmap, options);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(saveLog.sourceBits, 8u);
  EXPECT_EQ(saveLog.palette.count, 4u);
}

// fltInfo only repeats what the header claims; a file too small to hold a
// bit for every pixel is refused before anything is sized from the claim.
TEST_F(HostCallbacks, PicturesTheFileCannotHoldAreRefusedBeforeTheLoad) {
  // The stand-in's file has 8 bytes.
  struct Case {
    // At 1 bit per pixel a row takes at least (width + 7) / 8 bytes: width 64 gives 8 and fits, 65
    // gives 9 and does not. Likewise 8 rows of width 1 fit and 9 do not. 100000 x 100000 would
    // take 1,250,000,000 bytes.
    uint32_t width, height;
    bool loads;
  } cases[] = {{64, 1, true}, {65, 1, false}, {1, 8, true}, {1, 9, false}, {100000, 100000, false}};
  for (const Case& c : cases) {
    // The refusal must be the same whether the host keeps the picture or passes it on to a sink.
    for (bool keep : {true, false}) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                   (keep ? " kept" : " to a sink"));
      script = LoadScript{};
      script.width = c.width;
      script.height = c.height;
      script.bits = 1;
      // Rows are made only for the pictures that load; for 100000 x 100000 they would take over a
      // gigabyte in the test itself.
      for (uint32_t y = 0; y < c.height && c.loads; ++y) {
        script.rows.emplace_back(paddedRowBytes(c.width, 1), 0xA5);
        script.order.push_back(y);
      }
      HostBitmap bitmap;
      RecordingSink sink;
      Outcome outcome =
          loadXwd(stand_in(), file(), keep ? nullptr : &sink, keep ? &bitmap : nullptr);
      // 0 shows that the refusal came before scriptLoad was called, on the strength of
      // scriptInfo's answer alone.
      EXPECT_EQ(script.loads, c.loads ? 1 : 0);
      if (c.loads) {
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        continue;
      }
      EXPECT_EQ(outcome.result, ERROR_FILE_READ);
      const uint64_t least = uint64_t{c.height} * ((c.width + 7) / 8);
      EXPECT_EQ(outcome.message, "the file ends too early: it is cut short (its " +
                                     std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     " picture takes at least " + std::to_string(least) +
                                     " bytes; the file has 8 bytes)");
      EXPECT_EQ(bitmap.width(), 0u);
      EXPECT_TRUE(sink.rows.empty());
    }
  }
}

// The filter is built without exceptions: one thrown in the host during a
// callback comes back to it as HOST_ERROR, and the request says why.
class ThrowingSink : public RecordingSink {
 public:
  // A value other than 0 or 1 leaves the sink working like RecordingSink, which the progress case
  // needs, as its exception comes from elsewhere.
  explicit ThrowingSink(int where) : where_(where) {}
  bool begin(const LoadedFormat& format, std::string& error) override {
    if (where_ == 0) throw std::bad_alloc();
    return RecordingSink::begin(format, error);
  }
  bool row(uint32_t index, const uint8_t* row, std::string& error) override {
    if (where_ == 1 && index == 1) throw std::runtime_error("the sink broke");
    return RecordingSink::row(index, row, error);
  }

 private:
  int where_;
};

TEST_F(HostCallbacks, ExceptionsInTheHostDoNotCrossTheFilter) {
  struct Case {
    int where;  // 0 the sink's begin, 1 its row, 2 the progress report
    std::string message;
  } cases[] = {{0, "out of memory while loading its 10 x 3 picture"},
               {1, "the sink broke"},
               {2, "out of memory while loading its 10 x 3 picture"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    script = LoadScript{};
    fourBitScript();
    ThrowingSink sink(c.where);
    Progress progress = [&](uint32_t done, uint32_t) {
      if (c.where == 2 && done == 2) throw std::bad_alloc();
    };
    Outcome outcome;
    // The assignment sits inside the macro, so a thrown exception is reported as a test failure
    // and outcome keeps its default.
    EXPECT_NO_THROW(outcome = loadXwd(stand_in(), file(), &sink, nullptr, progress));
    EXPECT_EQ(outcome.result, HOST_ERROR);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(outcome.hostSide) << "the input asked for it; the output did not fail";
    // scriptLoad sets this only after a RowCallback has returned. HOST_ERROR therefore shows that
    // the exception was caught inside the callback, for the sink's begin as well, and did not jump
    // over the filter.
    EXPECT_EQ(script.lastRowResult, HOST_ERROR) << "the RowCallback returned to the filter";
  }
}

// A source that throws at a chosen read, or when it goes back to the top.
// Its picture has more than 256 colours: saved at 8 bits, it is read
// twice, once for a palette and once to convert.
class ThrowingSource : public VectorSource {
 public:
  ThrowingSource(int throwAtRead, bool throwAtRewind)
      : VectorSource(37, 10, manyColours),
        throwAtRead_(throwAtRead),
        throwAtRewind_(throwAtRewind) {}
  bool readRow(uint8_t* rgb, std::string& error) override {
    // reads counts the reads already finished, so 14 lets 14 rows through and fails on the fifth
    // row of the second pass. -1 never matches.
    if (reads == throwAtRead_) throw std::bad_alloc();
    return VectorSource::readRow(rgb, error);
  }
  bool rewind(std::string& error) override {
    if (throwAtRewind_) throw std::bad_alloc();
    return VectorSource::rewind(error);
  }

 private:
  int throwAtRead_;
  bool throwAtRewind_;
};

TEST_F(HostCallbacks, ExceptionsInASaveDoNotCrossTheFilter) {
  struct Case {
    // The three cases fail at different moments. The rewind fails inside convert, so convert
    // returns HOST_ERROR. Read 14 fails in a row callback, after convert has succeeded. Read 1
    // fails while the colours are counted, before the filter is called, so convertResult keeps its
    // initial 0 and nothing is released.
    int throwAtRead;  // reads 0 to 9 count the colours, 10 to 19 are fetched
    bool throwAtRewind;
    int32_t convertResult;
  } cases[] = {{-1, true, HOST_ERROR}, {14, false, SUCCESS}, {1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.throwAtRead) + (c.throwAtRewind ? " rewind" : ""));
    saveLog = SaveLog{};
    ThrowingSource source(c.throwAtRead, c.throwAtRewind);
    SaveResult result;
    SaveOptions options;
    options.depth = 8;
    EXPECT_NO_THROW(result = saveXwd(stand_in(), path("o.xwd"), source, options));
    EXPECT_EQ(result.result, HOST_ERROR);
    EXPECT_EQ(result.message, "out of memory while saving its 37 x 10 picture");
    EXPECT_TRUE(result.hostSide) << "the input is the file to name";
    EXPECT_EQ(saveLog.convertResult, c.convertResult);
    // A save that reached the filter released its copy.
    EXPECT_EQ(saveLog.releases, c.throwAtRead == 1 ? 0 : 1);
  }
}

// Rows go straight on to the output: palette pixels of every depth, and
// pixels with no palette as greys.
TEST_F(HostCallbacks, ConversionsStreamTheRows) {
  struct Case {
    uint32_t bits;
    bool palette;
    const char* output;
  } cases[] = {{4, true, "o.png"},  {3, true, "o.png"}, {8, true, "o.png"},
               {2, false, "o.png"}, {4, true, "o.pam"}, {1, false, "o.ppm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.palette ? " bits with palette to " : " bits to ") +
                 c.output);
    script = LoadScript{};
    script.bits = c.bits;
    // The number of values a pixel can take: 16 at 4 bits, 256 at 8.
    const uint32_t values = 1u << c.bits;
    if (c.palette) {
      for (uint32_t i = 0; i < values; ++i) {
        // At 8 bits i * 16 wraps from i = 16 on, but green still equals i, so all 256 entries
        // differ.
        script.palette.push_back(RGBQuad{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0});
      }
    }
    for (uint32_t y = 0; y < 3; ++y) {
      // Ten pixels of 4 bits take 5 bytes and are padded to 8.
      std::vector<uint8_t> row(paddedRowBytes(10, c.bits), 0);
      for (uint32_t x = 0; x < 10; ++x) setPackedPixel(row.data(), x, c.bits, (x + y) % values);
      script.rows.push_back(row);
    }
    script.order = {0, 1, 2};
    ConvertReport report = convertFile(stand_in(), file(), path(c.output), FileKind::Unknown, {});
    ASSERT_TRUE(report.ok) << report.message;
    std::string error;
    // Reads the output through the host's image reader instead of the filter, so its pixels can be
    // compared with the script.
    auto back = openImageSource(kindFromName(c.output), path(c.output), error);
    ASSERT_TRUE(back) << error;
    std::vector<uint8_t> rgb(30);
    for (uint32_t y = 0; y < 3; ++y) {
      ASSERT_TRUE(back->readRow(rgb.data(), error));
      for (uint32_t x = 0; x < 10; ++x) {
        uint32_t v = (x + y) % values;
        // The expected colour is worked out from the pixel value alone: pixel (3, 1) has value 4,
        // or 0 when there are only 4 or 2 values.
        RGBQuad q = c.palette ? script.palette[v]
                              : RGBQuad{greyRampValue(v, c.bits), greyRampValue(v, c.bits),
                                        greyRampValue(v, c.bits), 0};
        EXPECT_EQ(rgb[3 * x], q.red) << x << "," << y;
        EXPECT_EQ(rgb[3 * x + 1], q.green);
        EXPECT_EQ(rgb[3 * x + 2], q.blue);
      }
    }
  }
  // A failing load leaves neither the output nor a temporary file.
  std::filesystem::remove(path("o.png"));
  // All outputs of the loop have to go, or the count of directory entries at the end would include
  // them.
  std::filesystem::remove(path("o.pam"));
  std::filesystem::remove(path("o.ppm"));
  // script still holds the last case, so all three rows are delivered before the load fails. The
  // failure comes as late as it can.
  script.result = ERROR_FILE_READ;
  ConvertReport report = convertFile(stand_in(), file(), path("p.png"), FileKind::Unknown, {});
  EXPECT_FALSE(report.ok);
  // A failed load is reported against the input, not the output.
  EXPECT_EQ(report.file, file());
  // The one entry left is the fixture's own f.xwd.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
