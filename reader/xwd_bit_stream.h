// SPDX-License-Identifier: MIT
// Values of 1 to 32 bits in a stream of bytes, most significant bit first:
// packed pixels and merged plane rows. Internal to reader/.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The bits-wide value at bit position pos; touches only the bytes it spans.
inline uint32_t xwdFetchBits(const uint8_t* source, uint64_t pos, uint32_t bits) {
  const uint8_t* p = source + static_cast<size_t>(pos >> 3);
  const uint32_t off = static_cast<uint32_t>(pos & 7u);
  const uint32_t bytes = (off + bits + 7) / 8;
  uint64_t window = 0;
  for (uint32_t t = 0; t < bytes; ++t) window = (window << 8) | p[t];
  window <<= 8 * (5 - bytes);
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  return static_cast<uint32_t>((window >> (40 - off - bits)) & mask);
}

// ORs the bits-wide value into the stream at bit position pos; touches only
// the bytes it spans.
inline void xwdStoreBits(uint8_t* dest, uint64_t pos, uint32_t value, uint32_t bits) {
  uint8_t* p = dest + static_cast<size_t>(pos >> 3);
  const uint32_t off = static_cast<uint32_t>(pos & 7u);
  const uint32_t bytes = (off + bits + 7) / 8;
  const uint64_t window = uint64_t{value} << (40 - off - bits);
  for (uint32_t t = 0; t < bytes; ++t) {
    p[t] = static_cast<uint8_t>(p[t] | static_cast<uint8_t>(window >> (32 - 8 * t)));
  }
}
