// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "host/xwdfilter.h"
#include "tests/double/imgcore_double.h"
#include "tests/support/xwd_file_builder.h"

using namespace xwdtest;
namespace cd = coredouble;
using cd::Service;

namespace {

// A loadable 8-bit version-7 file of 10x3 with no colormap.
Bytes file11(XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 10, 3)) {
  Bytes bytes = bytesOf(h);
  // Sized from the header as it stands, in 64 bits: the default rows of 12 bytes and height 3 add
  // 36 bytes to the 100 of the header. A bytes_per_line of 0 adds none.
  bytes.resize(bytes.size() + static_cast<size_t>(uint64_t{h.bytes_per_line} * h.pixmap_height),
               0x11);
  return bytes;
}

Bytes file10(X10Header h = header10(XWD10_Z_FORMAT, 8, 10, 3)) {
  // Without a colormap a version 6 file loads only with a grey or indexed display type, so every
  // header passed in gets a grey one.
  h.display_type = XWD_STATIC_GRAY;
  Bytes bytes = bytesOf(h);
  bytes.resize(bytes.size() + 12 * 3, 0x22);
  return bytes;
}

Bytes withFirstWords(uint32_t headerSize, uint32_t version, Bytes bytes) {
  Bytes words;
  putBe32(words, headerSize);
  putBe32(words, version);
  std::copy(words.begin(), words.end(), bytes.begin());
  return bytes;
}

struct RowLog {
  int calls = 0;
  int stopAt = -1;  // index of the row whose callback returns 0
};

int32_t XWD_CALL recordRow(void* userData, BitmapRecord*, const uint8_t*, uint32_t,
                           uint32_t rowIndex, uint32_t, void*) {
  auto* log = static_cast<RowLog*>(userData);
  ++log->calls;
  // The stopping call has already been counted, so stopAt 0 gives one call, and -1 matches no row
  // of these images.
  return int32_t(rowIndex) == log->stopAt ? 0 : 1;
}

class Filter : public ::testing::Test {
 protected:
  void SetUp() override { cd::reset(); }
  // This runs after a failed assertion too, so error paths must give back their blocks and handles
  // just as a successful load does.
  void TearDown() override {
    EXPECT_EQ(cd::liveBlocks(), 0u);
    EXPECT_EQ(cd::openHandles(), 0u);
  }

  int32_t load(const char* name, RowLog* log) {
    LoadRequest request{};
    request.fileName = name;
    request.bitmap = &bitmap;
    request.rowCallback = recordRow;
    request.userData = log;
    return fltLoad(&request);
  }

  BitmapRecord bitmap{};
};

struct LoadCase {
  const char* name;
  Bytes bytes;
  // Run after the file is registered and just before the load; null arms nothing. It is a plain
  // function pointer, so the table's lambdas cannot capture.
  void (*fault)();
  int stopAt;
  int32_t expected;
  int rows;          // callbacks made
  bool headerTaken;  // a header buffer was allocated and so must be freed after the close
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFailures : public Filter, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFailures, ResultAndRelease) {
  const LoadCase& c = GetParam();
  cd::addFile("f.xwd", c.bytes);
  if (c.fault) c.fault();
  RowLog log;
  log.stopAt = c.stopAt;
  EXPECT_EQ(load("f.xwd", &log), c.expected);
  EXPECT_EQ(log.calls, c.rows);
  ASSERT_GE(cd::countOf(Service::Open), 1);
  // A refused open leaves no handle to close; any other outcome, good or bad, must close exactly
  // once.
  if (cd::callsOf(Service::Open)[0].file != CORE_FILE_INVALID) {
    EXPECT_EQ(cd::countOf(Service::Close), 1);
  }
  // Without a header buffer there may be no free to compare with, so the order is checked only
  // where one was obtained.
  if (c.headerTaken) {
    EXPECT_TRUE(cd::closedBeforeLastFree());
  }
  // The load opens read-only.
  EXPECT_EQ(cd::calls()[0].access, 0u);
  EXPECT_EQ(cd::calls()[0].permission, 0x100u);
}

// A version-6 file whose header_size of 100 leaves a 60-byte window name.
Bytes file10WithName() {
  X10Header h = header10(XWD10_Z_FORMAT, 8, 10, 3);
  h.header_size = 100;
  Bytes bytes = file10(h);
  // The name fills offsets 40 to 99 and the pixels now start at 100, so the case shows that a
  // header_size of 100 alone does not make a file version 7.
  bytes.insert(bytes.begin() + 40, 60, 'n');
  return bytes;
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

XWDFileHeader zeroWidth() {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 10, 3);
  // Cleared after the header is built, so bytes_per_line stays valid and only the width is wrong.
  h.pixmap_width = 0;
  return h;
}

