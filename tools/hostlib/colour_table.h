// SPDX-License-Identifier: MIT
// The colours of a picture given as 8-bit RGB rows, while there are at most
// 256 of them: each colour gets the next index when it is first seen. What
// a PNG written as a palette and an XWD saved at 8 bits both count.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/hostlib/pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define XWDHOST_COLOUR_SSE2 1
#endif

namespace xwdhost {

class ColourTable {
 public:
  static constexpr size_t kMaxColours = 256;

  // One index a pixel of the row into out; false at the first colour past
  // 256 (out is then written only in part).
  bool indexRow(const uint8_t* rgb, uint32_t width, uint8_t* out) {
    if (width == 0) return true;
    uint32_t x = 0;
#if XWDHOST_COLOUR_SSE2
    // Sixteen pixels that each repeat the pixel before them (the inside of
    // a window) with three compares and one store; others each looked up
    // with no branch but the rare miss. A branch a pixel on whether it
    // repeats would be a guess at a screen's edges and text. Every load
    // stays within the row.
    if (width >= 18) {
      const int first = lookup(keyAt(rgb));
      if (first < 0) return false;
      out[0] = uint8_t(first);
      for (x = 1; x + 17 <= width; x += 16) {
        const uint8_t* p = rgb + size_t{x} * 3;
        const __m128i same = _mm_and_si128(_mm_and_si128(sameAsBefore(p), sameAsBefore(p + 16)),
                                           sameAsBefore(p + 32));
        if (_mm_movemask_epi8(same) == 0xFFFF) {
          std::memset(out + x, out[x - 1], 16);
          continue;
        }
        for (uint32_t k = 0; k < 16; ++k) {
          const int found = lookup(keyAt(p + 3 * k));
          if (found < 0) return false;
          out[x + k] = uint8_t(found);
        }
      }
    }
#endif
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    // A pixel is read as four bytes, its own three and the next pixel's
    // first, so every pixel but the last (read apart) costs one load.
    const uint32_t whole = width - 1;
    for (rgb += size_t{x} * 3; x < whole; ++x, rgb += 3) {
      const uint32_t k = keyAt(rgb);
      if (k != last) {
        const int found = lookup(k);
        if (found < 0) return false;
        last = k;
        lastIndex = uint8_t(found);
      }
      out[x] = lastIndex;
    }
    const uint32_t k = uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
    const int found = k == last ? lastIndex : lookup(k);
    if (found < 0) return false;
    out[whole] = uint8_t(found);
    return true;
  }

  const std::vector<Rgb>& colours() const { return colours_; }

  // The index of one colour, given the next one when new; -1 past 256.
  int indexOf(Rgb c) { return lookup(uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16); }

 private:
  // A sixteenth full at most: nearly every colour lies in its first slot.
  static constexpr uint32_t kSlots = 4096;

  // red | green << 8 | blue << 16 of the pixel at p, from a load of four
  // bytes (the next pixel's first included).
  static uint32_t keyAt(const uint8_t* p) {
    uint32_t four;
    std::memcpy(&four, p, 4);
    if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
    return four & 0xFFFFFFu;
  }

#if XWDHOST_COLOUR_SSE2
  // Where the 16 bytes at p equal the 16 bytes 3 before them.
  static __m128i sameAsBefore(const uint8_t* p) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3)));
  }
#endif

  static uint32_t home(uint32_t key) { return (key * 0x9E3779B1u) >> 20; }

  int lookup(uint32_t key) {
    const uint32_t slot = home(key);
    if (keys_[slot] == key + 1) [[likely]]
      return values_[slot];
    return find(key);
  }

  int find(uint32_t key) {
    uint32_t slot = home(key);
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == key + 1) return values_[slot];
      if (keys_[slot] == 0) break;
    }
    if (colours_.size() == kMaxColours) return -1;
    keys_[slot] = key + 1;
    values_[slot] = uint8_t(colours_.size());
    colours_.push_back(Rgb{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)});
    return values_[slot];
  }

  std::vector<Rgb> colours_;
  uint32_t keys_[kSlots] = {};  // key + 1; 0 is free
  uint8_t values_[kSlots] = {};
};

}  // namespace xwdhost
