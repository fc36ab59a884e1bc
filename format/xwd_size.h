// Checked size arithmetic for every value that a file field drives. Products
// and sums are taken in 64 bits; a result is usable only if it fits in 32.
#pragma once

#include <stdint.h>

constexpr uint64_t XWD_SIZE_LIMIT = 0xFFFFFFFFu;

inline bool xwdFits32(uint64_t value) { return value <= XWD_SIZE_LIMIT; }

// Bytes of a row of width pixels at bits each, padded to 32 bits.
inline uint64_t xwdPaddedRow(uint64_t width, uint64_t bits) {
  return ((width * bits + 31) / 32) * 4;
}
