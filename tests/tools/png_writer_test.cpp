// SPDX-License-Identifier: MIT
// The PNG writer: its filters against a byte-by-byte reference, the walk
// over deflate blocks against the streams of libdeflate and zlib, and
// whole pictures of every PNG type it writes, read back by libpng (and a
// sample of them by ImageMagick and pngcheck) to exactly the pixels
// given: odd widths, one row, one column, strips that end mid-picture,
// colours counted past 256 late in a picture, and XWD files of every kind
// converted through the real module. Every picture is also read back by
// the host's own reader, which reads these files strip by strip; damaged
// strips and a strip chunk that lies are errors there.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/xwd_synth.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/image_io.h"
#include "tools/hostlib/png_deflate.h"

namespace {

namespace fs = std::filesystem;
using xwdhost::FileKind;
using xwdhost::ImageFormat;
using xwdhost::PixelLayout;
using xwdhost::Rgb;
namespace png = xwdhost::png;
using Bytes = std::vector<uint8_t>;

// -------------------------------------------------------------- filters

int referencePredict(int type, int a, int b, int c) {
  // The numbers are the PNG filter types, with a the byte to the left, b the one above and c the
  // one above and to the left. The sums are made in int, so type 3 keeps the ninth bit: 255 and
  // 255 average to 255, where 8-bit arithmetic would wrap to 127.
  switch (type) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      // Paeth picks whichever neighbour lies nearest to a + b - c, and the order of the tests
      // settles ties: a before b before c. With a = 10, b = 40, c = 20, p is 30 and the distances
      // are 20, 10 and 10, so b wins and 40 is the prediction. Another order would give other
      // bytes than a PNG reader undoes.
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default:
      return 0;
  }
}

// Builds the expected output one byte at a time: the type byte first, then each byte less its
// prediction, so the result is one longer than cur. Neighbours left of the first pixel count as 0,
// and so does the whole row above when prev is null. bpp is the distance in bytes to the same
// channel of the pixel before, and a row may be shorter than that.
Bytes referenceFilter(int type, const Bytes& cur, const Bytes* prev, uint32_t bpp) {
  Bytes out{uint8_t(type)};
  for (size_t i = 0; i < cur.size(); ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev != nullptr ? (*prev)[i] : 0;
    const int c = i >= bpp && prev != nullptr ? (*prev)[i - bpp] : 0;
    // The difference is kept modulo 256, as PNG defines it: a byte 3 predicted as 5 is stored as
    // 254, and a reader gets 3 back by adding 5 and dropping the carry.
    out.push_back(uint8_t(cur[i] - referencePredict(type, a, b, c)));
  }
  return out;
}

// The cost by which the adaptive choice is judged: each filtered byte is taken as a signed
// difference and its size added up, so 254 costs 2 and 128 costs 128. The sum starts at index 1
// because the type byte at 0 is not part of the picture.
uint64_t signedSum(const Bytes& filtered) {
  uint64_t sum = 0;
  for (size_t i = 1; i < filtered.size(); ++i) {
    sum += filtered[i] < 128 ? filtered[i] : 256u - filtered[i];
  }
  return sum;
}

// Checks applyFilter against referenceFilter for each type, and works out along the way which type
// filterRow must choose for the same row. The lengths include rows shorter than one pixel (n of 1
// at bpp 8), where no byte has a left neighbour, and lengths just below, at and above 16.
TEST(PngFilters, EveryFilterMatchesTheReferenceAtEveryLengthAndPixelSize) {
  std::mt19937 random(7);
  for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{15}, size_t{16}, size_t{17},
                     size_t{31}, size_t{33}, size_t{100}, size_t{1027}}) {
      // Smooth rows and noisy rows: Paeth takes each of its three ways.
      for (int smooth = 0; smooth < 2; ++smooth) {
        Bytes cur(n), prev(n);
        for (size_t i = 0; i < n; ++i) {
          // A smooth row stays within 100 to 108 and the row above it within 98 to 105, so
          // differences are small and the filters compete closely. Noise covers the whole byte
          // range, and with it the wrap modulo 256.
          cur[i] = uint8_t(smooth ? 100 + i % 7 + random() % 3 : random());
          prev[i] = uint8_t(smooth ? 98 + i % 5 + random() % 4 : random());
        }
        // The top row is given to the filters as a null pointer, not as a row of zeros; the
        // results must still equal those of the reference, which reads zeros there.
        for (bool top : {false, true}) {
          const Bytes* p = top ? nullptr : &prev;
          Bytes out(n + 1);
          uint64_t best = UINT64_MAX;
          int bestType = 0;
          for (int type = 0; type < 5; ++type) {
            SCOPED_TRACE("bpp " + std::to_string(bpp) + " n " + std::to_string(n) + " type " +
                         std::to_string(type) + (top ? " top row" : ""));
            png::applyFilter(uint8_t(type), cur.data(), top ? nullptr : prev.data(), n, bpp,
                             out.data());
            const Bytes expected = referenceFilter(type, cur, p, bpp);
            ASSERT_EQ(out, expected);
            // With no row above, only None and Sub may be chosen: the
            // others would read a row a reader of one strip lacks.
            if ((!top || type < 2) && signedSum(expected) < best) {
              // The types are tried in rising order and only a strictly smaller sum replaces the
              // best, so on a tie the lowest type stays. filterRow must settle ties in the same
              // way, or the check of its choice below fails.
              best = signedSum(expected);
              bestType = type;
            }
          }
          // Adaptive: the filter of the smallest sum, the lowest on a tie.
          const uint8_t chosen = png::filterRow(png::FilterChoice::Adaptive, cur.data(),
                                                top ? nullptr : prev.data(), n, bpp, out.data());
          EXPECT_EQ(chosen, bestType);
          EXPECT_EQ(out, referenceFilter(bestType, cur, p, bpp));
          // With the choice None the row above is passed all the same and must have no effect: the
          // type is 0 and the bytes after it are the row itself.
          EXPECT_EQ(
              png::filterRow(png::FilterChoice::None, cur.data(), prev.data(), n, bpp, out.data()),
              0);
          EXPECT_EQ(out, referenceFilter(0, cur, p, bpp));
        }
      }
    }
  }
}

// ------------------------------------------------------- deflate blocks

Bytes sampleData(int kind, size_t n) {
  // The seed depends on the kind and length alone, so a failure named by its trace comes back with
  // the same bytes. The kinds run from all zeros through noise and repeated words to a slow ramp
  // that steps every 97 bytes, which gives a compressor very different blocks to make.
  std::mt19937 random(uint32_t(kind * 131 + n));
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:
        data[i] = 0;
        break;
      case 1:
        data[i] = uint8_t(random());
        break;
      case 2:
        // Words from a small vocabulary: long matches, far distances.
        data[i] =
            uint8_t("the quick brown fox jumps over a lazy dog "[(i * 7 + random() % 3) % 42]);
        break;
      default:
        data[i] = uint8_t(i / 97 + random() % 5);
        break;
    }
  }
  return data;
}

