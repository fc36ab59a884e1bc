// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/xwd_file_builder.h"
#include "tools/hostlib/image_io.h"

namespace {

using namespace xwdhost;

// Owns a fresh directory for one test. Declared first in a test, it is destroyed last, after the
// sources that read from it.
struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/xwdhost-io-XXXXXX";
    path = mkdtemp(name);
  }
  // Runs also when a failed ASSERT returns early from the test, so the files go in that case too.
  ~Folder() { std::filesystem::remove_all(path); }
  std::string operator/(const char* n) const { return (path / n).string(); }
};

// Replaces whatever the file held. The stream is a temporary, so the bytes are flushed and the
// file closed before put returns and a reader opens it.
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads height() rows from wherever the source stands, packed at three bytes a pixel with no
// padding. A second call on the same source needs a rewind first. A row that fails is reported and
// the loop goes on, leaving the buffer at full size.
std::vector<uint8_t> readAll(RowSource& source) {
  // Widening the width first keeps the product out of 32-bit arithmetic.
  std::vector<uint8_t> all(size_t{source.width()} * source.height() * 3);
  std::string error;
  for (uint32_t y = 0; y < source.height(); ++y) {
    EXPECT_TRUE(source.readRow(all.data() + size_t{y} * source.width() * 3, error)) << error;
  }
  return all;
}

// Rows of a layout, with the RGB they stand for.
struct Rows {
  ImageFormat format;
  // One buffer per row, top to bottom, packed as format says; this is what writeRow is given.
  std::vector<std::vector<uint8_t>> rows;
  // The same rows end to end, width * 3 bytes each, which is the shape readAll returns.
  std::vector<uint8_t> rgb;
};

// The expected RGB comes from the library's own rowToRgb, so a round trip proves that files agree
// with that conversion, not that the conversion is right. Tests with colours written out by hand
// cover the latter.
Rows makeRows(PixelLayout layout, uint32_t bits, uint32_t width, uint32_t height) {
  Rows r;
  r.format.width = width;
  r.format.height = height;
  r.format.layout = layout;
  r.format.indexBits = bits;
  if (layout == PixelLayout::Indexed) {
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      // The casts wrap at 256, which scatters the colours: entry 7 is 7 * 37 = 259, stored as 3,
      // then 248 and 82.
      r.format.palette.push_back(Rgb{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 5)});
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    if (layout == PixelLayout::Indexed) {
      // Rounds up to whole bytes: 10 pixels of 2 bits are 20 bits, so 3 bytes. Starting from zero
      // leaves the unused bits at the end of the row clear.
      row.assign((width * bits + 7) / 8, 0);
      // Each row starts three entries further on, so neighbouring rows differ even at 1 bit, where
      // 3 % 2 is 1. The remainder keeps the index inside the palette.
      for (uint32_t x = 0; x < width; ++x)
        setPackedPixel(row.data(), x, bits, (x + y * 3) % (1u << bits));
    } else {
      uint32_t channels = layout == PixelLayout::Rgb ? 3 : 1;
      for (uint32_t i = 0; i < width * channels; ++i) row.push_back(uint8_t(i * 29 + y * 71));
    }
    std::vector<uint8_t> rgb(width * 3);
    rowToRgb(r.format, row.data(), rgb.data());
    r.rgb.insert(r.rgb.end(), rgb.begin(), rgb.end());
    r.rows.push_back(row);
  }
  return r;
}

// Takes a picture through the writer's whole sequence: begin, one writeRow per row, finish. After
// the first failure the && skips the remaining calls and the result is false; the message itself
// is dropped.
bool writeFile(FileKind kind, const std::string& path, const Rows& rows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::unique_ptr<ImageWriter> writer = makeImageWriter(kind, file);
  std::string error;
  bool ok = writer->begin(rows.format, error);
  for (const auto& row : rows.rows) ok = ok && writer->writeRow(row.data(), error);
  ok = ok && writer->finish(error);
  // The writer was handed the open file, so it is destroyed before the file is closed beneath it.
  writer.reset();
  std::fclose(file);
  return ok;
}

