// SPDX-License-Identifier: MIT
// Small files of every layout and version, with and without a colormap,
// for the reliability tests: built byte by byte, most significant byte
// first, from the shared header builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xwd_file_builder.h"

namespace reliability {

using xwdtest::Bytes;
using xwdtest::noise;

using xwdtest::header10;
using xwdtest::header11;
using xwdtest::withMasks;

// The whole file: header, zeros up to header_size, ncolors entries, then
// `pixels` bytes of pixel data (all the image holds when pixels is -1).
inline Bytes file11(const XWDFileHeader& h, int64_t pixels = -1, uint32_t seed = 7) {
  std::vector<XWDColor> colors;
  // A header that claims more than 4096 colours keeps its claim but gets just 4096 entries, so a
  // huge ncolors cannot blow up the table built here.
  for (uint32_t i = 0; i < h.ncolors && i < 4096; ++i) {
    // The casts keep the low 16 bits, so the channels wrap and differ from entry to entry: entry
    // 15 is red 0xFFFF, green 0x9696 and blue 0xE1DF, the last cut from 0x2E1DF.
    colors.push_back(xwdtest::color11(static_cast<uint16_t>(i * 0x1111u),
                                      static_cast<uint16_t>(0xFFFFu - i * 0x0707u),
                                      static_cast<uint16_t>(i * 0x3131u), i));
  }
  // A smaller `pixels` cuts the file short and a larger one leaves bytes after the image. A header
  // with huge dimensions needs an explicit count, because the default allocates all the image it
  // describes.
  const uint64_t image = xwdtest::imageBytes11(h);
  return xwdtest::file11(h, colors,
                         noise(static_cast<size_t>(pixels < 0 ? image : uint64_t(pixels)), seed));
}

// The version-6 counterpart of file11, with the same 4096-entry limit and the same meaning of
// `pixels`. The pixel number of an entry has 16 bits here, and the other default seed gives
// different pixel bytes.
inline Bytes file10(const X10Header& h, int64_t pixels = -1, uint32_t seed = 9) {
  std::vector<X10Color> colors;
  for (int i = 0; i < h.window_ncolors && i < 4096; ++i) {
    colors.push_back(xwdtest::color10(static_cast<uint16_t>(i * 0x1111),
                                      static_cast<uint16_t>(0xFFFF - i * 0x0707),
                                      static_cast<uint16_t>(i * 0x3131), static_cast<uint16_t>(i)));
  }
  // For 10 x 3 pixels in Z format with 8 planes, a row is 80 bits padded to 12 bytes, so the
  // default is 36 bytes.
  const uint64_t image = xwdtest::imageBytes10(h);
  return xwdtest::file10(h, colors,
                         noise(static_cast<size_t>(pixels < 0 ? image : uint64_t(pixels)), seed));
}

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// Every layout of both versions, with and without a colormap, three rows.
inline std::vector<NamedFile> representativeFiles() {
  // The header is taken by value, so the changes stay in this copy. Both count fields are set
  // together, but file11 builds the entries from ncolors alone.
  auto with = [](XWDFileHeader h, uint32_t colors) {
    h.ncolors = colors;
    h.colormap_entries = colors;
    return file11(h);
  };
  auto with10 = [](X10Header h, int16_t colors) {
    h.window_ncolors = colors;
    return file10(h);
  };
  // The widths leave padding in many rows: 7 pixels of 8 bits take 8 bytes, and 37 single bits
  // also take 8. Files of one version with equal image sizes share their pixel bytes, since the
  // seed is the default.
  return {
      {"v7_z8_colormap", with(header11(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_z8_fixed", with(header11(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_PSEUDO_COLOR), 0)},
      {"v7_z1_gray", with(header11(XWD_Z_PIXMAP, 1, 1, 10, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z4_in_8_bits_colormap", with(header11(XWD_Z_PIXMAP, 4, 8, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_z8_in_32_bits", with(header11(XWD_Z_PIXMAP, 8, 32, 7, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z3_gray_ramp", with(header11(XWD_Z_PIXMAP, 3, 8, 7, 3, XWD_STATIC_GRAY), 0)},
      {"v7_z24_truecolor",
       with(withMasks(header11(XWD_Z_PIXMAP, 24, 32, 7, 3, XWD_TRUE_COLOR), 0xFF0000, 0xFF00, 0xFF),
            0)},
      {"v7_z16_direct_colormap",
       with(withMasks(header11(XWD_Z_PIXMAP, 16, 16, 7, 3, XWD_DIRECT_COLOR), 0xF800, 0x07E0, 0x1F),
            8)},
      {"v7_z8_truecolor_colormap",
       with(withMasks(header11(XWD_Z_PIXMAP, 8, 8, 7, 3, XWD_TRUE_COLOR), 0x07, 0x38, 0xC0), 8)},
      {"v7_bitmap_colormap", with(header11(XWD_XY_BITMAP, 1, 1, 37, 3, XWD_STATIC_GRAY), 2)},
      {"v7_bitmap", with(header11(XWD_XY_BITMAP, 1, 1, 37, 3, XWD_STATIC_GRAY), 0)},
      {"v7_xy4_colormap", with(header11(XWD_XY_PIXMAP, 4, 1, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v7_xy4_fixed", with(header11(XWD_XY_PIXMAP, 4, 1, 7, 3, XWD_PSEUDO_COLOR), 0)},
      {"v7_xy16_truecolor",
       with(withMasks(header11(XWD_XY_PIXMAP, 16, 1, 7, 3, XWD_TRUE_COLOR), 0xF800, 0x07E0, 0x1F),
            0)},
      {"v6_z8_colormap", with10(header10(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR), 16)},
      {"v6_z8_fixed", with10(header10(XWD10_Z_FORMAT, 8, 10, 3, XWD_PSEUDO_COLOR), 0)},
      {"v6_z1_gray", with10(header10(XWD10_Z_FORMAT, 1, 10, 3, XWD_STATIC_GRAY), 0)},
      {"v6_xy4_colormap", with10(header10(XWD10_XY_FORMAT, 4, 7, 3, XWD_PSEUDO_COLOR), 16)},
      {"v6_xy4_gray", with10(header10(XWD10_XY_FORMAT, 4, 7, 3, XWD_GRAY_SCALE), 0)},
      {"v6_z6_ramp", with10(header10(XWD10_Z_FORMAT, 6, 10, 3, XWD_PSEUDO_COLOR), 0)},
  };
}

}  // namespace reliability
