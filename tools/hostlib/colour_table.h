// The colours of a picture given as 8-bit RGB rows, while there are at most
// 256 of them: each colour gets the next index when it is first seen. What
// a PNG written as a palette and an XWD saved at 8 bits both count.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/hostlib/pixels.h"

namespace xwdhost {

class ColourTable {
 public:
  static constexpr size_t kMaxColours = 256;

  // One index a pixel of the row into out; false at the first colour past
  // 256 (out is then written only in part).
  bool indexRow(const uint8_t* rgb, uint32_t width, uint8_t* out) {
    if (width == 0) return true;
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    // A pixel is read as four bytes, its own three and the next pixel's
    // first, so every pixel but the last (read apart) costs one load.
    const uint32_t whole = width - 1;
    for (uint32_t x = 0; x < whole; ++x, rgb += 3) {
      uint32_t four;
      std::memcpy(&four, rgb, 4);
      if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
      const uint32_t key = four & 0xFFFFFFu;
      if (key != last) {
        const int found = find(key);
        if (found < 0) return false;
        last = key;
        lastIndex = uint8_t(found);
      }
      out[x] = lastIndex;
    }
    const uint32_t key = uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
    const int found = key == last ? lastIndex : find(key);
    if (found < 0) return false;
    out[whole] = uint8_t(found);
    return true;
  }

  const std::vector<Rgb>& colours() const { return colours_; }

 private:
  static constexpr uint32_t kSlots = 1024;  // a quarter full at most

  // key is red | green << 8 | blue << 16, as a little-endian load of the
  // pixel's bytes gives it.
  int find(uint32_t key) {
    uint32_t slot = (key * 0x9E3779B1u) >> 22;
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