// Inflates a raw deflate stream; ok ends true only if the stream is whole and nothing follows it.
// The output gathered so far is returned in either case, so a caller has to look at ok as well as
// the bytes.
Bytes inflateRaw(const Bytes& stream, bool& ok) {
  z_stream z{};
  // Negative window bits tell zlib to expect no zlib header and no Adler-32 at the end; 15 is the
  // full 32 KiB window, so any distance deflate allows can be followed.
  ok = inflateInit2(&z, -15) == Z_OK;
  Bytes out;
  uint8_t buffer[1 << 16];
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  int result = Z_OK;
  while (ok && result == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (result != Z_OK && result != Z_STREAM_END) ok = false;
    // Z_OK with the input used up and room left in the buffer means that inflate waits for more
    // bytes, which will not come. A full buffer is no such sign: output may still be pending, so
    // the loop goes round again.
    if (result == Z_OK && z.avail_in == 0 && z.avail_out != 0) ok = false;  // cut short
  }
  // Bytes left over after the final block make the result false too. In expectWalks this shows
  // that the joined stream ends where its tail ends, not at a final bit left set earlier.
  ok = ok && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

// The stream with its final block made non-final and joined, through an
// empty stored block, to a final stream of tail: what the encoder does
// between strips.
Bytes joined(Bytes stream, uint64_t finalBit, uint64_t endBit, const Bytes& tail) {
  // Deflate counts bits from the least significant one of each byte, so position 19 is bit 3 of
  // byte 2. Clearing BFINAL there makes a reader go on to the next block; left set, inflate would
  // stop before the tail.
  stream[finalBit >> 3] = uint8_t(stream[finalBit >> 3] & ~(1u << (finalBit & 7)));
  if ((endBit & 7) != 0) {
    // The bits from endBit on become the header of the empty stored block, so they must be 0:
    // BFINAL 0 and block type 00. Bits below endBit belong to the last code of the stream and are
    // kept.
    stream[endBit >> 3] = uint8_t(stream[endBit >> 3] & ((1u << (endBit & 7)) - 1));
  }
  // Makes room for the three header bits and rounds up to a whole byte, where a stored block has
  // its length. With endBit 45 they are bits 45 to 47 and the stream has 6 bytes; with 46 they run
  // into a seventh, which resize fills with 0. The four bytes appended next are length 0 and its
  // complement, and the tail then starts on a byte boundary.
  stream.resize(size_t((endBit + 3 + 7) / 8));
  stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});
  stream.insert(stream.end(), tail.begin(), tail.end());
  return stream;
}

// Checks both positions that findFinalBlock gives by using them: the stream is cut and joined
// there, and must inflate to data followed by tailData. A wrong bit in either place would spoil
// the joined stream. The tail must itself be a whole raw stream of tailData, and stream must not
// be empty.
void expectWalks(const Bytes& stream, const Bytes& data, const Bytes& tail, const Bytes& tailData) {
  Bytes padded = stream;
  // The walk may read up to kWalkSlack bytes past the stream, so the buffer has them, but it is
  // told the true size. They are filled with 0xA5 and not 0, so that a walk which takes them for
  // data is likely to be noticed.
  padded.resize(stream.size() + png::kWalkSlack, 0xA5);
  uint64_t finalBit = 0, endBit = 0;
  ASSERT_TRUE(png::findFinalBlock(padded.data(), stream.size(), finalBit, endBit));
  EXPECT_LE(endBit, uint64_t{stream.size()} * 8);
  EXPECT_GT(endBit, uint64_t{stream.size()} * 8 - 8) << "the stream ends in its last byte";
  EXPECT_EQ((stream[finalBit >> 3] >> (finalBit & 7)) & 1, 1) << "BFINAL is set there";
  bool ok = false;
  Bytes whole = data;
  whole.insert(whole.end(), tailData.begin(), tailData.end());
  EXPECT_EQ(inflateRaw(joined(stream, finalBit, endBit, tail), ok), whole);
  EXPECT_TRUE(ok);
}

// Runs the walk over streams from level 0 to 12 and from one byte to 600000, the long ones to have
// many blocks to pass before the final one. One tail, compressed once at level 6, is joined to
// each of them.
TEST(PngDeflateBlocks, TheFinalBlockOfEveryLibdeflateLevelIsFound) {
  const Bytes tailData = sampleData(2, 5000);
  libdeflate_compressor* last = libdeflate_alloc_compressor(6);
  Bytes tail(libdeflate_deflate_compress_bound(last, tailData.size()));
  tail.resize(libdeflate_deflate_compress(last, tailData.data(), tailData.size(), tail.data(),
                                          tail.size()));
  libdeflate_free_compressor(last);
  for (int level = 0; level <= 12; ++level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    ASSERT_NE(c, nullptr);
    for (int kind = 0; kind < 4; ++kind) {
      for (size_t n : {size_t{1}, size_t{300}, size_t{70000}, size_t{600000}}) {
        SCOPED_TRACE("level " + std::to_string(level) + " kind " + std::to_string(kind) + " n " +
                     std::to_string(n));
        const Bytes data = sampleData(kind, n);
        Bytes stream(libdeflate_deflate_compress_bound(c, n));
        // The compressor returns the number of bytes it made, or 0 if they did not fit. The buffer
        // has the size of the bound, so 0 is not expected, and the assertion after this stops
        // before an empty stream reaches expectWalks.
        stream.resize(libdeflate_deflate_compress(c, data.data(), n, stream.data(), stream.size()));
        ASSERT_FALSE(stream.empty());
        expectWalks(stream, data, tail, tailData);
      }
    }
    libdeflate_free_compressor(c);
  }
}

// zlib's streams have fixed-code blocks, stored blocks and codes that
// libdeflate does not make.
TEST(PngDeflateBlocks, TheFinalBlockOfZlibStreamsIsFound) {
  const Bytes tailData = {1, 2, 3};
  const Bytes tail = {0x63, 0x64, 0x62, 0x06, 0x00};  // the three bytes, fixed codes
  bool ok = false;
  // The tail written by hand is tried alone first, so that a later failure points to the walk or
  // the join and not to these bytes.
  ASSERT_EQ(inflateRaw(tail, ok), tailData);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
    for (int level : {0, 1, 6, 9}) {
      for (int kind = 0; kind < 4; ++kind) {
        for (size_t n : {size_t{1}, size_t{5000}, size_t{200000}}) {
          SCOPED_TRACE("strategy " + std::to_string(strategy) + " level " + std::to_string(level) +
                       " kind " + std::to_string(kind) + " n " + std::to_string(n));
          const Bytes data = sampleData(kind, n);
          z_stream z{};
          // Again -15 for a raw stream, as findFinalBlock expects no zlib header. Level 0 gives
          // stored blocks, Z_FIXED keeps out dynamic codes, Z_HUFFMAN_ONLY makes no matches and
          // Z_RLE only matches at distance one.
          ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
          Bytes stream(deflateBound(&z, uLong(n)) + 16);
          z.next_in = const_cast<uint8_t*>(data.data());
          z.avail_in = uInt(n);
          z.next_out = stream.data();
          z.avail_out = uInt(stream.size());
          // The whole input is compressed by a single call, which can only return Z_STREAM_END if
          // the output buffer was large enough; deflateBound gives that size. What is left in
          // avail_out is then cut off the end.
          ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
          stream.resize(stream.size() - z.avail_out);
          deflateEnd(&z);
          expectWalks(stream, data, tail, tailData);
        }
      }
    }
  }
}

