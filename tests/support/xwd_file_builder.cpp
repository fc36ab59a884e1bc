// SPDX-License-Identifier: MIT
#include "tests/support/xwd_file_builder.h"

#include <algorithm>
#include <cstring>

namespace xwdtest {

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void storeInByteOrder(uint8_t* at, uint32_t value, uint32_t size, uint32_t byteOrder) {
  for (uint32_t b = 0; b < size; ++b) {
    // For the two-byte value 0xF81F, most significant first stores F8 then 1F, and the other order
    // 1F then F8. An order other than XWD_MSB_FIRST counts as least significant first. The size
    // must be at most 4, or the shift would exceed the value's width.
    const uint32_t significance = byteOrder == XWD_MSB_FIRST ? size - 1 - b : b;
    at[b] = static_cast<uint8_t>(value >> (8 * significance));
  }
}

// Rounds up to whole 32-bit words: 37 single bits become 2 words, 8 bytes, and a width of 0 gives
// 0.
uint64_t paddedRowBytes(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

XWDFileHeader header11(uint32_t format, uint32_t depth, uint32_t bitsPerPixel, uint32_t width,
                       uint32_t height, uint32_t visual) {
  XWDFileHeader h{};
  h.header_size = XWD_HEADER_SIZE_11;
  h.file_version = XWD_FILE_VERSION_11;
  h.pixmap_format = format;
  h.pixmap_depth = depth;
  h.pixmap_width = width;
  h.pixmap_height = height;
  h.byte_order = XWD_LSB_FIRST;
  h.bitmap_unit = 8;
  h.bitmap_bit_order = XWD_MSB_FIRST;
  h.bitmap_pad = 32;
  h.bits_per_pixel = bitsPerPixel;
  // An XY row holds one plane, so its stride ignores the depth: 7 pixels at depth 4 take 4 bytes
  // per plane row.
  h.bytes_per_line =
      static_cast<uint32_t>(paddedRowBytes(width, format == XWD_Z_PIXMAP ? bitsPerPixel : 1));
  h.visual_class = visual;
  h.window_width = width;
  h.window_height = height;
  return h;
}

XWDFileHeader withMasks(XWDFileHeader h, uint32_t red, uint32_t green, uint32_t blue) {
  h.red_mask = red;
  h.green_mask = green;
  h.blue_mask = blue;
  return h;
}

// The stride is left alone: rows are already multiples of 32 bits, so units of 8, 16 or 32 bits
// fit them. Pixel bytes are not reordered; the caller supplies them in the orders named here.
XWDFileHeader withServer(XWDFileHeader h, uint32_t byteOrder, uint32_t bitOrder, uint32_t unit) {
  h.byte_order = byteOrder;
  h.bitmap_bit_order = bitOrder;
  h.bitmap_unit = unit;
  return h;
}

X10Header header10(uint32_t format, int32_t planes, int32_t width, int32_t height,
                   uint32_t displayType) {
  // Unlike header11, this leaves the window's width and height at 0.
  X10Header h{};
  h.header_size = XWD_HEADER_SIZE_10;
  h.file_version = XWD_FILE_VERSION_10;
  h.display_type = displayType;
  h.display_planes = planes;
  h.pixmap_format = format;
  h.pixmap_width = width;
  h.pixmap_height = height;
  return h;
}

XWDColor color11(uint16_t red, uint16_t green, uint16_t blue, uint32_t pixel) {
  XWDColor c{};
  c.pixel = pixel;
  c.red = red;
  c.green = green;
  c.blue = blue;
  c.flags = XWD_DO_RED | XWD_DO_GREEN | XWD_DO_BLUE;
  return c;
}

X10Color color10(uint16_t red, uint16_t green, uint16_t blue, uint16_t pixel) {
  // The structure begins with the pixel number, which is the last parameter here.
  return X10Color{pixel, red, green, blue};
}

Bytes bytesOf(const XWDFileHeader& h) {
  // Every field is 32 bits wide, in the order the structure lists them.
  uint32_t fields[25];
  // The copy below would read past the header or miss fields if the sizes differed.
  static_assert(sizeof(fields) == sizeof(XWDFileHeader));
  std::memcpy(fields, &h, sizeof fields);
  Bytes out;
  for (uint32_t field : fields) putBe32(out, field);
  return out;
}

Bytes bytesOf(const X10Header& h) {
  Bytes out;
  putBe32(out, h.header_size);
  putBe32(out, h.file_version);
  putBe32(out, h.display_type);
  putBe32(out, static_cast<uint32_t>(h.display_planes));
  putBe32(out, h.pixmap_format);
  putBe32(out, static_cast<uint32_t>(h.pixmap_width));
  putBe32(out, static_cast<uint32_t>(h.pixmap_height));
  putBe16(out, h.window_width);
  putBe16(out, h.window_height);
  putBe16(out, h.window_x);
  putBe16(out, h.window_y);
  putBe16(out, h.window_bdrwidth);
  putBe16(out, static_cast<uint16_t>(h.window_ncolors));
  return out;
}

Bytes bytesOf(const XWDColor& c) {
  Bytes out;
  putBe32(out, c.pixel);
  putBe16(out, c.red);
  putBe16(out, c.green);
  putBe16(out, c.blue);
  out.push_back(c.flags);
  out.push_back(c.pad);
  return out;
}

Bytes bytesOf(const X10Color& c) {
  Bytes out;
  putBe16(out, c.pixel);
  putBe16(out, c.red);
  putBe16(out, c.green);
  putBe16(out, c.blue);
  return out;
}

uint64_t imageBytes11(const XWDFileHeader& h) {
  // Only an XY pixmap stores its planes one after another: 7 x 3 at depth 4 is 4 planes of 3 rows
  // of 4 bytes, 48 bytes.
  const uint64_t planes = h.pixmap_format == XWD_XY_PIXMAP ? h.pixmap_depth : 1;
  return planes * h.bytes_per_line * h.pixmap_height;
}

uint64_t imageBytes10(const X10Header& h) {
  // The fields are signed; a file's are read as the unsigned words they are.
  const uint64_t width = static_cast<uint32_t>(h.pixmap_width);
  const uint64_t height = static_cast<uint32_t>(h.pixmap_height);
  const uint64_t planes = static_cast<uint32_t>(h.display_planes);
  // In Z format the planes are the bits of each pixel within one row, while in XY format they
  // multiply the rows.
  return h.pixmap_format == XWD10_XY_FORMAT ? paddedRowBytes(width, 1) * height * planes
                                            : paddedRowBytes(width, planes) * height;
}

Bytes file11(const XWDFileHeader& h, const std::vector<XWDColor>& colors, const Bytes& pixels,
             const std::string& windowName) {
  Bytes out = bytesOf(h);
  out.insert(out.end(), windowName.begin(), windowName.end());
  // Only ever grows the buffer, so a header_size below what is already written cuts nothing off.
  // The name gets a terminating zero only if header_size leaves room for it: 105 does for a
  // four-letter name, 104 does not.
  out.resize(std::max<size_t>(out.size(), h.header_size), 0);
  for (const XWDColor& c : colors) append(out, bytesOf(c));
  append(out, pixels);
  return out;
}

Bytes file10(const X10Header& h, const std::vector<X10Color>& colors, const Bytes& pixels) {
  Bytes out = bytesOf(h);
  out.resize(std::max<size_t>(out.size(), h.header_size), 0);
  for (const X10Color& c : colors) append(out, bytesOf(c));
  append(out, pixels);
  return out;
}

Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t& b : out) {
    // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same everywhere. The
    // byte comes from bits 16 to 23 because the lowest bits of such a generator repeat quickly.
    // Seed 1 gives 0x41C67EA6, so the first byte is 0xC6.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

}  // namespace xwdtest