TEST(ImageIo, PngOfEveryLayoutReadsBack) {
  Folder dir;
  struct Case {
    PixelLayout layout;
    uint32_t bits;
  } cases[] = {{PixelLayout::Grey, 8},    {PixelLayout::Rgb, 8},     {PixelLayout::Indexed, 1},
               {PixelLayout::Indexed, 2}, {PixelLayout::Indexed, 4}, {PixelLayout::Indexed, 8}};
  for (const Case& c : cases) {
    // At 1 and 2 bits each of these widths ends inside a byte, as 7 and 37 also do at 4 bits, so a
    // mistake in the padding of a row would show.
    for (uint32_t width : {7u, 10u, 37u}) {
      SCOPED_TRACE("layout " + std::to_string(int(c.layout)) + " bits " + std::to_string(c.bits) +
                   " width " + std::to_string(width));
      Rows rows = makeRows(c.layout, c.bits, width, 3);
      ASSERT_TRUE(writeFile(FileKind::Png, dir / "t.png", rows));
      std::string error;
      auto source = openImageSource(FileKind::Png, dir / "t.png", error);
      ASSERT_TRUE(source) << error;
      EXPECT_EQ(source->width(), width);
      EXPECT_EQ(source->height(), 3u);
      EXPECT_EQ(readAll(*source), rows.rgb);
      // The first pass has used up every row; rewind must bring the source back to row 0.
      ASSERT_TRUE(source->rewind(error));
      EXPECT_EQ(readAll(*source), rows.rgb) << "a second pass gives the same rows";
    }
  }
}