TEST(PngDeflateBlocks, DamagedStreamsAreRefusedWithoutReadingPastTheSlack) {
  const Bytes data = sampleData(3, 100000);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes stream(libdeflate_deflate_compress_bound(c, data.size()));
  stream.resize(
      libdeflate_deflate_compress(c, data.data(), data.size(), stream.data(), stream.size()));
  libdeflate_free_compressor(c);
  uint64_t finalBit = 0, endBit = 0;
  // Cut short anywhere, the walk runs out of stream.
  for (size_t cut :
       {size_t{0}, size_t{1}, size_t{2}, size_t{40}, stream.size() / 2, stream.size() - 1}) {
    Bytes part(stream.begin(), stream.begin() + ptrdiff_t(cut));
    // The slack after the cut is zero here, and the walk gets the cut length as its size. It has
    // to notice that it has passed that length even though the buffer still has bytes to read; a
    // cut of 0 is an empty stream and is refused as well.
    part.resize(cut + png::kWalkSlack, 0);
    EXPECT_FALSE(png::findFinalBlock(part.data(), cut, finalBit, endBit)) << cut;
  }
  // Noise is almost never a whole stream; whatever it is, the walk ends
  // (under AddressSanitizer, within the buffer).
  std::mt19937 random(3);
  // The engine has a constant seed, so the same 2000 buffers of 1 to 300 bytes come on each run.
  // The result itself is not fixed; only if a buffer is accepted must the end lie within its size
  // and not in the slack.
  for (int round = 0; round < 2000; ++round) {
    Bytes noise(1 + random() % 300);
    for (uint8_t& b : noise) b = uint8_t(random());
    const size_t size = noise.size();
    noise.resize(size + png::kWalkSlack, 0xFF);
    if (png::findFinalBlock(noise.data(), size, finalBit, endBit)) {
      EXPECT_LE(endBit, uint64_t{size} * 8);
    }
  }
  // A block of the reserved type 3.
  Bytes reserved = {0x07, 0, 0, 0};
  // The low three bits of 0x07 are the block header: BFINAL 1, then type 3. The size passed below
  // is 4, without the slack added here.
  reserved.resize(4 + png::kWalkSlack, 0);
  EXPECT_FALSE(png::findFinalBlock(reserved.data(), 4, finalBit, endBit));
}

// --------------------------------------------------------------- pictures

struct Decoded {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  // The type as the file stores it, before libpng converts the pixels; -1 is no PNG colour type,
  // so a picture that was not read cannot match an expected one.
  int bitDepth = 0, colourType = -1;
  Bytes rgb;
};

// Through libpng, every row to 8-bit RGB.
Decoded readWithLibpng(const std::string& path) {
  // Uses libpng's simplified reader, which turns palettes and greys of every depth into three
  // bytes a pixel. Pictures stored as different types can so be compared with the same expected
  // bytes, but the stored type is lost and has to be read from the file apart.
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    d.error = image.message;
    return d;
  }
  image.format = PNG_FORMAT_RGB;
  d.width = image.width;
  d.height = image.height;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
    d.error = image.message;
    return d;
  }
  // The type as stored, from IHDR.
  std::ifstream in(path, std::ios::binary);
  // IHDR comes first in a PNG: 8 bytes of signature, 4 of length, 4 of type, then width and height
  // of 4 bytes each. That puts the bit depth at offset 24 and the colour type at 25.
  char head[26] = {};
  in.read(head, sizeof head);
  d.bitDepth = uint8_t(head[24]);
  d.colourType = uint8_t(head[25]);
  // warning_or_error is also set by a mere warning, so a file that libpng reads but complains
  // about counts as a failure.
  d.ok = !image.warning_or_error;
  if (!d.ok) d.error = image.message;
  return d;
}

// Runs a shell command and returns what it printed, standard error included. A status other than 0
// adds a line of its own, so an empty string means that the command succeeded and had nothing to
// say; callers compare with "" and need no separate status.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) out += "\n(exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return out;
}

// Gives each test a directory of its own, removed with all its files afterwards, so tests may use
// the same short file names. mkdtemp writes the unique name over the X's in place, which is why
// the name is a local array and not a string literal.
class PngPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/xwdhost-png-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes rows (in format's layout) as a PNG; the error, or "".
  std::string write(const std::string& file, const ImageFormat& format,
                    const std::vector<Bytes>& rows) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return "cannot open " + file;
    std::string error;
    {
      // The writer gets the open file but does not close it, so it lives in a block of its own and
      // is gone before fclose. The calls go in a set order: begin once, each row from the top,
      // then finish. The first failure ends the sequence, so its message is the one returned.
      std::unique_ptr<xwdhost::ImageWriter> writer = xwdhost::makeImageWriter(FileKind::Png, out);
      bool ok = writer->begin(format, error);
      for (size_t y = 0; ok && y < rows.size(); ++y) ok = writer->writeRow(rows[y].data(), error);
      // The result of finish is not looked at here; a failure in it is seen by the caller as the
      // text it leaves in error.
      if (ok) writer->finish(error);
    }
    std::fclose(out);
    return error;
  }

  fs::path dir_;
};

struct Picture {
  // The size and layout tell how rows are packed, while rgb holds three bytes a pixel whatever the
  // layout. expectPicture uses only the size and rgb, so a picture built just for comparison may
  // leave rows empty.
  ImageFormat format;
  std::vector<Bytes> rows;  // as given to the writer
  Bytes rgb;                // what they show
};

Picture rgbPicture(uint32_t w, uint32_t h, const std::function<Rgb(uint32_t, uint32_t)>& colour) {
  Picture p;
  p.format.width = w;
  p.format.height = h;
  p.format.layout = PixelLayout::Rgb;
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row;
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      row.insert(row.end(), {c.r, c.g, c.b});
    }
    // The row is copied to the expected pixels before it is moved into rows; after the move its
    // contents can no longer be relied on.
    p.rgb.insert(p.rgb.end(), row.begin(), row.end());
    p.rows.push_back(std::move(row));
  }
  return p;
}

Picture indexedPicture(uint32_t w, uint32_t h, uint32_t bits, const std::vector<Rgb>& palette,
                       const std::function<uint32_t(uint32_t, uint32_t)>& index) {
  Picture p;
  p.format.width = w;
  p.format.height = h;
  p.format.layout = PixelLayout::Indexed;
  p.format.indexBits = bits;
  p.format.palette = palette;
  for (uint32_t y = 0; y < h; ++y) {
    // Bits past the last pixel are set: a reader must not show them.
    Bytes row((size_t{w} * bits + 7) / 8, 0xFF);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = index(x, y);
      // Only the bits of this pixel are replaced, so the set bits after the last one stay. At
      // width 37 and 1 bit the row has 5 bytes, and the last 3 bits of the fifth remain 1. Rows
      // here end at a whole byte, without padding to four.
      xwdhost::setPackedPixel(row.data(), x, bits, i);
      // An index past the palette is expected to show as Rgb{}, which lets a case give a short
      // palette on purpose and still know its pixels.
      const Rgb c = i < palette.size() ? palette[i] : Rgb{};
      p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
    }
    p.rows.push_back(std::move(row));
  }
  return p;
}

