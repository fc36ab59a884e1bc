// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: small valid XWD files of
// every layout, depth and version for the load target, one parameter
// record per format, depth and orientation for the save target, and for
// the image target small PNG, netpbm and XWD files, each after the byte
// that picks its conversion. The XWD files are written byte by byte here,
// without the module's own code; the PNG files through libpng.
// Usage: xwd_fuzz_corpus OUTPUT_DIR (makes OUTPUT_DIR/load, /save, /image).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/xwd_file_builder.h"

namespace {

using xwdtest::Bytes;
namespace fs = std::filesystem;

// Takes a name relative to dir and replaces a file already there. The directory has to exist, as
// ofstream creates none; main sees to that first. Binary mode keeps newline bytes inside the data
// from being translated on platforms that do so.
void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// One version 7 seed: the file name without its extension, the header, and the number of colour
// entries. file11 overwrites the two colour counts in the header with colors, so the table needs
// to give that number once only.
struct V7 {
  std::string name;
  XWDFileHeader h;
  uint32_t colors;
};

using xwdtest::header10;
using xwdtest::header11;
using xwdtest::noise;
using xwdtest::withMasks;
using xwdtest::withServer;

// Works on its own copy of the header, so the caller's table row stays as it was. The counts are
// set before the header goes to the builder, to agree with the entries made below. The ramps are
// cut to 16 bits: blue for entry 5 is 0x13C3B and is stored as 0x3C3B.
Bytes file11(XWDFileHeader h, uint32_t colors, uint32_t seed) {
  h.ncolors = colors;
  h.colormap_entries = colors;
  std::vector<XWDColor> entries;
  for (uint32_t i = 0; i < colors; ++i) {
    entries.push_back(xwdtest::color11(static_cast<uint16_t>(i * 0x1111u),
                                       static_cast<uint16_t>(0xFFFFu - i * 0x0101u),
                                       static_cast<uint16_t>(i * 0x3F3Fu), i));
  }
  // The pixel data gets the length that imageBytes11 derives from this same header, so a changed
  // header brings a matching amount of noise with it.
  return xwdtest::file11(h, entries, noise(size_t(xwdtest::imageBytes11(h)), seed));
}

// The version 6 counterpart of file11, with the same colour ramps. One field, window_ncolors,
// holds the count here, and with colors at 0 the entry list stays empty.
Bytes file10(X10Header h, int16_t colors, uint32_t seed) {
  h.window_ncolors = colors;
  std::vector<X10Color> entries;
  for (int i = 0; i < colors; ++i) {
    entries.push_back(xwdtest::color10(
        static_cast<uint16_t>(i * 0x1111), static_cast<uint16_t>(0xFFFF - i * 0x0101),
        static_cast<uint16_t>(i * 0x3F3F), static_cast<uint16_t>(i)));
  }
  return xwdtest::file10(h, entries, noise(size_t(xwdtest::imageBytes10(h)), seed));
}

// Writes the version 7 files, then the version 6 ones. imageCorpus later reads some of them back
// by name, so a name changed here must be changed in its xwds table too.
void loadCorpus(const fs::path& dir) {
  constexpr uint32_t Z = XWD_Z_PIXMAP;
  constexpr uint32_t XY = XWD_XY_PIXMAP;
  constexpr uint32_t BM = XWD_XY_BITMAP;
  constexpr uint32_t MSB = XWD_MSB_FIRST;
  constexpr uint32_t LSB = XWD_LSB_FIRST;
  XWDFileHeader named = header11(Z, 8, 8, 7, 3, XWD_PSEUDO_COLOR);
  // 100 bytes of fixed header plus the 8 of the name.
  named.header_size = 108;  // a window name of 8 bytes
  // The masks in a row must fit its depth without overlapping: 0xF800, 0x07E0 and 0x001F take 5, 6
  // and 5 bits, which fills 16, and the three masks of the 30-bit row take 10 bits each.
  const std::vector<V7> files11 = {
      {"v7-z1-gray-cmap", header11(Z, 1, 1, 10, 3, XWD_GRAY_SCALE), 2},
      {"v7-z1-static-gray", header11(Z, 1, 1, 10, 3, XWD_STATIC_GRAY), 0},
      {"v7-z1-lsb-server", withServer(header11(Z, 1, 1, 37, 2, XWD_STATIC_GRAY), LSB, LSB, 32), 0},
      {"v7-z4-cmap", header11(Z, 4, 4, 7, 3, XWD_PSEUDO_COLOR), 16},
      {"v7-z4-in-8-bits", withServer(header11(Z, 4, 8, 7, 3, XWD_PSEUDO_COLOR), LSB, LSB, 32), 16},
      {"v7-z8-cmap", header11(Z, 8, 8, 7, 3, XWD_PSEUDO_COLOR), 40},
      {"v7-z8-fixed", header11(Z, 8, 8, 13, 2, XWD_STATIC_COLOR), 0},
      {"v7-z8-truecolor", withMasks(header11(Z, 8, 8, 7, 2, XWD_TRUE_COLOR), 0x07, 0x38, 0xC0), 8},
      {"v7-z8-window-name", named, 4},
      {"v7-z15-555",
       withMasks(withServer(header11(Z, 15, 16, 7, 2, XWD_TRUE_COLOR), LSB, LSB, 32), 0x7C00,
                 0x03E0, 0x001F),
       0},
      {"v7-z16-565-msb",
       withMasks(withServer(header11(Z, 16, 16, 7, 2, XWD_TRUE_COLOR), MSB, MSB, 32), 0xF800,
                 0x07E0, 0x001F),
       0},
      {"v7-z16-direct-cmap",
       withMasks(header11(Z, 16, 16, 5, 2, XWD_DIRECT_COLOR), 0xF800, 0x07E0, 0x001F), 64},
      {"v7-z24-packed-msb",
       withMasks(withServer(header11(Z, 24, 24, 7, 2, XWD_TRUE_COLOR), MSB, MSB, 32), 0xFF0000,
                 0xFF00, 0xFF),
       0},
      {"v7-z24-in-32-lsb",
       withMasks(withServer(header11(Z, 24, 32, 7, 2, XWD_TRUE_COLOR), LSB, LSB, 32), 0xFF0000,
                 0xFF00, 0xFF),
       0},
      {"v7-z24-direct-cmap",
       withMasks(header11(Z, 24, 32, 5, 2, XWD_DIRECT_COLOR), 0xFF0000, 0xFF00, 0xFF), 32},
      {"v7-z30-10-bit",
       withMasks(header11(Z, 30, 32, 5, 2, XWD_TRUE_COLOR), 0x3FF00000, 0xFFC00, 0x3FF), 0},
      {"v7-z32-direct",
       withMasks(header11(Z, 32, 32, 5, 2, XWD_DIRECT_COLOR), 0xFF0000, 0xFF00, 0xFF), 0},
      {"v7-bitmap-msb", header11(BM, 1, 1, 37, 3, XWD_STATIC_GRAY), 2},
      {"v7-bitmap-lsb-unit32", withServer(header11(BM, 1, 1, 37, 3, XWD_STATIC_GRAY), LSB, LSB, 32),
       0},
      {"v7-bitmap-msb-bytes-lsb-bits-unit16",
       withServer(header11(BM, 1, 1, 20, 2, XWD_STATIC_GRAY), MSB, LSB, 16), 0},
      {"v7-xy1", header11(XY, 1, 1, 10, 3, XWD_STATIC_GRAY), 0},
      {"v7-xy4-cmap", header11(XY, 4, 1, 7, 3, XWD_PSEUDO_COLOR), 16},
      {"v7-xy8-lsb-server", withServer(header11(XY, 8, 1, 9, 2, XWD_PSEUDO_COLOR), LSB, LSB, 32),
       0},
      {"v7-xy16-truecolor",
       withMasks(header11(XY, 16, 1, 7, 2, XWD_TRUE_COLOR), 0xF800, 0x07E0, 0x001F), 0},
      {"v7-xy24-direct",
       withMasks(header11(XY, 24, 1, 5, 2, XWD_DIRECT_COLOR), 0xFF0000, 0xFF00, 0xFF), 8},
  };
  // One counter runs through both tables, so each file gets its own noise seed: 1 to 25 for
  // version 7, then from 26 for version 6. A row inserted in the middle shifts the seed, and with
  // it the contents, of the files after it.
  uint32_t seed = 1;
  for (const V7& f : files11) save(dir, f.name + ".xwd", file11(f.h, f.colors, seed++));

  // Like V7, but the count is 16 bits signed, the type file10 takes and stores in the header.
  struct V6 {
    std::string name;
    X10Header h;
    int16_t colors;
  };
  const std::vector<V6> files10 = {
      {"v6-z1-gray", header10(XWD10_Z_FORMAT, 1, 10, 3, XWD_GRAY_SCALE), 0},
      {"v6-z1-cmap", header10(XWD10_Z_FORMAT, 1, 10, 3, XWD_GRAY_SCALE), 2},
      {"v6-z4-fixed", header10(XWD10_Z_FORMAT, 4, 7, 3, XWD_PSEUDO_COLOR), 0},
      {"v6-z4-cmap", header10(XWD10_Z_FORMAT, 4, 7, 3, XWD_PSEUDO_COLOR), 16},
      {"v6-z8-cmap", header10(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR), 16},
      {"v6-z8-static-gray", header10(XWD10_Z_FORMAT, 8, 7, 2, XWD_STATIC_GRAY), 0},
      {"v6-xy1", header10(XWD10_XY_FORMAT, 1, 10, 3, XWD_STATIC_GRAY), 0},
      {"v6-xy4-cmap", header10(XWD10_XY_FORMAT, 4, 20, 3, XWD_PSEUDO_COLOR), 16},
      {"v6-xy8-fixed", header10(XWD10_XY_FORMAT, 8, 9, 2, XWD_STATIC_COLOR), 0},
  };
  for (const V6& f : files10) save(dir, f.name + ".xwd", file10(f.h, f.colors, seed++));
}

// One record of the save target's input: the bytes it takes in order,
// then pixel and colour bytes.
Bytes saveRecord(uint8_t format, uint8_t requested, uint8_t hostDepth, uint8_t width,
                 uint8_t height, uint8_t orientation, uint8_t convert, uint8_t padding,
                 uint8_t stop, uint8_t stopValue, uint32_t seed) {
  // The order of these nine bytes is the record format, so it has to change together with the code
  // that consumes it. With the four flag bytes and 96 of noise, a record is 109 bytes long.
  Bytes out = {format, requested, hostDepth, width, height, orientation, convert, padding, stop};
  // The extra byte exists only when stop is 0xD0 or more, which makes the record 110 bytes. For a
  // smaller stop, stopValue is dropped; writing it anyway would move the flags and pixel bytes
  // along by one.
  if (stop >= 0xD0) out.push_back(stopValue);
  xwdtest::putBe32(out, 0x20);  // flags on entry
  xwdtest::append(out, noise(96, seed));
  return out;
}

// Crosses two formats, six depths and two orientations into 24 records, then adds single records
// for special cases such as a failing conversion or an unknown format.
void saveCorpus(const fs::path& dir) {
  // Indices into the save target's tables: format 0 is version 7, 2 is
  // version 6, 4 an unknown format; requested depths 0..5 are 1, 4, 8, 16,
  // 24 and 32, 10 is 2; host depth 4 is 24, 8 is 2; orientation 0 is
  // bottom-up and 1 top-down; convert result 0 is 1, 7 is 0.
  const char* formatNames[] = {"v7", "v6"};
  const uint8_t formats[] = {0, 2};
  const char* depthNames[] = {"d1", "d4", "d8", "d16", "d24", "d32"};
  // The loops use seeds 100 to 123, and the single records below carry on from 124.
  uint32_t seed = 100;
  for (int f = 0; f < 2; ++f) {
    for (uint8_t d = 0; d < 6; ++d) {
      for (uint8_t o = 0; o < 2; ++o) {
        const std::string name = std::string(formatNames[f]) + "-" + depthNames[d] +
                                 (o == 0 ? "-bottom-up" : "-top-down");
        // The width grows with the depth index, from 7 at index 0 to 22 at index 5, so the row
        // lengths vary along with the depth.
        save(dir, name, saveRecord(formats[f], d, 4, 7 + 3 * d, 3, o, 0, 0, 0, 0, seed++));
      }
    }
  }
  save(dir, "v7-d8-padded-rows", saveRecord(0, 2, 4, 9, 2, 1, 0, 0xC1, 0, 0, seed++));
  // A stop of 0xD0 brings the optional byte into the record, here with the value 0; the next
  // record does the same with 0xD2 and the value 1.
  save(dir, "v7-d1-stop-at-fetch-1", saveRecord(0, 0, 4, 10, 3, 1, 0, 0, 0xD0, 0, seed++));
  save(dir, "v6-d4-stop-with-2-at-fetch-0", saveRecord(2, 1, 4, 10, 3, 1, 0, 0, 0xD2, 1, seed++));
  save(dir, "v7-convert-fails", saveRecord(0, 2, 4, 5, 2, 1, 7, 0, 0, 0, seed++));
  save(dir, "unknown-format", saveRecord(4, 2, 4, 5, 2, 1, 0, 0, 0, 0, seed++));
  save(dir, "host-depth-2", saveRecord(0, 2, 8, 5, 2, 1, 0, 0, 0, 0, seed++));
  save(dir, "requested-depth-2", saveRecord(0, 10, 4, 5, 2, 1, 0, 0, 0, 0, seed++));
  // The width is 0, but the record keeps its 96 noise bytes, so it is as long as the others that
  // have no stop value.
  save(dir, "v7-empty-picture", saveRecord(0, 2, 4, 0, 2, 1, 0, 0, 0, 0, seed++));
}

// ------------------------------------------------------------ image target

// The image target's first byte: the output (0 XWD version 7, 1 version 6,
// 2 PNG, 3 PAM, 4 PPM, 5 PGM, 6 PNM), the depth (index into 0, 1, 4, 8,
// 24) and dithering.
uint8_t conversion(uint8_t output, uint8_t depth = 0, bool dither = false) {
  // Output takes bits 0 to 2, the depth index bits 3 to 5 and dithering bit 6, so neither number
  // may exceed 7 or it would spill into the next field. For example, conversion(0, 3, true) gives
  // 0x18 | 0x40 = 0x58.
  return uint8_t(output | depth << 3 | (dither ? 0x40 : 0));
}

// The pngs table fills this by position, so the order of the fields matters; the two flags come
// last because most rows leave them at false.
struct PngShape {
  uint32_t width, height;
  int bitDepth, colourType;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk (palette pictures)
};

// Writes a picture of noise through libpng and returns false when the file cannot be opened,
// written or closed.
bool writePng(const fs::path& path, const PngShape& p, uint32_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler passed in, libpng reports an error by jumping back here, where setjmp
  // then returns non-zero. It must be set before the first png call that can fail, and this branch
  // releases both the png structures and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, p.width, p.height, p.bitDepth, p.colourType,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  png_byte alpha[256];
  if (p.colourType == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each index the bit depth can express, from 2 at depth 1 to 256 at depth 8,
    // which just fills both arrays. Any noise byte therefore decodes to indices that are in the
    // palette.
    const int entries = 1 << p.bitDepth;
    for (int i = 0; i < entries; ++i) {
      // The components wrap at 8 bits: green is 2 for entry 23 and 255 - 264 = -9, stored as 247,
      // for entry 24.
      palette[i] = png_color{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5)};
      alpha[i] = uint8_t(255 - i * 3);
    }
    // Palette and transparency have to be set before png_write_info, which writes those chunks
    // ahead of the image data.
    png_set_PLTE(png, info, palette, entries);
    if (p.transparency) png_set_tRNS(png, info, alpha, entries, nullptr);
  }
  png_write_info(png, info);
  // libpng works out the packed length from the header set above: 9 pixels of 1 bit take 2 bytes.
  const size_t rowBytes = png_get_rowbytes(png, info);
  Bytes pixels = noise(rowBytes * p.height, seed);
  // png_write_image wants a pointer for each row, and these point into the single pixels buffer,
  // which must stay alive and unresized until the image is written. Given whole rows, it makes the
  // Adam7 passes itself.
  std::vector<png_bytep> rows(p.height);
  for (uint32_t y = 0; y < p.height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result decides whether the write
  // succeeded.
  return std::fclose(file) == 0;
}

// A PNG laid out as xwdtool writes its own: a stRP chunk, then one IDAT
// a strip of rowsPerStrip rows, each strip a deflate stream of its own
// (zlib's full flush starts every strip afresh); rows filtered with a
// type from filters in turn, a strip's first with firstFilter.
struct StripShape {
  // rowsPerStrip must be above zero, since stripPng divides by it and steps its loop with it.
  uint32_t width, height, rowsPerStrip;
  uint8_t bitDepth, colourType;
  // Must hold at least one type; a row picks its own by its number modulo the length.
  std::vector<uint8_t> filters;
  uint8_t firstFilter;
};

// Appends one chunk: length, four-letter type, data and checksum. The length counts the data alone
// while the checksum covers type and data, so start is taken after the length is written. An empty
// chunk such as IEND takes 12 bytes.
void pngChunk(Bytes& out, const char* type, const Bytes& data) {
  xwdtest::putBe32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  xwdtest::putBe32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Builds the whole file in memory without libpng, which gives control over where each IDAT ends
// and which filter type each row carries.
Bytes stripPng(const StripShape& p, uint32_t seed) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  xwdtest::putBe32(ihdr, p.width);
  xwdtest::putBe32(ihdr, p.height);
  // After depth and colour type come compression method, filter method and interlacing, all 0, so
  // these pictures are never interlaced.
  ihdr.insert(ihdr.end(), {p.bitDepth, p.colourType, 0, 0, 0});
  pngChunk(out, "IHDR", ihdr);
  if (p.colourType == PNG_COLOR_TYPE_PALETTE) {
    Bytes plte;
    for (uint32_t i = 0; i < (1u << p.bitDepth); ++i) {
      plte.insert(plte.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5)});
    }
    pngChunk(out, "PLTE", plte);
  }
  // The braces make one byte of value 1, and the row count follows in four, so the payload is five
  // bytes long.
  Bytes strips = {1};
  xwdtest::putBe32(strips, p.rowsPerStrip);
  pngChunk(out, "stRP", strips);
  // Covers RGB, grey and palette pictures; a colour type with alpha would need a channel count of
  // its own here.
  const uint32_t channels = p.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  // Rounds up to whole bytes: 11 pixels of 4 bits are 44 bits and take 6 bytes, 19 pixels of 1 bit
  // take 3.
  const size_t rowBytes = (size_t{p.width} * channels * p.bitDepth + 7) / 8;
  // Each row has one more byte in front for its filter type. The noise stands for data already
  // filtered, so no filter is applied here; the loop below only sets the type bytes.
  Bytes rows = noise((rowBytes + 1) * p.height, seed);
  for (uint32_t y = 0; y < p.height; ++y) {
    // With 2 rows a strip, filters {0, 1, 2, 3, 4} and firstFilter 1, rows 0 to 5 get 0, 1, 1, 3,
    // 1, 0: the even rows after row 0 start a strip.
    rows[y * (rowBytes + 1)] =
        y % p.rowsPerStrip == 0 && y > 0 ? p.firstFilter : p.filters[y % p.filters.size()];
  }
  // The top row is unfiltered whatever the list begins with; this matters for {4, 3}, which would
  // give it type 4.
  rows[0] = 0;
  // Zeroed so that deflateInit finds null allocator fields and uses zlib's defaults. It runs once
  // for the whole picture, because the IDAT chunks joined together must form a single zlib stream.
  z_stream z{};
  deflateInit(&z, 6);
  for (uint32_t y = 0; y < p.height; y += p.rowsPerStrip) {
    // The last strip may be shorter: 9 rows in strips of 2 end with a strip of 1.
    const uint32_t count = std::min(p.rowsPerStrip, p.height - y);
    // Room for the worst case plus the flush marker, so that a single deflate call can put out the
    // whole strip.
    Bytes data(compressBound(uLong(count * (rowBytes + 1))) + 64);
    z.next_in = rows.data() + y * (rowBytes + 1);
    z.avail_in = uInt(count * (rowBytes + 1));
    z.next_out = data.data();
    z.avail_out = uInt(data.size());
    // A full flush ends the output on a byte boundary and forgets earlier data, so the next strip
    // never refers back to this one. Only the last strip finishes the stream, which adds its
    // closing checksum.
    deflate(&z, y + count == p.height ? Z_FINISH : Z_FULL_FLUSH);
    data.resize(data.size() - z.avail_out);
    pngChunk(out, "IDAT", data);
  }
  deflateEnd(&z);
  pngChunk(out, "IEND", {});
  return out;
}

