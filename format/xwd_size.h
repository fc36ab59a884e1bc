// SPDX-License-Identifier: MIT
// Checked size arithmetic for every value that a file field drives. Products
// and sums are taken in 64 bits; a result is usable only if it fits in 32.
#pragma once

#include <stdint.h>

// The largest size or file position a 32-bit field or seek holds.
constexpr uint64_t XWD_SIZE_LIMIT = 0xFFFFFFFFu;
// The largest length that a signed 32-bit count holds (row lengths handed
// to the plane merger and to the host).
constexpr uint64_t XWD_SIGNED_SIZE_LIMIT = 0x7FFFFFFFu;

inline bool xwdFits32(uint64_t value) { return value <= XWD_SIZE_LIMIT; }

inline bool xwdFitsSigned32(uint64_t value) { return value <= XWD_SIGNED_SIZE_LIMIT; }

// Bytes of a row of width pixels at bits each, padded to 32 bits.
inline uint64_t xwdPaddedRow(uint64_t width, uint64_t bits) {
  return ((width * bits + 31) / 32) * 4;
}

// Bytes that width pixels at bits each fill, unpadded.
inline uint64_t xwdPackedRow(uint64_t width, uint64_t bits) { return (width * bits + 7) / 8; }

// Where count entries of entrySize bytes end when they follow start.
inline uint64_t xwdEnd(uint64_t start, uint64_t count, uint64_t entrySize) {
  return start + count * entrySize;
}

// File offset of row `row` of plane `plane`, where each plane holds its
// `rows` rows of rowBytes one after another from start.
inline uint64_t xwdPlaneRowOffset(uint64_t start, uint64_t plane, uint64_t rows, uint64_t row,
                                  uint64_t rowBytes) {
  return start + (plane * rows + row) * rowBytes;
}

// True when count blocks of size bytes from start end where a 32-bit file
// position still reaches. start must fit in 32 bits and size be above 0.
inline bool xwdReaches32(uint64_t start, uint64_t count, uint64_t size) {
  return count <= (XWD_SIZE_LIMIT + 1 - start) / size;
}