Picture greyPicture(uint32_t w, uint32_t h) {
  Picture p;
  p.format.width = w;
  p.format.height = h;
  p.format.layout = PixelLayout::Grey;
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row(w);
    for (uint32_t x = 0; x < w; ++x) {
      // The value wraps at 256, so large pictures repeat greys but do use many of them. The same
      // byte is expected three times over, as a reader shows grey in RGB.
      row[x] = uint8_t(x * 3 + y * 5 + (x * y) % 7);
      p.rgb.insert(p.rgb.end(), {row[x], row[x], row[x]});
    }
    p.rows.push_back(std::move(row));
  }
  return p;
}

// The sizes every type is written at: single pixels, one row, one column,
// odd widths, and pictures of several strips whose last one is cut short.
const std::vector<std::pair<uint32_t, uint32_t>> kSizes = {
    {1, 1}, {1, 37}, {37, 1}, {3, 5}, {7, 3}, {13, 9}, {33, 17}, {5000, 131}, {2, 70001}};

// What pixels given as RGB are stored as: grey at the depth of the
// smallest ramp their greys lie on, else a palette of as few bits as their
// colours need, else (past 256 colours) RGB.
std::pair<int, int> naturalType(const Bytes& rgb) {
  // Works out the type from the pixels alone, apart from the writer, and returns it as PNG colour
  // type and bit depth: 0 is grey, 2 is RGB and 3 is a palette.
  std::set<uint32_t> seen;
  bool grey = true;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    seen.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    grey = grey && rgb[i] == rgb[i + 1] && rgb[i + 1] == rgb[i + 2];
  }
  const size_t n = seen.size();
  // This can come before the question of grey, since there are only 256 greys: a picture with more
  // colours cannot be all grey.
  if (n > 256) return {2, 8};
  if (grey) {
    for (int depth : {1, 2, 4}) {
      // The distance between neighbouring greys at each depth: 255 for 1 bit, 85 for 2 and 17 for
      // 4. A grey fits a depth if it is a multiple of the step. The greys 0, 85 and 170 fail at
      // 255 and pass at 85, so the depth is 2; a grey of 3 passes none and needs 8 bits.
      const uint32_t step = 255u / ((1u << depth) - 1);
      bool on = true;
      for (uint32_t c : seen) on = on && (c & 0xFF) % step == 0;
      if (on) return {0, depth};
    }
    return {0, 8};
  }
  return {3, n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8};
}

// Through the host's reader, every row to 8-bit RGB; the error, or "".
std::string readWithHost(const std::string& path, Bytes& rgb) {
  // The rows are read in order into one block, each at its own offset, and the first one that
  // fails ends the reading with its message. Rows after it stay 0 in rgb, so the pixels count only
  // when the result is "".
  std::string error;
  std::unique_ptr<xwdhost::RowSource> source = xwdhost::openImageSource(FileKind::Png, path, error);
  if (source == nullptr) return error;
  const size_t rowBytes = size_t{source->width()} * 3;
  rgb.assign(rowBytes * source->height(), 0);
  for (uint32_t y = 0; y < source->height(); ++y) {
    if (!source->readRow(rgb.data() + y * rowBytes, error)) return error;
  }
  return "";
}

void expectPicture(const std::string& file, const Picture& p, int colourType, int bitDepth) {
  // Reads the file through two independent readers. The host's own comes first and only its pixels
  // are compared; libpng then gives the size and stored type as well. An assertion that fails here
  // leaves this function only, not the test that called it.
  Bytes ours;
  ASSERT_EQ(readWithHost(file, ours), "");
  EXPECT_TRUE(ours == p.rgb) << "the host's reader reads other pixels";
  const Decoded d = readWithLibpng(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, p.format.width);
  EXPECT_EQ(d.height, p.format.height);
  EXPECT_EQ(d.colourType, colourType);
  EXPECT_EQ(d.bitDepth, bitDepth);
  ASSERT_EQ(d.rgb.size(), p.rgb.size());
  if (d.rgb != p.rgb) {
    // The loop needs no bound: the sizes were found equal and the contents different, so some byte
    // before the end differs. Three bytes make a pixel, so at width 7 byte 65 is in pixel 21,
    // which is x 0, y 3.
    size_t i = 0;
    while (d.rgb[i] == p.rgb[i]) ++i;
    const size_t pixel = i / 3;
    FAIL() << "first difference at x " << pixel % p.format.width << ", y "
           << pixel / p.format.width;
  }
}

// A PNG that libpng writes from rows of samples as the file stores them.
struct NativePng {
  int type, depth;
  bool transparency;  // a tRNS chunk: per palette entry, or one key colour
};

std::string writeNative(const std::string& file, const NativePng& kind, uint32_t width,
                        uint32_t height, bool interlaced, std::mt19937& random) {
  const int channels = kind.type == PNG_COLOR_TYPE_RGB          ? 3
                       : kind.type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : kind.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                : 1;
  const size_t rowBytes = (size_t{width} * channels * kind.depth + 7) / 8;
  std::vector<Bytes> rows(height, Bytes(rowBytes));
  const bool indexed = kind.type == PNG_COLOR_TYPE_PALETTE;
  const int entries = indexed ? std::min(8, 1 << kind.depth) : 0;
  const uint32_t top = indexed ? uint32_t(entries - 1) : (1u << kind.depth) - 1;
  for (Bytes& row : rows) {
    for (uint32_t i = 0; i < width * uint32_t(channels); ++i) {
      // Samples of every value; indices within the 8 palette entries.
      const uint32_t v = uint32_t(random() % (top + 1));
      const size_t bit = size_t{i} * kind.depth;
      if (kind.depth == 16) {
        row[2 * i] = uint8_t(v >> 8);
        row[2 * i + 1] = uint8_t(v);
      } else {
        row[bit / 8] |= uint8_t(v << (8 - kind.depth - bit % 8));
      }
    }
  }
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return "cannot open " + file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return "libpng could not write it";
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, kind.depth, kind.type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[8] = {{0, 0, 0},    {255, 0, 0},    {0, 255, 0},     {0, 0, 255},
                          {10, 20, 30}, {200, 100, 50}, {255, 255, 255}, {128, 128, 128}};
  if (indexed) png_set_PLTE(png, info, palette, entries);
  if (kind.transparency) {
    png_byte alpha[8] = {0, 255, 128, 7, 255, 200, 1, 255};
    png_color_16 key{};
    key.gray = uint16_t(1 % (top + 1));
    key.red = key.green = key.blue = uint16_t(top / 2);
    png_set_tRNS(png, info, alpha, entries, &key);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());  // every pass of an interlaced one
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 ? "" : "cannot close " + file;
}

