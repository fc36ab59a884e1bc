// SPDX-License-Identifier: MIT
// Builds the bytes of XWD files for the tests, the fuzz seed corpus and the
// benchmarks. Headers and colour entries are given in host order and come
// out as files store them, most significant byte first, written here byte
// by byte without the module's own conversions, so a test of the module
// never checks it against its own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/xwd_format.h"

namespace xwdtest {

using Bytes = std::vector<uint8_t>;

// Templates, so that tests holding files in a std::string write them too.
template <typename Out>
void putBe32(Out& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<typename Out::value_type>(value >> shift));
  }
}
template <typename Out>
void putBe16(Out& out, uint32_t value) {
  out.push_back(static_cast<typename Out::value_type>(value >> 8));
  out.push_back(static_cast<typename Out::value_type>(value));
}

void append(Bytes& out, const Bytes& more);

// A pixel value of `size` bytes at `at` in byteOrder (XWD_LSB_FIRST or
// XWD_MSB_FIRST), as Z rows of 16, 24 and 32 bits hold them.
void storeInByteOrder(uint8_t* at, uint32_t value, uint32_t size, uint32_t byteOrder);

// A row of width pixels of bits each, padded to 32 bits: the rows of every
// file built here, and the rows a host's bitmap holds.
uint64_t paddedRowBytes(uint64_t width, uint64_t bits);

// A loadable version-7 header: the layout given, rows padded to 32 bits
// (Z rows of bitsPerPixel, XY and bitmap rows of single bits), in the byte
// and bit order this module writes, 8-bit units, no colormap.
XWDFileHeader header11(uint32_t format, uint32_t depth, uint32_t bitsPerPixel, uint32_t width,
                       uint32_t height, uint32_t visual = XWD_PSEUDO_COLOR);
XWDFileHeader withMasks(XWDFileHeader h, uint32_t red, uint32_t green, uint32_t blue);
// The orders and scan-line unit of the X server that made the dump.
XWDFileHeader withServer(XWDFileHeader h, uint32_t byteOrder, uint32_t bitOrder, uint32_t unit);

// A loadable version-6 header, no colormap.
X10Header header10(uint32_t format, int32_t planes, int32_t width, int32_t height,
                   uint32_t displayType = XWD_PSEUDO_COLOR);

// An entry whose red, green and blue are all to be used.
XWDColor color11(uint16_t red, uint16_t green, uint16_t blue, uint32_t pixel = 0);
X10Color color10(uint16_t red, uint16_t green, uint16_t blue, uint16_t pixel = 0);

Bytes bytesOf(const XWDFileHeader& h);
Bytes bytesOf(const X10Header& h);
Bytes bytesOf(const XWDColor& c);
Bytes bytesOf(const X10Color& c);

// The pixel bytes the header describes: every row of every plane.
uint64_t imageBytes11(const XWDFileHeader& h);
uint64_t imageBytes10(const X10Header& h);

// The whole file: the header, the window name and zero bytes up to
// header_size, the colour entries, then the pixel bytes.
Bytes file11(const XWDFileHeader& h, const std::vector<XWDColor>& colors, const Bytes& pixels,
             const std::string& windowName = "");
// The same for version 6: zero bytes up to header_size.
Bytes file10(const X10Header& h, const std::vector<X10Color>& colors, const Bytes& pixels);

// Bytes of no pattern that a reader could mistake for structure; the same
// for the same seed on every platform.
Bytes noise(size_t n, uint32_t seed);

}  // namespace xwdtest