// The first allocation of a load is the header buffer and the second the scratch block of the byte
// swap, hence failAlloc(1) and failAlloc(2). Short files fail at two stages: 7 bytes cannot fill
// the two leading words, so no buffer is taken, while 99 bytes get a buffer and then fall one
// short of the header.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(
        LoadCase{"openFails", file11(), [] { cd::failOpen(); }, -1, ERROR_FILE_OPEN, 0, false},
        LoadCase{"sevenBytes", cut(file11(), 7), nullptr, -1, ERROR_FILE_READ, 0, false},
        LoadCase{"notXwd", withFirstWords(100, 8, file11()), nullptr, -1, ERROR_FILE_FORMAT, 0,
                 false},
        LoadCase{"headerBufferRefused", file11(), [] { cd::failAlloc(1); }, -1, ERROR_NO_MEMORY, 0,
                 false},
        LoadCase{"header99Bytes", cut(file11(), 99), nullptr, -1, ERROR_FILE_READ, 0, true},
        LoadCase{"scratchRefused", file11(), [] { cd::failAlloc(2); }, -1, ERROR_NO_MEMORY, 0,
                 true},
        LoadCase{"widthZero", file11(zeroWidth()), nullptr, -1, ERROR_FILE_FORMAT, 0, true},
        LoadCase{"callbackStopsFirstRow", file11(), nullptr, 0, 0, 1, true},
        LoadCase{"loads", file11(), nullptr, -1, SUCCESS, 3, true},
        LoadCase{"loadsVersion6", file10(), nullptr, -1, SUCCESS, 3, true},
        LoadCase{"header100Version6IsVersion6", file10WithName(), nullptr, -1, SUCCESS, 3, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Filter, NullFileNameCallsNoService) {
  RowLog log;
  EXPECT_EQ(load(nullptr, &log), ERROR_NULL_FILE_NAME);
  EXPECT_TRUE(cd::calls().empty());
}

TEST_F(Filter, HeaderBufferIsSizedByVersion) {
  cd::addFile("a.xwd", file11());
  cd::addFile("b.xwd", file10());
  RowLog log;
  ASSERT_EQ(load("a.xwd", &log), SUCCESS);
  EXPECT_EQ(cd::callsOf(Service::Alloc)[0].count, 100u);
  // The reset drops files as well as the log, so b.xwd is added again and index 0 below is the
  // second load's header buffer.
  cd::reset();
  cd::addFile("b.xwd", file10());
  ASSERT_EQ(load("b.xwd", &log), SUCCESS);
  EXPECT_EQ(cd::callsOf(Service::Alloc)[0].count, 40u);
}

// fltInfo on a handle the host opened.
struct InfoCase {
  const char* name;
  Bytes bytes;
  int32_t expected;
  uint32_t format, width, height, bitsPerPixel, imageSize;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Describe : public Filter, public ::testing::WithParamInterface<InfoCase> {};

XWDFileHeader depth(uint32_t bits) {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, bits, bits, 10, 3);
  // 40 bytes hold 10 pixels of up to 32 bits, so the row is long enough at every depth used.
  h.bytes_per_line = 40;
  return h;
}

TEST_P(Describe, FillsFileInfo) {
  const InfoCase& c = GetParam();
  cd::addFile("f.xwd", c.bytes);
  InfoRequest request{};
  request.fileHandle = coreOpenFile("f.xwd", 0, 0x100);
  FileInfo info;
  // The fill makes untouched bytes visible: a failed describe must leave them all, a good one must
  // leave reserved00 and reserved34.
  std::memset(&info, 0xCD, sizeof info);
  FileInfo before = info;
  request.info = &info;
  EXPECT_EQ(fltInfo(&request), c.expected);
  EXPECT_EQ(cd::countOf(Service::Close), 0);  // the handle stays the host's
  coreCloseFile(request.fileHandle);
  if (c.expected != SUCCESS) {
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    return;
  }
  EXPECT_EQ(info.format, c.format);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(info.imageSize, c.imageSize);
  // Five 16-bit units take bytes 0 to 9, so byte 10 is the first that must keep the fill.
  const uint16_t none[5] = {'N', 'o', 'n', 'e', 0};
  EXPECT_EQ(std::memcmp(info.compression, none, sizeof none), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(info.compression)[10], 0xCD);  // nothing past the zero
  EXPECT_EQ(info.reserved64Set, 1u);
  EXPECT_EQ(info.reserved68Set, 1u);
  EXPECT_EQ(info.reserved00, before.reserved00);
  EXPECT_EQ(info.reserved34, before.reserved34);
}

X10Header planes(int32_t n, int32_t width, int32_t height) {
  return header10(XWD10_Z_FORMAT, n, width, height);
}

XWDFileHeader hugeImage() {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 24, 24, 70000, 70000);
  // 280000 x 70000 is 19600000000; cut to 32 bits it would be 2420130816, which looks like a real
  // size.
  h.bytes_per_line = 280000;
  return h;
}

// Rows of 4096 bytes from offset 100: 1048575 of them end at 2^32 - 3996,
// one more would end past 2^32.
XWDFileHeader tallImage(uint32_t height) {
  XWDFileHeader h = header11(XWD_Z_PIXMAP, 8, 8, 4096, height);
  EXPECT_EQ(h.bytes_per_line, 4096u);
  return h;
}