// An interlaced picture is held at its own depth and made RGB a row at a
// time: every type, depth and transparency reads as the same picture does
// without interlacing, which libpng expands itself.
TEST_F(PngPictures, InterlacedReadsAsTheSamePictureNotInterlaced) {
  const NativePng kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 1, false},        {PNG_COLOR_TYPE_GRAY, 2, true},
      {PNG_COLOR_TYPE_GRAY, 4, false},        {PNG_COLOR_TYPE_GRAY, 8, true},
      {PNG_COLOR_TYPE_GRAY, 16, true},        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, {PNG_COLOR_TYPE_RGB, 8, true},
      {PNG_COLOR_TYPE_RGB, 16, false},        {PNG_COLOR_TYPE_RGB, 16, true},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},   {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
      {PNG_COLOR_TYPE_PALETTE, 1, false},     {PNG_COLOR_TYPE_PALETTE, 4, true},
      {PNG_COLOR_TYPE_PALETTE, 8, true},
  };
  for (const NativePng& kind : kinds) {
    SCOPED_TRACE("type " + std::to_string(kind.type) + " depth " + std::to_string(kind.depth) +
                 (kind.transparency ? " tRNS" : ""));
    std::vector<Bytes> pictures;
    for (bool interlaced : {false, true}) {
      std::mt19937 random(7);  // the same samples both times
      const std::string file = path(interlaced ? "adam7.png" : "plain.png");
      ASSERT_EQ(writeNative(file, kind, 13, 11, interlaced, random), "");
      Bytes rgb;
      ASSERT_EQ(readWithHost(file, rgb), "");
      pictures.push_back(rgb);
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
  }
}

// The chunks of a PNG file after its signature: type and data.
std::vector<std::pair<std::string, Bytes>> typedChunks(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                            uint32_t(file[at + 2]) << 8 | file[at + 3];
    chunks.emplace_back(std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8),
                        Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + length)));
    at += 12 + length;
  }
  return chunks;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out{uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
            uint8_t(data.size())};
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

// Files that carry the strip chunk though another program wrote their
// IDATs (one stream, rows filtered against the row above, split anyhow):
// the strip path finds the promise broken and libpng reads them instead,
// to the same pixels libpng gives, through rows and through indices.
TEST_F(PngPictures, StripChunkThatDoesNotHoldReadsAsLibpngReadsIt) {
  for (int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY}) {
    std::mt19937 random(11);
    const NativePng kind{type, 8, false};
    ASSERT_EQ(writeNative(path("plain.png"), kind, 41, 57, false, random), "");
    const Decoded expected = readWithLibpng(path("plain.png"));
    ASSERT_TRUE(expected.ok) << expected.error;
    const Bytes plain = readFile(path("plain.png"));
    Bytes idat;
    for (const auto& [name, data] : typedChunks(plain)) {
      if (name == "IDAT") idat.insert(idat.end(), data.begin(), data.end());
    }
    const struct {
      const char* name;
      uint32_t rowsPerStrip;
      size_t piece;  // IDAT bytes a chunk, 0: one chunk
      bool emptyFirst;
    } variants[] = {{"one_stream", 4, 0, false},
                    {"split_anyhow", 1, 97, false},
                    {"empty_idat_first", 7, 0, true},
                    {"one_strip_said", 57, 300, false}};
    for (const auto& v : variants) {
      SCOPED_TRACE(std::to_string(type) + " " + v.name);
      Bytes file(plain.begin(), plain.begin() + 8);
      for (const auto& [name, data] : typedChunks(plain)) {
        if (name == "IDAT") continue;
        if (name == "IEND") {
          append(file, chunk("stRP", {xwdhost::png::kStripVersion, uint8_t(v.rowsPerStrip >> 24),
                                      uint8_t(v.rowsPerStrip >> 16), uint8_t(v.rowsPerStrip >> 8),
                                      uint8_t(v.rowsPerStrip)}));
          if (v.emptyFirst) append(file, chunk("IDAT", {}));
          const size_t piece = v.piece == 0 ? idat.size() : v.piece;
          for (size_t at = 0; at < idat.size(); at += piece) {
            append(file,
                   chunk("IDAT", Bytes(idat.begin() + long(at),
                                       idat.begin() + long(std::min(idat.size(), at + piece)))));
          }
        }
        append(file, chunk(name, data));
      }
      writeFile(path("variant.png"), file);
      ASSERT_TRUE(readWithLibpng(path("variant.png")).ok);
      Bytes ours;
      ASSERT_EQ(readWithHost(path("variant.png"), ours), "");
      EXPECT_TRUE(ours == expected.rgb);
      // Through indices, where the strips would have given them.
      std::string error;
      auto source = xwdhost::openImageSource(FileKind::Png, path("variant.png"), error);
      ASSERT_NE(source, nullptr) << error;
      if (const std::vector<Rgb>* colours = source->indexedColours()) {
        Bytes indices(41), shown;
        for (uint32_t y = 0; y < 57; ++y) {
          ASSERT_TRUE(source->readIndices(indices.data(), error)) << error;
          for (uint8_t i : indices)
            shown.insert(shown.end(), {(*colours)[i].r, (*colours)[i].g, (*colours)[i].b});
        }
        EXPECT_TRUE(shown == expected.rgb);
      }
    }
  }
}

