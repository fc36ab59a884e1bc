// SPDX-License-Identifier: MIT
#include "reader/xwd_byte_order.h"

#include <string.h>

namespace {

constexpr XwdByteTable xwdMakeBitReverse() {
  XwdByteTable table{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 8; ++b) {
      if ((v >> b) & 1u) r |= 0x80u >> b;
    }
    table.value[v] = static_cast<uint8_t>(r);
  }
  return table;
}

// Sixteen bytes as lanes of 8, 16 and 32 bits, in GCC's and Clang's vector
// extension: plain operators that become SIMD instructions where the target
// has them (SSE2 on x86-64) and ordinary code where it has none. Each is
// copied in and out with memcpy, so rows need no alignment.
typedef uint8_t XwdBytes16 __attribute__((vector_size(16)));
typedef uint16_t XwdHalves8 __attribute__((vector_size(16)));
typedef uint32_t XwdWords4 __attribute__((vector_size(16)));

inline void xwdReverseBytes(uint8_t* p, uint32_t n) {
  for (uint32_t a = 0, b = n - 1; a < b; ++a, --b) {
    const uint8_t t = p[a];
    p[a] = p[b];
    p[b] = t;
  }
}

// Transforms each whole block of 16 of the first `length` bytes in place,
// seen as Lanes; returns how many bytes that covered.
template <typename Lanes, void (*Transform)(Lanes&)>
uint32_t xwdEachBlock(uint8_t* row, uint32_t length) {
  uint32_t i = 0;
  for (; i + 16 <= length; i += 16) {
    Lanes lanes;
    memcpy(&lanes, row + i, 16);
    Transform(lanes);
    memcpy(row + i, &lanes, 16);
  }
  return i;
}

inline void xwdSwapHalfBytes(XwdHalves8& halves) { halves = (halves << 8) | (halves >> 8); }

// A group of four reversed as its two halves swapped, each half's bytes
// swapped: shifts that every target's vectors have.
inline void xwdReverseWordBytes(XwdHalves8& halves) {
  XwdWords4 words = reinterpret_cast<XwdWords4>((halves << 8) | (halves >> 8));
  words = (words << 16) | (words >> 16);
  halves = reinterpret_cast<XwdHalves8>(words);
}

// Nibbles, then pairs, then single bits trade places.
inline void xwdReverseByteBits(XwdBytes16& bytes) {
  bytes = ((bytes >> 4) & 0x0F) | ((bytes << 4) & 0xF0);
  bytes = ((bytes >> 2) & 0x33) | ((bytes << 2) & 0xCC);
  bytes = ((bytes >> 1) & 0x55) | ((bytes << 1) & 0xAA);
}

// Each of the first `length` bytes, taken two at a time, swapped with its
// neighbour; returns how many bytes that covered. Like each loop below, a
// function of its own on a 64-byte boundary: where its loop lies then
// depends on nothing else in the module, and a change elsewhere cannot slow
// it down.
__attribute__((noinline, aligned(64))) uint32_t xwdSwap16(uint8_t* row, uint32_t length) {
  uint32_t i = xwdEachBlock<XwdHalves8, xwdSwapHalfBytes>(row, length);
  for (; i + 2 <= length; i += 2) xwdReverseBytes(row + i, 2);
  return i;
}

// Bytes 0 and 2 of each group of three trade places. Sixteen bytes at a
// time over blocks of 48 (sixteen groups): a byte comes from two places on
// (byte 0 of a group), stays (byte 1) or comes from two places back (byte
// 2). The neighbours are read before the block is written, and never from
// another block, as no group crosses one.
struct XwdSwap24Masks {
  uint8_t from[3][3][16];  // [vector of the block][byte 0, 1, 2 of a group]
};

constexpr XwdSwap24Masks xwdMakeSwap24Masks() {
  XwdSwap24Masks m = {};
  for (uint32_t v = 0; v < 3; ++v) {
    for (uint32_t i = 0; i < 16; ++i) m.from[v][(16 * v + i) % 3][i] = 0xFF;
  }
  return m;
}