// In the table each kind can hold its picture without loss, grey in PGM and colour in the others,
// so the RGB must come back exactly. The lossy pairing, colour into PGM, is checked separately at
// the end.
TEST(ImageIo, NetpbmWritersStoreOrConvert) {
  Folder dir;
  Rows colour = makeRows(PixelLayout::Rgb, 8, 10, 3);
  Rows indexed = makeRows(PixelLayout::Indexed, 4, 7, 2);
  Rows grey = makeRows(PixelLayout::Grey, 8, 37, 2);
  struct Case {
    FileKind kind;
    const Rows* rows;
    bool greyResult;
  } cases[] = {{FileKind::Ppm, &colour, false}, {FileKind::Ppm, &indexed, false},
               {FileKind::Pam, &colour, false}, {FileKind::Pam, &grey, true},
               {FileKind::Pnm, &grey, true},    {FileKind::Pnm, &indexed, false},
               {FileKind::Pgm, &grey, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kindExtension(c.kind));
    ASSERT_TRUE(writeFile(c.kind, dir / "t.pnm", *c.rows));
    std::string error;
    auto source = openImageSource(c.kind, dir / "t.pnm", error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(readAll(*source), c.rows->rgb);
  }
  // PGM of a colour picture keeps its luma.
  ASSERT_TRUE(writeFile(FileKind::Pgm, dir / "c.pgm", colour));
  std::string error;
  auto source = openImageSource(FileKind::Pgm, dir / "c.pgm", error);
  ASSERT_TRUE(source);
  std::vector<uint8_t> got = readAll(*source);
  // The first pixel of the colour picture, which makeRows fills with 0, 29, 58. Grey reads back as
  // equal channels, so one byte is enough to compare with its luma.
  Rgb first{colour.rgb[0], colour.rgb[1], colour.rgb[2]};
  EXPECT_EQ(got[0], luma(first));
}

TEST(ImageIo, NetpbmFlavoursAreRead) {
  Folder dir;
  struct Case {
    // Binary samples are appended as single chars, because a zero byte inside a plain literal
    // would end the string there.
    std::string bytes;
    uint32_t width, height;
    // Worked out by hand. In bitmaps a 1 is black: 0x80 0x40 over 10 pixels blackens the first and
    // the last, and the other 6 bits are padding. Samples scale to 255: with a maximum of 15, 15
    // becomes 255, and the 16-bit 0x8000 becomes 127.5 and a little, so 128. Alpha lies over
    // white: red at alpha 128 keeps 255 and gains 127 in green and blue.
    std::vector<uint8_t> rgb;
  } cases[] = {
      {"P1\n# a comment\n3 2\n1 0 1\n0 1 0\n",
       3,
       2,
       {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {std::string("P4\n10 1\n") + char(0x80) + char(0x40),
       10,
       1,
       {0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0,   0,   0}},
      {"P2 2 1 15 0 15", 2, 1, {0, 0, 0, 255, 255, 255}},
      {std::string("P5 2 1 65535\n") + char(0x80) + char(0x00) + char(0xFF) + char(0xFF),
       2,
       1,
       {128, 128, 128, 255, 255, 255}},
      {"P3 1 1 255 10 20 30", 1, 1, {10, 20, 30}},
      {std::string(
           "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
           char(0) + char(0) + char(0) + char(255),
       2,
       1,
       {255, 255, 255, 0, 0, 0}},
      {std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           char(255) + char(0) + char(0) + char(128),
       1,
       1,
       {255, 127, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 2));
    put(dir / "t.pnm", c.bytes);
    std::string error;
    // The same kind is passed for every case, so the reader has to tell the flavours apart by the
    // file's first bytes.
    auto source = openImageSource(FileKind::Pnm, dir / "t.pnm", error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->width(), c.width);
    EXPECT_EQ(source->height(), c.height);
    EXPECT_EQ(readAll(*source), c.rgb);
  }
}

TEST(ImageIo, DamagedFilesSayWhy) {
  Folder dir;
  // Two rows of 6 bytes are due and 9 follow the header. Row 0 is whole, so opening and the first
  // read succeed; row 1 stops after 3 bytes, and only then does the error appear.
  put(dir / "cut.ppm", "P6\n2 2\n255\n123456789");
  std::string error;
  auto cut = openImageSource(FileKind::Ppm, dir / "cut.ppm", error);
  ASSERT_TRUE(cut);
  std::vector<uint8_t> row(6);
  EXPECT_TRUE(cut->readRow(row.data(), error));
  EXPECT_FALSE(cut->readRow(row.data(), error));
  EXPECT_EQ(error, "the file ends before row 1 is complete");

  struct Case {
    FileKind kind;
    std::string bytes;
    std::string error;
  } cases[] = {
      {FileKind::Ppm, "hello", "not a netpbm file"},
      {FileKind::Ppm, "P6 0 3 255\n", "damaged netpbm file: the picture has no pixels"},
      {FileKind::Pgm, "P5 2 2 70000\n", "damaged netpbm file: maximum sample value out of range"},
      {FileKind::Pam, "P7\nWIDTH 2\nENDHDR\n", "damaged PAM header"},
      {FileKind::Png, "P6 1 1 255\nabc", "not a PNG file"},
  };
  for (const Case& c : cases) {
    put(dir / "bad", c.bytes);
    // Cleared so that the message of the case before cannot pass for this one's.
    error.clear();
    // The file name has no extension and the kind is given outright, so netpbm bytes can be handed
    // to the PNG reader.
    EXPECT_FALSE(openImageSource(c.kind, dir / "bad", error)) << c.bytes;
    EXPECT_EQ(error, c.error);
  }
  // The end of the expected message is the system's own text for ENOENT.
  EXPECT_FALSE(openImageSource(FileKind::Png, dir / "missing.png", error));
  EXPECT_EQ(error, "cannot open for reading: No such file or directory");
}

TEST(ImageIo, PngAlphaLiesOverWhite) {
  Folder dir;
  // A wholly transparent red, an opaque blue, and a green of 200 at alpha 128. Over white the last
  // gives 200 * 128 / 255 + 127, about 227, in green and 127 in the other two channels.
  const uint8_t rgba[] = {255, 0, 0, 0, 0, 0, 255, 255, 0, 200, 0, 128};
  png_image image{};
  // libpng's simplified API refuses a png_image without this version, and needs the other fields
  // zeroed first.
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  // The first 0 asks for no conversion to 8 bits, the second for rows packed without padding.
  ASSERT_TRUE(png_image_write_to_file(&image, (dir / "a.png").c_str(), 0, rgba, 0, nullptr));
  std::string error;
  auto source = openImageSource(FileKind::Png, dir / "a.png", error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(readAll(*source), (std::vector<uint8_t>{255, 255, 255, 0, 0, 255, 127, 227, 127}));
}

// Interlaced PNG comes whole from libpng; the rows are the same.
bool writeInterlaced(const std::string& path, uint32_t width, uint32_t height,
                     std::vector<uint8_t>& rgb) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // With no error handlers given, libpng prints its message and jumps back to the setjmp below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng call that fails further down lands here with a nonzero value, and both structs and
  // the file are released before returning.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(height);
  // Adam7 goes over the picture in seven passes, so png_write_image wants a pointer to every row
  // at once. They point into rgb, which must not be resized until the writing is done.
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgb.data() + size_t{y} * width * 3;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

TEST(ImageIo, InterlacedPng) {
  Folder dir;
  // Neither side is a multiple of 8, so the 8 x 8 blocks of the interlacing are cut short at the
  // right and bottom edges.
  const uint32_t width = 37, height = 10;
  std::vector<uint8_t> rgb(width * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
  ASSERT_TRUE(writeInterlaced(dir / "i.png", width, height, rgb));
  std::string error;
  auto source = openImageSource(FileKind::Png, dir / "i.png", error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(readAll(*source), rgb);
}

// A PAM header line may be of any length; only a line that is ENDHDR ends
// the header, never a long comment that ends in the word.
TEST(ImageIo, PamHeaderLinesOfAnyLength) {
  Folder dir;
  // Two RGB pixels, 10 to 60. The first byte is itself a line feed, so a reader that skipped blank
  // space after the ENDHDR line would lose a sample.
  const std::string pixels = "\x0a\x14\x1e\x28\x32\x3c";
  const std::string fields = "WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
  struct Case {
    // The header without its P7 line, which is added when the file is written. Whatever odd lines
    // it holds, it must yield the same 2 x 1 picture.
    std::string name, header;
  } cases[] = {
      {"a comment ending in ENDHDR where a short line would be cut",
       fields + "#" + std::string(253, 'x') + " ENDHDR\nTUPLTYPE RGB\nENDHDR\n"},
      {"a comment of 100000 characters first",
       "# " + std::string(100000, 'c') + "ENDHDR\n" + fields + "ENDHDR\n"},
      {"a long tuple type", fields + "TUPLTYPE " + std::string(1000, 'T') + "\nENDHDR\n"},
      {"a long unknown line", "X" + std::string(5000, 'y') + " 7\n" + fields + "ENDHDR\n"},
      {"CR LF line ends", "WIDTH 2\r\nHEIGHT 1\r\nDEPTH 3\r\nMAXVAL 255\r\nENDHDR\n"},
      {"numbers with leading zeros",
       "WIDTH 0000000000002\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir / "t.pam", "P7\n" + c.header + pixels);
    std::string error;
    auto source = openImageSource(FileKind::Pam, dir / "t.pam", error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->width(), 2u);
    EXPECT_EQ(source->height(), 1u);
    EXPECT_EQ(readAll(*source), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  }
  // A number too long to be one.
  put(dir / "n.pam",
      "P7\nWIDTH " + std::string(70, '1') + "\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + pixels);
  std::string error;
  // Seventy digits fit no 64-bit integer, so this width is refused, while the thirteen digits of
  // 0000000000002 above are accepted as 2.
  EXPECT_FALSE(openImageSource(FileKind::Pam, dir / "n.pam", error));
  EXPECT_EQ(error, "damaged PAM header");
}

using xwdtest::putBe32;

// Builds length, type, data and CRC. The length field is what the caller claims, not what data
// holds, so the two must be kept in step by hand. The CRC covers type and data but not the length,
// as PNG defines it.
std::string pngChunk(const char* type, const std::string& data, uint32_t claimed) {
  std::string out;
  putBe32(out, claimed);
  const std::string body = std::string(type, 4) + data;
  out += body;
  putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

// A PNG of a header and a few zero bytes of pixel data.
std::string emptyPng(uint32_t width, uint32_t height, int interlace) {
  std::string ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  // 8 bits a sample, colour type 2 (RGB), then the compression and filter methods, which are 0 in
  // every PNG.
  ihdr += {8, 2, 0, 0, char(interlace)};
  const std::string idat("\x78\x9c\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01", 12);
  // The file comes to 8 + 25 + 24 + 12 = 69 bytes whatever the header says, and that is the size
  // the error messages below quote.
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr, 13) +
         pngChunk("IDAT", idat, 12) + pngChunk("IEND", "", 0);
}

// Before a reader sizes a row (or a whole interlaced picture) from a
// header, the file must be able to hold it.
TEST(ImageIo, HeadersAskForNoMoreThanTheFileCanHold) {
  Folder dir;
  struct Case {
    FileKind kind;
    // A P4 row rounds up to bytes: 4294967295 pixels take 536870912, a sum that would wrap to 0 in
    // 32 bits. Plain P3 needs at least one character a sample, 4 * 3 = 12. For PNG the bound rests
    // on deflate shrinking at most 1032 to 1: a row of 1000000 RGB pixels and its filter byte is
    // 3000001 bytes, so 2907 compressed, while 20000 pixels need only 59 and fit in 69.
    std::string bytes;
    std::string error;  // empty: opens
  } cases[] = {
      {FileKind::Pbm, "P4 4294967295 99\n",
       "the file ends before row 0 is complete: a row of 4294967295 pixels takes 536870912 "
       "bytes, and the file has 0 bytes after its header"},
      {FileKind::Ppm, "P6 2 9 255\n12345",
       "the file ends before row 0 is complete: a row of 2 pixels takes 6 bytes, and the file "
       "has 5 bytes after its header"},
      {FileKind::Ppm, "P6 2 9 255\n123456", ""},
      {FileKind::Ppm, "P3 4 1 255\n1 2 3",
       "the file ends before row 0 is complete: a row of 4 pixels takes at least 12 bytes, and "
       "the file has 5 bytes after its header"},
      {FileKind::Pam,
       "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n" + std::string(11, 'p'),
       "the file ends before row 0 is complete: a row of 3 pixels takes 12 bytes, and the file "
       "has 11 bytes after its header"},
      {FileKind::Png, emptyPng(1000000, 1, 0),
       "damaged PNG file: too small for its 1000000 x 1 picture, a row of which needs at least "
       "2907 bytes of compressed data; the file has 69 bytes"},
      {FileKind::Png, emptyPng(20000, 1, 0), ""},
      {FileKind::Png, emptyPng(1000, 30, 1),
       "damaged PNG file: too small for its interlaced 1000 x 30 picture, which needs at least "
       "88 bytes of compressed data; the file has 69 bytes"},
      {FileKind::Png, emptyPng(1000001, 1, 0),
       "damaged PNG file: Invalid IHDR data (Image width exceeds user limit in IHDR)"},
      {FileKind::Png,
       emptyPng(1, 1, 0).substr(0, 33) + std::string("\x7f\xff\xff\xf0tEXt", 8) +
           std::string(20, 'x'),
       "damaged PNG file: the file ends too early (tEXt: chunk data is too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    put(dir / "f", c.bytes);
    std::string error;
    auto source = openImageSource(c.kind, dir / "f", error);
    // A source comes back exactly when no error is expected; the next check also requires the
    // message to stay empty on success.
    EXPECT_EQ(source != nullptr, c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// Only the chunks a picture needs are read: transparency still applies,
// and text and the like are passed over.
TEST(ImageIo, PngChunksAPictureNeedsAreKept) {
  Folder dir;
  std::string ihdr;
  putBe32(ihdr, 2);
  putBe32(ihdr, 1);
  // Colour type 3: each pixel is an 8-bit index into PLTE.
  ihdr += {8, 3, 0, 0, 0};
  // A tEXt chunk is a keyword, a zero byte and the text. The zero is built separately because it
  // would end a literal.
  const std::string text = "Comment" + std::string(1, '\0') + std::string(5000, 't');
  const std::string idat("\x78\x9c\x63\x60\x60\x04\x00\x00\x04\x00\x02", 11);
  // PNG wants tRNS after PLTE and before IDAT. It holds one alpha value, for entry 0; entries past
  // its end are opaque, so entry 1 stays blue.
  put(dir / "p.png", std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr, 13) +
                         pngChunk("tEXt", text, uint32_t(text.size())) +
                         pngChunk("PLTE", std::string("\xff\x00\x00\x00\x00\xff", 6), 6) +
                         pngChunk("tRNS", std::string(1, '\0'), 1) + pngChunk("IDAT", idat, 11) +
                         pngChunk("IEND", "", 0));
  std::string error;
  auto source = openImageSource(FileKind::Png, dir / "p.png", error);
  ASSERT_TRUE(source) << error;
  // Entry 0 is red and wholly transparent: white, as over a page.
  EXPECT_EQ(readAll(*source), (std::vector<uint8_t>{255, 255, 255, 0, 0, 255}));
}

// Input whose size cannot be told (a pipe) is taken to hold 16 MiB at most.
TEST(ImageIo, PipesAreReadWithinALimit) {
  Folder dir;
  const std::string fifo = dir / "pipe.ppm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string bytes;
    // 6000000 pixels of 3 bytes are 18000000, just over the 16777216 a pipe is credited with, so
    // the row is refused from the header alone.
    std::string error;
  } cases[] = {
      {"P6 2 1 255\n\x01\x02\x03\x04\x05\x06", ""},
      {"P6 6000000 1 255\n",
       "the file ends before row 0 is complete: a row of 6000000 pixels takes 18000000 bytes, "
       "and the file has at most 16777216 bytes (its size cannot be told) after its header"},
  };
  for (const Case& c : cases) {
    // Opening a FIFO blocks until the other end is opened too, so writer and reader need separate
    // threads. The thread borrows c, which outlives it because of the join below.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << c.bytes; });
    std::string error;
    auto source = openImageSource(FileKind::Ppm, fifo, error);
    EXPECT_EQ(error, c.error);
    if (source) {
      EXPECT_EQ(readAll(*source), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
    // Both ends are closed before the next case opens the same FIFO, so its bytes cannot meet this
    // case's reader. The join is also required before the thread object is destroyed.
    source.reset();
    writer.join();
  }
}

TEST(ImageIo, KindsByContent) {
  Folder dir;
  struct Case {
    // The two XWD samples are a big-endian header size and file version, 100 with 7 and 40 with 6.
    // They begin with zero bytes, hence the explicit lengths.
    std::string bytes;
    FileKind kind;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n....", FileKind::Png},
      {"P4 1 1\n", FileKind::Pbm},
      {"P5 1 1 255\n", FileKind::Pgm},
      {"P3 1 1 255\n", FileKind::Ppm},
      {"P7\n", FileKind::Pam},
      {std::string("\0\0\0\x64\0\0\0\x07", 8), FileKind::Xwd},
      {std::string("\0\0\0\x28\0\0\0\x06", 8), FileKind::Xwd},
      {"GIF89a..", FileKind::Unknown},
  };
  for (const Case& c : cases) {
    put(dir / "f", c.bytes);
    // The name carries no extension, so the content alone can decide the kind.
    EXPECT_EQ(sniffKind(dir / "f"), c.kind) << c.bytes;
  }
  // A file that cannot be opened is reported as Unknown, the same answer as for content that is
  // not recognised.
  EXPECT_EQ(sniffKind(dir / "missing"), FileKind::Unknown);
}

}  // namespace
