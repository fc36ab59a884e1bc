// Small files of every layout and version, with and without a colormap,
// for the reliability tests: built byte by byte, most significant byte
// first, from the shared header builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xwd_bytes.h"

namespace reliability {

using Bytes = std::vector<uint8_t>;

inline Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

inline uint32_t hostRow(uint64_t width, uint64_t bits) {
  return static_cast<uint32_t>(((width * bits + 31) / 32) * 4);
}

// A version-7 header in host order: layout, depth, bits per pixel (Z rows),
// visual, masks; rows padded to 32 bits.
inline XWDFileHeader v7(uint32_t format, uint32_t depth, uint32_t bpp, uint32_t width,
                        uint32_t height, uint32_t visual, uint32_t red = 0, uint32_t green = 0,
                        uint32_t blue = 0) {
  XWDFileHeader h = xwdtest::header11(width, height, depth);
  h.pixmap_format = format;
  h.bits_per_pixel = bpp;
  h.visual_class = visual;
  h.red_mask = red;
  h.green_mask = green;
  h.blue_mask = blue;
  h.bytes_per_line = hostRow(width, format == XWD_Z_PIXMAP ? bpp : 1);
  return h;
}

inline X10Header v6(uint32_t format, int32_t planes, int32_t width, int32_t height, uint32_t type) {
  X10Header h = xwdtest::header10(width, height, planes);
  h.pixmap_format = format;
  h.display_type = type;
  return h;
}

// The whole file: header, zeros up to header_size, ncolors entries, then
// `pixels` bytes of pixel data (all the image holds when pixels is -1).
inline Bytes file11(const XWDFileHeader& h, int64_t pixels = -1, uint32_t seed = 7) {
  Bytes out = xwdtest::bytesOf(h);
  out.resize(h.header_size < 100 ? 100 : h.header_size, 0);
  for (uint32_t i = 0; i < h.ncolors && i < 4096; ++i) {
    XWDColor c{};
    c.pixel = i;
    c.red = static_cast<uint16_t>(i * 0x1111u);
    c.green = static_cast<uint16_t>(0xFFFFu - i * 0x0707u);
    c.blue = static_cast<uint16_t>(i * 0x3131u);
    c.flags = XWD_DO_RED | XWD_DO_GREEN | XWD_DO_BLUE;
    xwdtest::append(out, xwdtest::bytesOf(c));
  }
  const uint64_t planes = h.pixmap_format == XWD_XY_PIXMAP ? h.pixmap_depth : 1;
  const uint64_t image = planes * h.bytes_per_line * h.pixmap_height;
  xwdtest::append(out, noise(static_cast<size_t>(pixels < 0 ? image : uint64_t(pixels)), seed));
  return out;
}

inline Bytes file10(const X10Header& h, int64_t pixels = -1, uint32_t seed = 9) {
  Bytes out = xwdtest::bytesOf(h);
  out.resize(h.header_size < 40 ? 40 : h.header_size, 0);
  for (int i = 0; i < h.window_ncolors && i < 4096; ++i) {
    X10Color c{};
    c.pixel = static_cast<uint16_t>(i);
    c.red = static_cast<uint16_t>(i * 0x1111);
    c.green = static_cast<uint16_t>(0xFFFF - i * 0x0707);
    c.blue = static_cast<uint16_t>(i * 0x3131);
    xwdtest::append(out, xwdtest::bytesOf(c));
  }
  const uint64_t width = static_cast<uint32_t>(h.pixmap_width);
  const uint64_t height = static_cast<uint32_t>(h.pixmap_height);
  const uint64_t planes = static_cast<uint32_t>(h.display_planes);
  const uint64_t image = h.pixmap_format == XWD10_XY_FORMAT ? hostRow(width, 1) * height * planes
                                                            : hostRow(width, planes) * height;
  xwdtest::append(out, noise(static_cast<size_t>(pixels < 0 ? image : uint64_t(pixels)), seed));
  return out;
}

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// Every layout of both versions, with and without a colormap, three rows.
inline std::vector<NamedFile> representativeFiles() {
  auto with = [](XWDFileHeader h, uint32_t colors) {
    h.ncolors = colors;
    h.colormap_entries = colors;
    return file11(h);
  };
  auto with10 = [](X10Header h, int16_t colors) {
    h.window_ncolors = colors;
    return file10(h);
  };
  return {
      {"v7_z8_colormap", with(v7(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_z8_fixed", with(v7(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR), 0)},
      {"v7_z1_gray", with(v7(XWD_Z_PIXMAP, 1, 1, 10, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z4_in_8_bits_colormap", with(v7(XWD_Z_PIXMAP, 4, 8, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_z8_in_32_bits", with(v7(XWD_Z_PIXMAP, 8, 32, 7, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z3_gray_ramp", with(v7(XWD_Z_PIXMAP, 3, 8, 7, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z24_truecolor",
       with(v7(XWD_Z_PIXMAP, 24, 32, 7, 3, XWD_TRUE_COLOR, 0xFF0000, 0xFF00, 0xFF), 0)},
      {"v7_z16_direct_colormap",
       with(v7(XWD_Z_PIXMAP, 16, 16, 7, 3, XWD_DIRECT_COLOR, 0xF800, 0x07E0, 0x1F), 8)},
      {"v7_z8_truecolor_colormap",
       with(v7(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_TRUE_COLOR, 0x07, 0x38, 0xC0), 8)},
      {"v7_bitmap_colormap", with(v7(XWD_XY_BITMAP, 1, 1, 37, 3, XWD_STATIC_GRAY), 2)},
      {"v7_bitmap", with(v7(XWD_XY_BITMAP, 1, 1, 37, 3, XWD_STATIC_GRAY), 0)},
      {"v7_xy4_colormap", with(v7(XWD_XY_PIXMAP, 4, 1, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_xy4_fixed", with(v7(XWD_XY_PIXMAP, 4, 1, 7, 3, XWD_PSEUDO_COLOR), 0)},
      {"v7_xy16_truecolor",
       with(v7(XWD_XY_PIXMAP, 16, 1, 7, 3, XWD_TRUE_COLOR, 0xF800, 0x07E0, 0x1F), 0)},
      {"v6_z8_colormap", with10(v6(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR), 16)},
      {"v6_z8_fixed", with10(v6(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR), 0)},
      {"v6_z1_gray", with10(v6(XWD10_Z_FORMAT, 1, 10, 3, XWD_STATIC_GRAY), 0)},
      {"v6_xy4_colormap", with10(v6(XWD10_XY_FORMAT, 4, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v6_xy4_gray", with10(v6(XWD10_XY_FORMAT, 4, 7, 3, XWD_GRAY_SCALE), 0)},
      {"v6_z6_ramp", with10(v6(XWD10_Z_FORMAT, 6, 10, 3, XWD_PSEUDO_COLOR), 0)},
  };
}

}  // namespace reliability