// Stream buffer iterators pass on each byte as it is, whitespace included, which formatted reading
// would skip.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Needs loadCorpus to have filled loadDir already, since the XWD seeds are copies of files from
// there.
void imageCorpus(const fs::path& dir, const fs::path& loadDir) {
  auto seedOf = [&](const std::string& name, uint8_t first, const Bytes& file) {
    Bytes out{first};
    xwdtest::append(out, file);
    save(dir, name, out);
  };
  struct Png {
    std::string name;
    PngShape shape;
    uint8_t first;
  };
  const std::vector<Png> pngs = {
      {"png-gray8-to-xwd7", {5, 3, 8, PNG_COLOR_TYPE_GRAY}, conversion(0)},
      {"png-rgb8-to-xwd6", {4, 3, 8, PNG_COLOR_TYPE_RGB}, conversion(1)},
      {"png-rgba8-to-pam", {3, 3, 8, PNG_COLOR_TYPE_RGB_ALPHA}, conversion(3)},
      {"png-palette1-to-png", {9, 2, 1, PNG_COLOR_TYPE_PALETTE}, conversion(2)},
      {"png-palette2-to-xwd7-depth4", {7, 3, 2, PNG_COLOR_TYPE_PALETTE}, conversion(0, 2)},
      {"png-palette4-to-ppm", {5, 2, 4, PNG_COLOR_TYPE_PALETTE}, conversion(4)},
      {"png-palette8-alpha-to-png", {6, 2, 8, PNG_COLOR_TYPE_PALETTE, false, true}, conversion(2)},
      {"png-gray16-to-pgm", {4, 2, 16, PNG_COLOR_TYPE_GRAY}, conversion(5)},
      {"png-gray-alpha-to-pnm", {3, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA}, conversion(6)},
      {"png-rgb16-to-xwd7-depth24", {3, 2, 16, PNG_COLOR_TYPE_RGB}, conversion(0, 4)},
      {"png-interlaced-to-xwd7", {9, 7, 8, PNG_COLOR_TYPE_RGB, true}, conversion(0)},
      {"png-interlaced-gray2-to-pam", {10, 9, 2, PNG_COLOR_TYPE_GRAY, true}, conversion(3)},
      {"png-rgb-to-xwd7-depth1-dithered", {8, 4, 8, PNG_COLOR_TYPE_RGB}, conversion(0, 1, true)},
  };
  // Shared with the netpbm lambda and the strip pictures below, so adding a picture here changes
  // the noise of those that follow.
  uint32_t seed = 500;
  for (const Png& p : pngs) {
    // libpng writes to a real file, which is read back to put the conversion byte in front and
    // then removed. The leading dot makes the replay program pass over it should one be left
    // behind.
    const fs::path scratch = dir / ".picture.png";
    if (!writePng(scratch, p.shape, seed++)) {
      std::fprintf(stderr, "cannot write %s\n", p.name.c_str());
      std::exit(1);
    }
    seedOf(p.name, p.first, readFile(scratch));
    fs::remove(scratch);
  }

  // pixelBytes has to agree with the header for the file to be complete, padding and sample size
  // included.
  auto netpbm = [&](const std::string& header, size_t pixelBytes) {
    Bytes out = text(header);
    xwdtest::append(out, noise(pixelBytes, seed++));
    return out;
  };
  seedOf("pbm-plain-to-png", conversion(2), text("P1\n# plain\n5 2\n1 0 1 1 0\n00110\n"));
  // Raw PBM rows are padded to whole bytes, so 13 pixels take 2 bytes in each of the 3 rows.
  seedOf("pbm-raw-to-xwd7", conversion(0), netpbm("P4\n13 3\n", 2 * 3));
  seedOf("pgm-plain-to-pam", conversion(3), text("P2 3 2 15\n0 7 15\n15 7 0\n"));
  // A maximum above 255 means two bytes a sample: 4 * 2 * 2 = 16.
  seedOf("pgm-raw16-to-xwd6", conversion(1), netpbm("P5 4 2 65535\n", 4 * 2 * 2));
  seedOf("ppm-plain-to-pgm", conversion(5), text("P3 2 2 255\n255 0 0 0 255 0\n0 0 255 9 9 9\n"));
  seedOf("ppm-raw-to-xwd7-depth8-dithered", conversion(0, 3, true), netpbm("P6 6 3 255\n", 54));
  seedOf("pam-gray-to-png", conversion(2),
         netpbm("P7\nWIDTH 4\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", 8));
  seedOf("pam-gray-alpha-to-xwd7", conversion(0),
         netpbm("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\n", 12));
  seedOf("pam-rgb-to-pnm", conversion(6),
         netpbm("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 18));
  // The word ENDHDR also stands at the end of a long comment line, where it must not end the
  // header; the real one comes four lines later. The pixels take 2 * 2 * 4 samples * 2 bytes = 32.
  seedOf("pam-rgba16-long-comment-to-xwd7", conversion(0),
         netpbm("P7\n#" + std::string(300, 'c') +
                    " ENDHDR\nWIDTH 2\nHEIGHT 2\nDEPTH 4\n"
                    "MAXVAL 65535\nENDHDR\n",
                32));

  // file is a name from loadCorpus without its extension, name the one the seed gets in the image
  // directory.
  struct Xwd {
    const char* file;
    const char* name;
    uint8_t first;
  };
  const Xwd xwds[] = {
      {"v7-z8-cmap", "xwd-z8-cmap-to-png", conversion(2)},
      {"v7-z1-static-gray", "xwd-z1-gray-to-pam", conversion(3)},
      {"v7-z24-in-32-lsb", "xwd-z24-in-32-to-ppm", conversion(4)},
      {"v7-z4-cmap", "xwd-z4-cmap-to-xwd7", conversion(0)},
      {"v6-z8-cmap", "xwd-v6-z8-cmap-to-xwd6", conversion(1)},
      {"v7-xy24-direct", "xwd-xy24-to-pgm", conversion(5)},
      {"v7-z16-565-msb", "xwd-z16-565-to-pnm", conversion(6)},
      {"v7-bitmap-msb", "xwd-bitmap-to-xwd7-depth8", conversion(0, 3)},
      {"v6-xy4-cmap", "xwd-v6-xy4-to-png", conversion(2)},
  };
  for (const Xwd& x : xwds)
    seedOf(x.name, x.first, readFile(loadDir / (std::string(x.file) + ".xwd")));

  // Our own layout: strips read apart, one after the strip before.
  seedOf("png-strips-rgb-to-xwd7", conversion(0),
         stripPng({7, 9, 2, 8, PNG_COLOR_TYPE_RGB, {0, 1, 2, 3, 4}, 1}, seed++));
  // Type 2 predicts from the row above, so the first row of each later strip depends on the last
  // row of the strip before it.
  seedOf("png-strips-rgb-up-to-ppm", conversion(4),
         stripPng({5, 6, 2, 8, PNG_COLOR_TYPE_RGB, {4, 3}, 2}, seed++));
  // One row a strip, so the five rows become five IDAT chunks.
  seedOf("png-strips-palette4-to-png", conversion(2),
         stripPng({11, 5, 1, 4, PNG_COLOR_TYPE_PALETTE, {0}, 0}, seed++));
  // Four rows in strips of 3 leave a last strip of a single row, which has filter type 1.
  seedOf("png-strips-gray1-to-pgm", conversion(5),
         stripPng({19, 4, 3, 1, PNG_COLOR_TYPE_GRAY, {0, 2}, 1}, seed++));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  // All three directories are made before any seed is written; ones that already exist are
  // accepted, so the program can run again over the same output.
  fs::create_directories(root / "load");
  fs::create_directories(root / "save");
  fs::create_directories(root / "image");
  // Has to come before imageCorpus, which reads the files written here.
  loadCorpus(root / "load");
  saveCorpus(root / "save");
  imageCorpus(root / "image", root / "load");
  return 0;
}
