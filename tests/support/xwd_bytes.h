// Builds XWD file bytes for tests: headers and colour entries given in host
// order come out most significant byte first, as files store them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/xwd_format.h"

namespace xwdtest {

using Bytes = std::vector<uint8_t>;

// The shift is signed so that the loop can end at -8. Each cast keeps the low 8 bits: 0x01020304
// gives 01 02 03 04.
inline void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
inline void put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// `more` must not be `out` itself, as a vector cannot insert a range of its own elements.
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A loadable version-7 ZPixmap header of width x height at depth 8.
inline XWDFileHeader header11(uint32_t width, uint32_t height, uint32_t depth = 8) {
  // Zeroing first leaves the colour counts and masks at 0, so the header announces no colormap.
  XWDFileHeader h{};
  // 25 fields of 4 bytes, as bytesOf writes them.
  h.header_size = 100;
  h.file_version = 7;
  h.pixmap_format = XWD_Z_PIXMAP;
  h.pixmap_depth = depth;
  h.pixmap_width = width;
  h.pixmap_height = height;
  h.byte_order = XWD_LSB_FIRST;
  h.bitmap_unit = 8;
  h.bitmap_bit_order = XWD_MSB_FIRST;
  h.bitmap_pad = 32;
  h.bits_per_pixel = depth;
  // The product is taken in 64 bits so that a large width does not wrap before the division. Width
  // 5 at depth 8 is 40 bits, which rounds up to two 32-bit words, 8 bytes.
  h.bytes_per_line = uint32_t(((uint64_t{width} * depth + 31) / 32) * 4);
  h.visual_class = XWD_PSEUDO_COLOR;
  h.window_width = width;
  h.window_height = height;
  return h;
}

// A loadable version-6 Z-format header.
inline X10Header header10(int32_t width, int32_t height, int32_t planes = 8) {
  X10Header h{};
  // Seven 32-bit fields and six 16-bit ones: 28 + 12 bytes.
  h.header_size = 40;
  h.file_version = 6;
  h.display_type = XWD_PSEUDO_COLOR;
  h.display_planes = planes;
  h.pixmap_format = XWD10_Z_FORMAT;
  h.pixmap_width = width;
  h.pixmap_height = height;
  return h;
}

inline Bytes bytesOf(const XWDFileHeader& h) {
  uint32_t fields[25];
  // Relies on the structure being 25 unpadded 32-bit fields in file order.
  std::memcpy(fields, &h, sizeof fields);
  Bytes out;
  for (uint32_t field : fields) put32(out, field);
  return out;
}

// Written field by field, because the widths are mixed.
inline Bytes bytesOf(const X10Header& h) {
  Bytes out;
  put32(out, h.header_size);
  put32(out, h.file_version);
  put32(out, h.display_type);
  put32(out, uint32_t(h.display_planes));
  put32(out, h.pixmap_format);
  put32(out, uint32_t(h.pixmap_width));
  put32(out, uint32_t(h.pixmap_height));
  put16(out, h.window_width);
  put16(out, h.window_height);
  put16(out, h.window_x);
  put16(out, h.window_y);
  put16(out, h.window_bdrwidth);
  put16(out, uint16_t(h.window_ncolors));
  return out;
}

// Comes to 12 bytes, the pad byte included.
inline Bytes bytesOf(const XWDColor& c) {
  Bytes out;
  put32(out, c.pixel);
  put16(out, c.red);
  put16(out, c.green);
  put16(out, c.blue);
  out.push_back(c.flags);
  out.push_back(c.pad);
  return out;
}

inline Bytes bytesOf(const X10Color& c) {
  Bytes out;
  put16(out, c.pixel);
  put16(out, c.red);
  put16(out, c.green);
  put16(out, c.blue);
  return out;
}

}  // namespace xwdtest
