// SPDX-License-Identifier: MIT
#include "tools/hostlib/pixels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define XWDHOST_MAP_VBMI 1
#endif

namespace xwdhost {

namespace {

#if XWDHOST_MAP_VBMI
// 64 bytes a step: two 128-entry byte permutes, chosen by each index's top
// bit. The last step loads and stores only the bytes that are there.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i mapped(__m512i index,
                                                                             __m512i t0, __m512i t1,
                                                                             __m512i t2,
                                                                             __m512i t3) {
  // Each permute looks only at the low 7 bits of an index, so both table halves are looked up and
  // bit 7 picks the result. Index 200 finds table[72] in low and table[200] in high; its top bit
  // is set, so high wins.
  const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
  const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void mapBytesVbmi(const uint8_t* in,
                                                                         size_t count,
                                                                         const uint8_t* table,
                                                                         uint8_t* out) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    _mm512_storeu_si512(out + i, mapped(_mm512_loadu_si512(in + i), t0, t1, t2, t3));
  }
  if (i < count) {
    // Between 1 and 63 bytes remain, so the shift stays in range. With count 70, 6 are left and
    // the mask is 0x3F.
    const __mmask64 there = (__mmask64{1} << (count - i)) - 1;
    _mm512_mask_storeu_epi8(out + i, there,
                            mapped(_mm512_maskz_loadu_epi8(there, in + i), t0, t1, t2, t3));
  }
}
#endif

}  // namespace

void mapBytes(const uint8_t* in, size_t count, const uint8_t (&table)[256], uint8_t* out) {
#if XWDHOST_MAP_VBMI
  // The processor is asked once, on the first call; the vector code may run only where these
  // instructions exist.
  static const bool permutes =
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  if (permutes) {
    mapBytesVbmi(in, count, table, out);
    return;
  }
#endif
  for (size_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

bool isDecodableDepth(uint32_t bits) {
  return (bits >= 1 && bits <= 8) || bits == 16 || bits == 24 || bits == 32;
}

void decodeRow(const uint8_t* row, uint32_t width, uint32_t bits,
               const std::vector<RGBQuad>& palette, uint8_t* rgb) {
  if (bits <= 8) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t value = packedPixel(row, x, bits);
      uint8_t* out = rgb + size_t{x} * 3;
      if (palette.empty()) {
        out[0] = out[1] = out[2] = greyRampValue(value, bits);
      } else if (value < palette.size()) {
        out[0] = palette[value].red;
        out[1] = palette[value].green;
        out[2] = palette[value].blue;
      } else {
        out[0] = out[1] = out[2] = 0;
      }
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* out = rgb + size_t{x} * 3;
    if (bits == 16) {
      uint32_t v = uint32_t{row[2 * x]} | (uint32_t{row[2 * x + 1]} << 8);
      uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      out[0] = xwdIntensity8(r, 31);
      out[1] = xwdIntensity8(g, 63);
      out[2] = xwdIntensity8(b, 31);
    } else {
      const uint8_t* in = row + size_t{x} * (bits / 8);
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

}  // namespace xwdhost