TEST_F(PngPictures, EveryTypeReadsBackAsThePixelsGiven) {
  struct Case {
    std::string name;
    std::function<Picture(uint32_t, uint32_t)> make;
    int colourType, bitDepth;  // as stored
  };
  const std::vector<Rgb> colours16 = [] {
    std::vector<Rgb> c;
    // The list has 256 entries, of which the cases take the first 16 or 200. The blue value 255 -
    // i differs for each, so no two entries are the same colour.
    for (uint32_t i = 0; i < 256; ++i)
      c.push_back(Rgb{uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i)});
    return c;
  }();
  const std::vector<Case> cases = {
      {"grey 8", [](uint32_t w, uint32_t h) { return greyPicture(w, h); }, 0, 8},
      {"rgb, many colours",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           // Past 256 colours from the first pixels on, or in the first
           // column.
           return Rgb{uint8_t(x * 7 + y), uint8_t(y * 13 + x / 3), uint8_t((x * y) ^ (x + 2 * y))};
         });
       },
       2, 8},
      {"rgb, colour 257 in the last row",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [w, h](uint32_t x, uint32_t y) {
           // The other pixels count through 256 colours in reading order, none of them {1, 2, 3}.
           // At 33 x 17, with 561 pixels, the last one is therefore colour 257 and the picture is
           // stored as RGB; at 13 x 9 there are only 117 colours and it remains a palette.
           if (y == h - 1 && x == w - 1) return Rgb{1, 2, 3};
           const uint32_t i = (x + y * w) % 256;
           return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3 + 1)};
         });
       },
       -1, -1},  // a palette when the picture has at most 256 colours
      {"rgb, two colours",
       [](uint32_t w, uint32_t h) {
         (void)h;
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           return (x / 3 + y) % 2 ? Rgb{200, 10, 10} : Rgb{0, 0, 90};
         });
       },
       3, 1},
      {"rgb, black and white",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           return (x + 2 * y) % 3 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
         });
       },
       0, 1},
      {"rgb, four greys of the 2-bit ramp",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           const uint8_t g = uint8_t(85 * ((x + y) % 4));
           return Rgb{g, g, g};
         });
       },
       0, 2},
      {"rgb, greys of the 4-bit ramp",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           const uint8_t g = uint8_t(17 * ((x * 3 + y) % 16));
           return Rgb{g, g, g};
         });
       },
       0, 4},
      {"rgb, greys off every small ramp",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           // The greys are 3 and 4. Two colours would fit 1 bit in a palette, but the picture is
           // grey and neither value is a multiple of 17, so 8-bit grey is expected.
           const uint8_t g = uint8_t(3 + (x + y) % 2);
           return Rgb{g, g, g};
         });
       },
       0, 8},
      {"rgb, 5 to 16 colours",
       [](uint32_t w, uint32_t h) {
         return rgbPicture(w, h, [](uint32_t x, uint32_t y) {
           const uint32_t i = (x + 5 * y) % 11;
           return Rgb{uint8_t(i * 20), uint8_t(i), 7};
         });
       },
       -1, -1},
      {"indexed 1-bit palette",
       [&](uint32_t w, uint32_t h) {
         return indexedPicture(w, h, 1, {{10, 200, 30}, {250, 0, 5}},
                               [](uint32_t x, uint32_t y) { return (x ^ y) & 1; });
       },
       3, 1},
      {"indexed 2-bit palette of three",
       [&](uint32_t w, uint32_t h) {
         return indexedPicture(w, h, 2, {{10, 200, 30}, {250, 0, 5}, {1, 2, 3}},
                               [](uint32_t x, uint32_t y) { return (x + y) % 3; });
       },
       3, 2},
      {"indexed 4-bit palette",
       [&](uint32_t w, uint32_t h) {
         return indexedPicture(w, h, 4, {colours16.begin(), colours16.begin() + 16},
                               [](uint32_t x, uint32_t y) { return (x * 5 + y) % 16; });
       },
       3, 4},
      {"indexed 8-bit palette, indices past its end",
       [&](uint32_t w, uint32_t h) {
         // The indices reach 255 while the palette ends at 199; those from 200 on are expected as
         // Rgb{}, as indexedPicture builds them.
         return indexedPicture(w, h, 8, {colours16.begin(), colours16.begin() + 200},
                               [](uint32_t x, uint32_t y) { return (x * 31 + y * 7) % 256; });
       },
       3, 8},
      {"indexed 1-bit black, white",
       [&](uint32_t w, uint32_t h) {
         return indexedPicture(w, h, 1, {{0, 0, 0}, {255, 255, 255}},
                               [](uint32_t x, uint32_t y) { return (x / 2 + y) & 1; });
       },
       0, 1},
      {"indexed 1-bit white, black",
       [&](uint32_t w, uint32_t h) {
         return indexedPicture(w, h, 1, {{255, 255, 255}, {0, 0, 0}},
                               [](uint32_t x, uint32_t y) { return (x + y / 2) & 1; });
       },
       0, 1},
      {"indexed 4-bit grey ramp, reversed",
       [&](uint32_t w, uint32_t h) {
         std::vector<Rgb> ramp;
         for (uint32_t i = 0; i < 16; ++i) {
           // Index 0 is white and index 15 black, the reverse of PNG's grey scale. To be stored as
           // 4-bit grey the indices must be changed on the way, which the comparison of pixels
           // would show if it went wrong.
           const uint8_t g = uint8_t(255 - 17 * i);
           ramp.push_back(Rgb{g, g, g});
         }
         return indexedPicture(w, h, 4, ramp, [](uint32_t x, uint32_t y) { return (x + y) % 16; });
       },
       0, 4},
      {"indexed 2-bit greys off the ramp",
       [&](uint32_t w, uint32_t h) {
         // All four entries are grey, but 90 is not a multiple of 85. Stored as 2-bit grey it
         // would come back as another shade, so the palette has to stay.
         return indexedPicture(w, h, 2, {{0, 0, 0}, {90, 90, 90}, {170, 170, 170}, {255, 255, 255}},
                               [](uint32_t x, uint32_t y) { return (x + y) % 4; });
       },
       3, 2},
      {"indexed 8-bit grey ramp",
       [&](uint32_t w, uint32_t h) {
         std::vector<Rgb> ramp;
         for (uint32_t i = 0; i < 256; ++i) ramp.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
         return indexedPicture(w, h, 8, ramp, [](uint32_t x, uint32_t y) { return (x * y) % 256; });
       },
       0, 8},
  };
  for (const Case& c : cases) {
    for (const auto& [w, h] : kSizes) {
      SCOPED_TRACE(c.name + " at " + std::to_string(w) + " x " + std::to_string(h));
      const Picture p = c.make(w, h);
      const std::string file = path("p.png");
      ASSERT_EQ(write(file, p.format, p.rows), "");
      int type = c.colourType, depth = c.bitDepth;
      // For RGB input the expected type is computed from the pixels at each size, and the type in
      // the table only has to agree with it from 1000 pixels up. A type of -1 leaves out that
      // check. Indexed and grey input must give the type in the table at every size, down to one
      // pixel.
      if (p.format.layout == PixelLayout::Rgb) {
        // Tiny pictures have fewer colours than their case is named for.
        const auto natural = naturalType(p.rgb);
        if (type >= 0 && w * h >= 1000) {
          EXPECT_EQ(natural, std::make_pair(type, depth)) << "the case's own picture";
        }
        type = natural.first;
        depth = natural.second;
      }
      expectPicture(file, p, type, depth);
    }
  }
}

// A picture too large to keep as indices is written as RGB, whatever its
// colours.
TEST_F(PngPictures, ManyPixelsOfFewColoursAreWrittenAsRgb) {
  const Picture p = rgbPicture(6000, 3500, [](uint32_t x, uint32_t y) {
    return (x / 64 + y / 64) % 2 ? Rgb{250, 240, 10} : Rgb{10, 20, 200};
  });
  ASSERT_EQ(write(path("big.png"), p.format, p.rows), "");
  // Given directly as RGB at 8 bits, because naturalType would say a 1-bit palette for these two
  // colours; it knows nothing of the limit on 21 million pixels.
  expectPicture(path("big.png"), p, 2, 8);
}

// The chunks of a PNG file: where each starts, its length and type.
struct Chunk {
  // The offset of the chunk's length field. The type follows at at + 4, the data at at + 8 and the
  // CRC at at + 8 + length; the damage done in the tests is placed by these sums.
  size_t at;
  uint32_t length;
  std::string type;
};

std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  // Starts after the 8 bytes of signature. Each chunk takes 12 bytes besides its data: length,
  // type and CRC. The length is widened to size_t before they are added, so a huge value cannot
  // wrap and send the walk back.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    chunks.push_back(
        {at, length, std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8)});
    at += size_t{length} + 12;
  }
  return chunks;
}