constexpr XwdSwap24Masks XWD_SWAP24 = xwdMakeSwap24Masks();

__attribute__((noinline, aligned(64))) uint32_t xwdSwap24(uint8_t* row, uint32_t length) {
  // In registers: a store to the row may not make them be read again.
  XwdBytes16 from[3][3];
  static_assert(sizeof from == sizeof XWD_SWAP24.from);
  memcpy(from, XWD_SWAP24.from, sizeof from);
  const XwdBytes16 zero = {};
  uint32_t i = 0;
  for (; i + 48 <= length; i += 48) {
    XwdBytes16 at[3];
    XwdBytes16 ahead[3];   // the bytes two places on
    XwdBytes16 behind[3];  // the bytes two places back
    for (uint32_t v = 0; v < 3; ++v) memcpy(&at[v], row + i + 16 * v, 16);
    memcpy(&ahead[0], row + i + 2, 16);
    memcpy(&ahead[1], row + i + 18, 16);
    ahead[2] = __builtin_shufflevector(at[2], zero, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                       16, 16);
    behind[0] = __builtin_shufflevector(zero, at[0], 0, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                        26, 27, 28, 29);
    memcpy(&behind[1], row + i + 14, 16);
    memcpy(&behind[2], row + i + 30, 16);
    for (uint32_t v = 0; v < 3; ++v) {
      const XwdBytes16 out =
          (ahead[v] & from[v][0]) | (at[v] & from[v][1]) | (behind[v] & from[v][2]);
      memcpy(row + i + 16 * v, &out, 16);
    }
  }
  for (; i + 3 <= length; i += 3) xwdReverseBytes(row + i, 3);
  return i;
}

// Each group of four bytes reversed; returns how many bytes that covered.
__attribute__((noinline, aligned(64))) uint32_t xwdSwap32(uint8_t* row, uint32_t length) {
  uint32_t i = xwdEachBlock<XwdHalves8, xwdReverseWordBytes>(row, length);
  for (; i + 4 <= length; i += 4) xwdReverseBytes(row + i, 4);
  return i;
}

// Every bit of every byte in reverse order.
__attribute__((noinline, aligned(64))) void xwdReverseBits(uint8_t* row, uint32_t length) {
  uint32_t i = xwdEachBlock<XwdBytes16, xwdReverseByteBits>(row, length);
  for (; i < length; ++i) row[i] = XWD_BIT_REVERSE.value[row[i]];
}

}  // namespace

const XwdByteTable XWD_BIT_REVERSE = xwdMakeBitReverse();

int32_t xwdConvertRow(uint8_t* row, uint32_t rowLength, const XWDFileHeader* header) {
  if (!xwdIsBitmapData11(header)) {
    // The bytes after the last whole pixel stay.
    if (header->byte_order != XWD_MSB_FIRST) return SUCCESS;
    if (header->bits_per_pixel == 16) xwdSwap16(row, rowLength);
    if (header->bits_per_pixel == 24) xwdSwap24(row, rowLength);
    if (header->bits_per_pixel == 32) xwdSwap32(row, rowLength);
    return SUCCESS;
  }
  const uint32_t unitBytes = xwdUnitBytes(header->bitmap_unit);
  if (xwdUnitsReversed11(header) && unitBytes != 1) {
    if (unitBytes == 0) return ERROR_FILE_FORMAT;
    // A row that ends inside a unit (padding finer than the unit) has its
    // last bytes reversed among themselves, as a shorter unit.
    const uint32_t whole = unitBytes == 4 ? xwdSwap32(row, rowLength) : xwdSwap16(row, rowLength);
    if (whole < rowLength) xwdReverseBytes(row + whole, rowLength - whole);
  }
  if (header->bitmap_bit_order == XWD_LSB_FIRST) xwdReverseBits(row, rowLength);
  return SUCCESS;
}