template <typename Header, typename Edit>
Header edited(Header h, Edit edit) {
  edit(h);
  return h;
}

// A describe needs no more than the header: header356Version7 claims more bytes than its file of
// 136 has, and the tall images carry no pixels. Depths 16 and 24 are reported as 32 bits per
// pixel, yet imageSize stays the file's row times the height, 40 x 3 = 120.
INSTANTIATE_TEST_SUITE_P(
    Table, Describe,
    ::testing::Values(
        InfoCase{"sevenBytes", cut(file11(), 7), ERROR_FILE_READ, 0, 0, 0, 0, 0},
        InfoCase{"header99Version7", withFirstWords(99, 7, file11()), ERROR_FILE_FORMAT, 0, 0, 0, 0,
                 0},
        InfoCase{"header99Version6", withFirstWords(99, 6, file10()), SUCCESS, 132, 10, 3, 8, 36},
        InfoCase{"header356Version7", withFirstWords(356, 7, file11()), SUCCESS, 133, 10, 3, 8, 36},
        InfoCase{"header100Version6", withFirstWords(100, 6, file10()), SUCCESS, 132, 10, 3, 8, 36},
        InfoCase{"shortVersion7Header", cut(file11(), 60), ERROR_FILE_READ, 0, 0, 0, 0, 0},
        InfoCase{"depth24", file11(depth(24)), SUCCESS, 133, 10, 3, 32, 120},
        InfoCase{"depth8", file11(depth(8)), SUCCESS, 133, 10, 3, 8, 120},
        InfoCase{"depth1", file11(depth(1)), SUCCESS, 133, 10, 3, 1, 120},
        InfoCase{"depth2", file11(depth(2)), SUCCESS, 133, 10, 3, 2, 120},
        InfoCase{"depth16", file11(depth(16)), SUCCESS, 133, 10, 3, 32, 120},
        // A describe refuses what a load refuses for its header, so it
        // reports nothing that is no image.
        InfoCase{"depth0", file11(depth(0)), ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"widthZero", file11(zeroWidth()), ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"bytesPerLineZero",
                 file11(edited(header11(XWD_Z_PIXMAP, 8, 8, 10, 3),
                               [](XWDFileHeader& h) { h.bytes_per_line = 0; })),
                 ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"rowShorterThanWidth",
                 file11(edited(header11(XWD_Z_PIXMAP, 8, 8, 10, 3),
                               [](XWDFileHeader& h) { h.bytes_per_line = 9; })),
                 ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"hugeWidthInFourBytes",
                 bytesOf(edited(header11(XWD_Z_PIXMAP, 24, 24, 1, 1),
                                [](XWDFileHeader& h) {
                                  h.bits_per_pixel = 32;
                                  h.pixmap_width = 0x06000000;
                                  h.bytes_per_line = 4;
                                })),
                 ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"bitsBelowDepth",
                 file11(edited(depth(8), [](XWDFileHeader& h) { h.bits_per_pixel = 4; })),
                 ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        // The image size is the product in 64 bits: the largest that
        // reaches the host, and one past 32 bits refused, not wrapped.
        InfoCase{"imageSizeLargest", bytesOf(tallImage(1048575)), SUCCESS, 133, 4096, 1048575, 8,
                 4096u * 1048575u},
        InfoCase{"imageEndsPast4GiB", bytesOf(tallImage(1048576)), ERROR_FILE_FORMAT, 0, 0, 0, 0,
                 0},
        InfoCase{"imageSizeBeyond32Bits", bytesOf(hugeImage()), ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"planes1", file10(planes(1, 10, 3)), SUCCESS, 132, 10, 3, 1, 12},
        InfoCase{"planes8", file10(planes(8, 10, 2)), SUCCESS, 132, 10, 2, 8, 24},
        InfoCase{"planes3", file10(planes(3, 10, 2)), SUCCESS, 132, 10, 2, 3, 8},
        InfoCase{"planesMinus1", file10(planes(-1, 10, 3)), ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"planes9", file10(planes(9, 10, 3)), ERROR_FILE_FORMAT, 0, 0, 0, 0, 0},
        InfoCase{"version6HeightNegative", file10(planes(8, 10, -3)), ERROR_FILE_FORMAT, 0, 0, 0, 0,
                 0},
        InfoCase{"version6ImageSizeBeyond32Bits", file10(planes(8, 0x10000, 0x10000)),
                 ERROR_FILE_FORMAT, 0, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Filter, DescribeWithoutScratchLeavesInfoUntouched) {
  cd::addFile("f.xwd", file11());
  InfoRequest request{};
  request.fileHandle = coreOpenFile("f.xwd", 0, 0x100);
  FileInfo info{};
  request.info = &info;
  cd::failAlloc(1);
  EXPECT_EQ(fltInfo(&request), ERROR_NO_MEMORY);
  // A describe that worked would have stored 133 here.
  EXPECT_EQ(info.format, 0u);
  coreCloseFile(request.fileHandle);
}

}  // namespace