void fixCrc(Bytes& file, const Chunk& c) {
  // A PNG chunk's CRC covers its type and data but not its length, so it starts 4 bytes in and
  // takes 4 more than the length. It is stored with the most significant byte first, hence the
  // shifts of 24, 16, 8 and 0.
  const uint32_t crc = libdeflate_crc32(0, file.data() + c.at + 4, size_t{c.length} + 4);
  for (int i = 0; i < 4; ++i) file[c.at + 8 + c.length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the next reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(PngPictures, OurStripsAreCheckedAsTheyAreReadApart) {
  const Picture p = rgbPicture(1001, 1603, [](uint32_t x, uint32_t y) {
    return Rgb{uint8_t(x ^ y), uint8_t(x + 3 * y), uint8_t(x * y / 7)};
  });
  ASSERT_EQ(write(path("s.png"), p.format, p.rows), "");
  const Bytes good = readBytes(path("s.png"));
  const std::vector<Chunk> chunks = chunksOf(good);
  std::vector<Chunk> idat;
  const Chunk* strips = nullptr;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") idat.push_back(c);
    if (c.type == "stRP") strips = &c;
  }
  ASSERT_NE(strips, nullptr);
  ASSERT_GE(idat.size(), 3u) << "a picture of several strips";

  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    std::string error;  // in the host's message; "" reads the picture
    bool libpngReads;   // whether libpng reads the same file whole
  };
  const Chunk middle = idat[1], last = idat.back(), marker = *strips;
  const std::vector<Case> cases = {
      {"a strip chunk that is not there: libpng reads it",
       [&](Bytes& f) {
         f.erase(f.begin() + long(marker.at), f.begin() + long(marker.at + marker.length + 12));
       },
       "", true},
      // Where the strips fail, libpng reads the file again, and says what
      // is wrong with it.
      {"a byte of a middle strip, its CRC kept",
       [&](Bytes& f) { f[middle.at + 8 + middle.length / 2] ^= 0x10; }, "damaged PNG file at row",
       false},
      {"a byte of a middle strip, its CRC made again",
       [&](Bytes& f) {
         f[middle.at + 8 + middle.length / 2] ^= 0x10;
         fixCrc(f, middle);
       },
       "damaged PNG file at row", false},
      {"the Adler-32 value",
       [&](Bytes& f) {
         f[last.at + 8 + last.length - 1] ^= 0x01;
         fixCrc(f, last);
       },
       "incorrect data check", false},

      {"strips that the strip chunk says are longer than they are: libpng reads it",
       [&](Bytes& f) {
         f[marker.at + 8 + 4] = uint8_t(f[marker.at + 8 + 4] + 1);
         fixCrc(f, marker);
       },
       "", true},
      {"the file cut in a middle strip",
       [&](Bytes& f) { f.resize(middle.at + 8 + middle.length / 3); }, "ends too early", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    c.damage(file);
    writeBytes(path("d.png"), file);
    Bytes ours;
    const std::string error = readWithHost(path("d.png"), ours);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(ours == p.rgb);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    const Decoded d = readWithLibpng(path("d.png"));
    EXPECT_EQ(d.ok && d.rgb == p.rgb, c.libpngReads) << d.error;
  }
}

// Whether zlib inflates the IDAT data of file to the end of its stream.
bool zlibReadsTheImageData(const Bytes& file) {
  Bytes stream;
  for (const Chunk& c : chunksOf(file)) {
    if (c.type == "IDAT") {
      stream.insert(stream.end(), file.begin() + long(c.at + 8),
                    file.begin() + long(c.at + 8 + c.length));
    }
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  Bytes out(size_t{1} << 20);
  z.next_in = stream.data();
  z.avail_in = uInt(stream.size());
  int state = Z_OK;
  while (state == Z_OK) {
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    state = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return state == Z_STREAM_END;
}

// The bytes where libpng stops inflating (the end of the last strip's
// stream and its Adler-32), changed one bit at a time: nothing is read
// that zlib refuses, also where the strips fail and libpng reads on.
TEST_F(PngPictures, NothingIsReadThatZlibRefuses) {
  const Picture p = rgbPicture(700, 700, [](uint32_t x, uint32_t y) {
    return Rgb{uint8_t(x * 3 + y), uint8_t(x ^ y), uint8_t((x * y) >> 5)};
  });
  ASSERT_EQ(write(path("z.png"), p.format, p.rows), "");
  const Bytes good = readBytes(path("z.png"));
  Chunk last{};
  for (const Chunk& c : chunksOf(good)) {
    if (c.type == "IDAT") last = c;
  }
  ASSERT_GT(last.length, 64u);
  int refused = 0;
  for (uint32_t back = 1; back <= 40; ++back) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x10}, uint8_t{0x80}}) {
      Bytes file = good;
      file[last.at + 8 + last.length - back] ^= bit;
      fixCrc(file, last);
      writeBytes(path("m.png"), file);
      Bytes ours;
      const bool read = readWithHost(path("m.png"), ours).empty();
      const bool zlib = zlibReadsTheImageData(file);
      EXPECT_FALSE(read && !zlib) << back << " bytes from the end, bit " << int(bit);
      refused += !zlib;
    }
  }
  EXPECT_GT(refused, 0) << "the sweep must reach streams zlib refuses";
}

// Where a strip's first row is much smaller filtered against the row
// above, it is, and the reader unfilters that strip after the one before.
TEST_F(PngPictures, StripsOfASmoothPictureMayReadTheRowAbove) {
  const Picture p = rgbPicture(1500, 900, [](uint32_t x, uint32_t y) {
    // Rows are equal but for a step of one in red every 64 rows. Against the row above nearly all
    // differences are 0, while against the pixel to the left they are about 3 and 7 in two of the
    // channels, so Up is by far the cheaper filter.
    return Rgb{uint8_t(x * 3 + y / 64), uint8_t(x / 2), uint8_t(x * 7)};
  });
  ASSERT_EQ(write(path("g.png"), p.format, p.rows), "");
  expectPicture(path("g.png"), p, 2, 8);
  Bytes file = readBytes(path("g.png"));
  std::vector<Chunk> idat;
  for (const Chunk& c : chunksOf(file)) {
    if (c.type == "IDAT") idat.push_back(c);
  }
  ASSERT_GE(idat.size(), 3u);
  // The second strip, made a whole stream by an empty last block.
  Bytes data(file.begin() + long(idat[1].at + 8),
             file.begin() + long(idat[1].at + 8 + idat[1].length));
  data.insert(data.end(), {0x03, 0x00});
  // Room for exactly one filtered row: the type byte and 1500 pixels of three bytes. The strip
  // holds more rows than that, so the decompressor running out of space is the result wanted
  // below, not a failure.
  Bytes rows(size_t{1500} * 3 + 1);
  size_t made = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ASSERT_EQ(
      libdeflate_deflate_decompress(d, data.data(), data.size(), rows.data(), rows.size(), &made),
      LIBDEFLATE_INSUFFICIENT_SPACE);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(rows[0], 2) << "the strip's first row is filtered with Up";
}

TEST_F(PngPictures, EveryLevelWritesTheSamePixels) {
  const Picture p = rgbPicture(301, 977, [](uint32_t x, uint32_t y) {
    return Rgb{uint8_t(x + y), uint8_t(x * y / 16), uint8_t(y / 3 + (x & 8))};
  });
  // The level is set by a call apart from any writer and holds for the pictures written after it.
  // The old one is kept here and put back after the loop, so that later tests write at the level
  // they would have had.
  const int saved = png::compressionLevel();
  for (int level = png::kLevelMin; level <= png::kLevelMax; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    png::setCompressionLevel(level);
    ASSERT_EQ(write(path("l.png"), p.format, p.rows), "");
    expectPicture(path("l.png"), p, 2, 8);
  }
  png::setCompressionLevel(saved);
}

