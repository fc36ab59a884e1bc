// SPDX-License-Identifier: MIT
// Pixel rows as the host keeps them: padded row lengths, packed pixels of 1
// to 8 bits (first pixel in the most significant bits of the first byte),
// 32-bit pixels as B, G, R, X bytes, and conversion of rows to 8-bit RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/xwd_gray.h"
#include "format/xwd_size.h"
#include "host/xwdhost.h"

namespace xwdhost {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline uint32_t packRgb(Rgb c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
inline Rgb unpackRgb(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline bool isGrey(Rgb c) { return c.r == c.g && c.g == c.b; }
// Rec. 601 luma, rounded.
inline uint8_t luma(Rgb c) {
  return uint8_t((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

// Bytes in a row of width pixels at bits each, padded to 32 bits as the
// module pads them; 64-bit so that a caller can check it fits before it
// sizes anything.
inline uint64_t paddedRowBytes(uint64_t width, uint64_t bits) { return xwdPaddedRow(width, bits); }

// Pixel x of a packed row of 1 to 8 bits per pixel.
inline uint32_t packedPixel(const uint8_t* row, uint32_t x, uint32_t bits) {
  uint64_t bit = uint64_t{x} * bits;
  const uint8_t* p = row + bit / 8;
  uint32_t shift = uint32_t(bit % 8);
  // A pixel may straddle two bytes when bits does not divide 8 (3, 5, 6, 7).
  uint32_t window = (uint32_t{p[0]} << 8) | (shift + bits > 8 ? p[1] : 0u);
  return (window >> (16 - shift - bits)) & ((1u << bits) - 1u);
}

inline void setPackedPixel(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value) {
  uint64_t bit = uint64_t{x} * bits;
  uint8_t* p = row + bit / 8;
  uint32_t shift = uint32_t(bit % 8);
  uint32_t mask = ((1u << bits) - 1u) << (16 - shift - bits);
  uint32_t window = (uint32_t{p[0]} << 8) | (shift + bits > 8 ? p[1] : 0u);
  window = (window & ~mask) | ((value << (16 - shift - bits)) & mask);
  p[0] = uint8_t(window >> 8);
  if (shift + bits > 8) p[1] = uint8_t(window);
}

// The grey a pixel value of bits bits stands for when no palette is
// attached: the StaticGray ramp, 0 black and the largest value white.
inline uint8_t greyRampValue(uint32_t value, uint32_t bits) { return xwdGrayLevel(value, bits); }

// Decodes one host bitmap row of width pixels to R, G, B bytes. Depths 1 to
// 8 go through palette (an index past its end is black) or, when palette
// is empty, the grey ramp; 16 is 5-6-5 in a little-endian word, 24 is B, G,
// R and 32 is B, G, R, X.
void decodeRow(const uint8_t* row, uint32_t width, uint32_t bits,
               const std::vector<RGBQuad>& palette, uint8_t* rgb);

bool isDecodableDepth(uint32_t bits);

// out[i] = table[in[i]] for every i < count; out may be in.
void mapBytes(const uint8_t* in, size_t count, const uint8_t (&table)[256], uint8_t* out);

}  // namespace xwdhost