// ImageMagick and pngcheck, as other programs, on one picture of each
// type: several strips, an odd width.
TEST_F(PngPictures, OtherProgramsReadThemAndFindNothingWrong) {
  const std::string magick = MAGICK_CONVERT;
  // A program that is not there fails the test and does not skip it, so a pass means that both did
  // read the files.
  ASSERT_EQ(access(magick.c_str(), X_OK), 0) << "ImageMagick is not installed: " << magick;
  ASSERT_EQ(access(PNGCHECK, X_OK), 0) << "pngcheck is not installed: " << PNGCHECK;
  struct Case {
    std::string name;
    Picture picture;
  };
  const std::vector<Case> cases = {
      {"rgb", rgbPicture(1001, 603,
                         [](uint32_t x, uint32_t y) {
                           return Rgb{uint8_t(x ^ y), uint8_t(x + 3 * y), uint8_t(x * y)};
                         })},
      {"palette", rgbPicture(999, 401,
                             [](uint32_t x, uint32_t y) {
                               const uint32_t i = (x / 7 + y / 5) % 100;
                               return Rgb{uint8_t(i * 2), uint8_t(200 - i), uint8_t(i * i)};
                             })},
      {"grey 1-bit", indexedPicture(4097, 300, 1, {{0, 0, 0}, {255, 255, 255}},
                                    [](uint32_t x, uint32_t y) { return (x * 7 / (y + 1)) & 1; })},
      {"palette 4-bit",
       indexedPicture(333, 777, 4,
                      {{1, 2, 3}, {200, 100, 50}, {9, 9, 200}, {0, 255, 0}, {255, 0, 255}},
                      [](uint32_t x, uint32_t y) { return (x + y * 3) % 5; })},
      {"grey 8", greyPicture(2999, 503)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("o.png"), back = path("o.ppm");
    ASSERT_EQ(write(file, c.picture.format, c.picture.rows), "");
    // With -q pngcheck prints nothing for a good file, and run adds a line if the exit status is
    // not 0. An empty string therefore covers both.
    const std::string check = run(std::string(PNGCHECK) + " -q '" + file + "'");
    EXPECT_EQ(check, "") << check;
    const std::string converted =
        run("'" + magick + "' '" + file + "' -depth 8 'ppm:" + back + "'");
    ASSERT_EQ(converted, "") << converted;
    std::ifstream in(back, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one whitespace byte stands between the 255 and the pixels. The extraction above
    // stops before it; left in place, it would shift every pixel by one byte.
    in.get();
    Bytes rgb(size_t{w} * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(w, c.picture.format.width);
    EXPECT_EQ(h, c.picture.format.height);
    EXPECT_EQ(maxval, 255u);
    EXPECT_TRUE(rgb == c.picture.rgb) << "ImageMagick reads other pixels";
  }
}

TEST_F(PngPictures, AFullDiskIsAnError) {
  // On Linux this device can be opened like a file, but writes to it fail for lack of space. As
  // output may be buffered, the error can appear in begin, in a row or as late as finish, so the
  // test accepts it from any of them.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const Picture p = rgbPicture(2000, 700, [](uint32_t x, uint32_t y) {
    return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
  });
  std::string error;
  {
    std::unique_ptr<xwdhost::ImageWriter> writer = xwdhost::makeImageWriter(FileKind::Png, full);
    bool ok = writer->begin(p.format, error);
    for (size_t y = 0; ok && y < p.rows.size(); ++y) ok = writer->writeRow(p.rows[y].data(), error);
    if (ok) ok = writer->finish(error);
    EXPECT_FALSE(ok);
  }
  std::fclose(full);
  EXPECT_EQ(error, "cannot write PNG: No space left on device");
}

TEST_F(PngPictures, SizesPngCannotHoldAreRefused) {
  ImageFormat format;
  // One more than the limit named in the message, with a height of 1, so that the width alone is
  // the reason for the refusal.
  format.width = 1000001;
  format.height = 1;
  std::FILE* out = std::fopen(path("w.png").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::string error;
  // The writer is a temporary, gone at the end of the statement after a refused begin. The file
  // stays open, is given to a second writer below and is closed by the test.
  EXPECT_FALSE(xwdhost::makeImageWriter(FileKind::Png, out)->begin(format, error));
  EXPECT_EQ(error,
            "cannot write PNG: 1000001 x 1 is larger than the 1000000 pixels a side this program "
            "writes");
  format.width = 0;
  EXPECT_FALSE(xwdhost::makeImageWriter(FileKind::Png, out)->begin(format, error));
  EXPECT_EQ(error, "cannot write PNG: the picture has no pixels");
  std::fclose(out);
}

// ------------------------------------------------- XWD files to PNG

class XwdToPng : public PngPictures {
 protected:
  static void SetUpTestSuite() {
    // Starts with empty entry points, which load fills in through the reference. The module is
    // loaded once for the whole suite and shared by its tests. If loading fails the pointer goes
    // back to null and the message is kept, so that SetUp can report it in each test.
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
    // The override hides the base class's SetUp, so it is called by name; without it there would
    // be no directory and path() would give bare file names.
    PngPictures::SetUp();
  }
  static xwdhost::FilterModule* module_;
  static std::string loadError_;
};
xwdhost::FilterModule* XwdToPng::module_ = nullptr;
std::string XwdToPng::loadError_;

// Every kind of XWD file converts to a PNG of its natural type holding
// exactly the picture: 1-bit as 1-bit grey, palettes as palettes, deep
// pictures as RGB (or as a palette when they have at most 256 colours).
TEST_F(XwdToPng, EveryKindConvertsToItsNaturalType) {
  for (const xwdbench::KindName& k : xwdbench::kindNames()) {
    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{
             {1, 1}, {1, 29}, {41, 1}, {17, 5}, {300, 211}, {1200, 700}}) {
      SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(w) + " x " + std::to_string(h));
      Bytes xwd, ppm;
      xwdbench::VectorSink xwdSink(xwd), ppmSink(ppm);
      // The XWD file and the PPM it should show are made from the same kind and size, so the
      // expected pixels do not come from the module under test.
      ASSERT_TRUE(xwdbench::writeXwd(k.kind, w, h, xwdSink));
      ASSERT_TRUE(xwdbench::writeExpectedPpm(k.kind, w, h, ppmSink));
      {
        // The block closes the stream, and so writes out its buffer, before convertFile opens the
        // same path.
        std::ofstream out(path("in.xwd"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(xwd.data()), std::streamsize(xwd.size()));
      }
      const xwdhost::ConvertReport report =
          xwdhost::convertFile(*module_, path("in.xwd"), path("out.png"), FileKind::Unknown, {});
      ASSERT_TRUE(report.ok) << report.message;
      Picture expected;
      expected.format.width = w;
      expected.format.height = h;
      // The length of the PPM header depends on the digits of the size, so it is found from the
      // other end: at 17 x 5 the last 255 bytes are pixels and whatever comes before them is
      // header.
      const size_t header = ppm.size() - size_t{w} * h * 3;
      expected.rgb.assign(ppm.begin() + ptrdiff_t(header), ppm.end());
      std::pair<int, int> type = naturalType(expected.rgb);
      // For this kind the type is fixed, whatever naturalType finds in the pixels. The deep kinds
      // keep the computed type, which may be a palette or grey when the picture is small.
      if (k.kind == xwdbench::Kind::Bit1) type = {0, 1};
      // A palette keeps its depth, whatever it shows.
      if (k.kind == xwdbench::Kind::Pseudo8 || k.kind == xwdbench::Kind::X10Z8) type = {3, 8};
      expectPicture(path("out.png"), expected, type.first, type.second);
    }
  }
}

}  // namespace
