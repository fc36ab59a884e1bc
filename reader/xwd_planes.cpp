// SPDX-License-Identifier: MIT
#include "reader/xwd_planes.h"

#include <string.h>

#include <bit>

#include "host/imgcore.h"
#include "reader/xwd_bit_stream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define XWD_MERGE_GFNI 1
#else
#define XWD_MERGE_GFNI 0
#endif

namespace {

// Entry v of table n - 2 holds bit q of v at bit n * q: the eight pixels of
// a plane byte n bits apart, the leftmost (bit 7) highest. ORed in at k for
// plane k, the tables of n planes give eight n-bit pixels, most
// significant bit first from the top.
struct XwdSpreadTables {
  uint64_t value[7][256];
};

constexpr XwdSpreadTables xwdMakeSpreads() {
  XwdSpreadTables tables{};
  for (uint32_t n = 2; n <= 8; ++n) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint64_t s = 0;
      for (uint32_t q = 0; q < 8; ++q) {
        if ((v >> q) & 1u) s |= uint64_t{1} << (n * q);
      }
      tables.value[n - 2][v] = s;
    }
  }
  return tables;
}

constexpr XwdSpreadTables XWD_SPREADS = xwdMakeSpreads();

inline uint64_t xwdToHighFirst(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The eight pixels of byte s of count (up to 8) plane rows, one per byte of
// the result, the leftmost in the least significant: bit k of each is from
// plane row k.
inline uint64_t xwdSpreadLane(const uint8_t* const* rows, uint32_t count, uint32_t s) {
  const uint64_t* spread = XWD_SPREADS.value[8 - 2];
  uint64_t lane = 0;
  for (uint32_t k = 0; k < count; ++k) lane |= spread[rows[k][s]] << k;
  return __builtin_bswap64(lane);
}

inline uint32_t xwdLaneByte(uint64_t lane, uint32_t i) {
  return static_cast<uint32_t>((lane >> (8 * i)) & 0xFFu);
}

// Sixteen bytes in GCC's and Clang's vector extension, the same as in
// reader/xwd_byte_order.cpp: the shuffles below are the byte interleaves
// that SSE2 does in one instruction.
typedef uint8_t XwdBytes16 __attribute__((vector_size(16)));
typedef uint64_t XwdWords2 __attribute__((vector_size(16)));

// a and b interleaved a byte at a time: their first halves into out[0],
// their second halves into out[1]. Vectors go by reference: by value they
// would change the calling convention of targets without SSE.
inline void xwdInterleaveBytes(const XwdBytes16& a, const XwdBytes16& b, XwdBytes16 out[2]) {
  out[0] = __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  out[1] =
      __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// The same two bytes at a time.
inline void xwdInterleavePairs(const XwdBytes16& a, const XwdBytes16& b, XwdBytes16 out[2]) {
  out[0] = __builtin_shufflevector(a, b, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
  out[1] =
      __builtin_shufflevector(a, b, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
}

// The lanes of a group of eight plane rows for columns s and s + 1, as one
// vector.
inline void xwdLanePair(const uint8_t* const* group, uint32_t s, XwdBytes16& pair) {
  pair = reinterpret_cast<XwdBytes16>(
      XwdWords2{xwdSpreadLane(group, 8, s), xwdSpreadLane(group, 8, s + 1)});
}

// The sixteen pixels of two columns, of Bytes (2, 3 or 4) whole bytes: a
// holds the most significant byte of each (xwdLanePair), b the next, and
// so on. Writes 16 * Bytes bytes at out, where the machine keeps words
// least significant byte first.
template <uint32_t Bytes>
inline void xwdStoreInterleaved(uint8_t* out, const XwdBytes16& a, const XwdBytes16& b,
                                const XwdBytes16& c, const XwdBytes16& d) {
  constexpr uint32_t bytes = Bytes;
  XwdBytes16 pixels[4];
  if (bytes == 2) {
    xwdInterleaveBytes(a, b, pixels);
    memcpy(out, pixels, 32);
    return;
  }
  // Three bytes are stored as four, the fourth 0, then packed back.
  XwdBytes16 ab[2];
  XwdBytes16 cd[2];
  xwdInterleaveBytes(a, b, ab);
  xwdInterleaveBytes(c, d, cd);
  xwdInterleavePairs(ab[0], cd[0], pixels);
  xwdInterleavePairs(ab[1], cd[1], pixels + 2);
  if (bytes == 4) {
    memcpy(out, pixels, 64);
    return;
  }
  // Two pixels a word: the second's three bytes moved down onto the
  // first's 0, six bytes a word; each word's last two bytes are written
  // over by the next, the very last left out.
  for (uint32_t v = 0; v < 4; ++v) {
    XwdWords2 words = reinterpret_cast<XwdWords2>(pixels[v]);
    words = (words & 0xFFFFFFu) | ((words >> 8) & 0xFFFFFF000000u);
    const uint64_t first = words[0];
    const uint64_t second = words[1];
    memcpy(out + 12 * v, &first, 8);
    if (v < 3) {
      memcpy(out + 12 * v + 6, &second, 8);
    } else {
      memcpy(out + 12 * v + 6, &second, 6);
    }
  }
}

// One merge under way: plane byte s is next, bit pos of the merged row.
struct XwdMerge {
  uint32_t n;  // bits per pixel, planes 0 to n - 1
  const uint8_t* const* planes;
  uint32_t inLength;
  uint8_t* merged;
  uint64_t outBits;
  uint32_t s;
  uint64_t pos;
};

// N planes of 2 to 8: byte s of each gives N merged bytes, eight pixels.
// The table of rows, s and pos are held in locals, which the stores to the
// merged row cannot touch. Like each merge loop below, a function of its
// own on a 64-byte boundary: where its loop lies then depends on nothing
// else in the module, and a change elsewhere cannot slow it down.
template <uint32_t N>
__attribute__((noinline, aligned(64))) void xwdMergeNarrow(XwdMerge* m) {
  const uint64_t* spread = XWD_SPREADS.value[N - 2];
  const uint8_t* rows[N];
  for (uint32_t k = 0; k < N; ++k) rows[k] = m->planes[k];
  uint8_t* out = m->merged + (m->pos >> 3);
  const uint32_t inLength = m->inLength;
  const uint64_t outLength = m->outBits / 8;
  uint32_t s = m->s;
  // Each column as one 8-byte store while the row has room for it; the
  // next column writes over the bytes past its own N.
  const uint64_t roomy = outLength < 8 ? 0 : (outLength - 8) / N + 1;
  for (; s < inLength && s < roomy; ++s, out += N) {
    uint64_t pixels = 0;
    for (uint32_t k = 0; k < N; ++k) pixels |= spread[rows[k][s]] << k;
    const uint64_t stored = xwdToHighFirst(pixels << (64 - 8 * N));
    memcpy(out, &stored, 8);
  }
  // The whole columns that fit in the last eight bytes, N bytes each.
  const uint64_t whole = outLength / N;
  for (; s < inLength && s < whole; ++s, out += N) {
    uint64_t pixels = 0;
    for (uint32_t k = 0; k < N; ++k) pixels |= spread[rows[k][s]] << k;
    const uint64_t stored = xwdToHighFirst(pixels << (64 - 8 * N));
    memcpy(out, &stored, N);
  }
  m->pos += uint64_t{s - m->s} * 8 * N;
  m->s = s;
}

// Pixels of 16, 24 or 32 bits are whole bytes, most significant first: byte
// g of a pixel is the lane of planes 8 * (bytes - 1 - g) up. The lanes are
// built in registers from a copy of the table of rows, which the stores to
// the merged row cannot touch.
template <uint32_t Bytes>
__attribute__((noinline, aligned(64))) void xwdMergeWholeBytes(XwdMerge* m) {
  constexpr uint64_t step = 64 * Bytes;
  const uint8_t* rows[8 * Bytes];
  for (uint32_t k = 0; k < 8 * Bytes; ++k) rows[k] = m->planes[k];
  uint8_t* merged = m->merged;
  const uint32_t inLength = m->inLength;
  const uint64_t outBits = m->outBits;
  uint32_t s = m->s;
  uint64_t pos = m->pos;
  if constexpr (std::endian::native == std::endian::little) {
    for (; s + 2 <= inLength && pos + 2 * step <= outBits; s += 2, pos += 2 * step) {
      XwdBytes16 a;
      XwdBytes16 b;
      XwdBytes16 c = {};
      XwdBytes16 d = {};
      xwdLanePair(rows + 8 * (Bytes - 1), s, a);
      xwdLanePair(rows + 8 * (Bytes - 2), s, b);
      if constexpr (Bytes >= 3) xwdLanePair(rows + 8 * (Bytes - 3), s, c);
      if constexpr (Bytes == 4) xwdLanePair(rows, s, d);
      xwdStoreInterleaved<Bytes>(merged + (pos >> 3), a, b, c, d);
    }
  }
  for (; s < inLength && pos + step <= outBits; ++s, pos += step) {
    uint64_t lanes[4] = {0, 0, 0, 0};
    for (uint32_t g = 0; g < Bytes; ++g) lanes[g] = xwdSpreadLane(rows + 8 * (Bytes - 1 - g), 8, s);
    uint8_t* out = merged + static_cast<size_t>(pos >> 3);
    for (uint32_t i = 0; i < 8; ++i, out += Bytes) {
      for (uint32_t g = 0; g < Bytes; ++g) out[g] = static_cast<uint8_t>(xwdLaneByte(lanes[g], i));
    }
  }
  m->s = s;
  m->pos = pos;
}

#if XWD_MERGE_GFNI
// The lanes of eight plane rows (xwdSpreadLane) for the sixteen columns s
// to s + 15, two a vector in column order. The rows' bytes are transposed
// so that each column is one 64-bit word, plane 7's byte first; one affine
// step in GF(2) then turns each word's 8 x 8 bit matrix: bit k of byte i
// of the result is bit 7 - i of plane k's byte.
// Planes from count up to 7 count as 0.
__attribute__((target("sse2,gfni"))) inline void xwdLanes16(const uint8_t* const* group,
                                                            uint32_t count, uint32_t s,
                                                            __m128i lanes[8]) {
  __m128i p[8];
  for (uint32_t k = 0; k < 8; ++k) {
    p[k] = k < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(group[k] + s))
                     : _mm_setzero_si128();
  }
  const __m128i a[8] = {_mm_unpacklo_epi8(p[7], p[6]), _mm_unpackhi_epi8(p[7], p[6]),
                        _mm_unpacklo_epi8(p[5], p[4]), _mm_unpackhi_epi8(p[5], p[4]),
                        _mm_unpacklo_epi8(p[3], p[2]), _mm_unpackhi_epi8(p[3], p[2]),
                        _mm_unpacklo_epi8(p[1], p[0]), _mm_unpackhi_epi8(p[1], p[0])};
  // Columns 0-3, 4-7, 8-11 and 12-15 of planes 7 to 4, then of 3 to 0.
  const __m128i b[8] = {_mm_unpacklo_epi16(a[0], a[2]), _mm_unpackhi_epi16(a[0], a[2]),
                        _mm_unpacklo_epi16(a[1], a[3]), _mm_unpackhi_epi16(a[1], a[3]),
                        _mm_unpacklo_epi16(a[4], a[6]), _mm_unpackhi_epi16(a[4], a[6]),
                        _mm_unpacklo_epi16(a[5], a[7]), _mm_unpackhi_epi16(a[5], a[7])};
  // Byte i of each word picks bit 7 - i.
  const __m128i turn = _mm_set1_epi64x(0x0102040810204080);
  for (uint32_t i = 0; i < 4; ++i) {
    lanes[2 * i] = _mm_gf2p8affine_epi64_epi8(turn, _mm_unpacklo_epi32(b[i], b[i + 4]), 0);
    lanes[2 * i + 1] = _mm_gf2p8affine_epi64_epi8(turn, _mm_unpackhi_epi32(b[i], b[i + 4]), 0);
  }
}

// Pixels of Bytes whole bytes, sixteen columns at a time, where the
// processor has the affine step: byte g of a pixel is the lane of planes
// 8 * (Bytes - 1 - g) up, as in xwdMergeWholeBytes.
template <uint32_t Bytes>
__attribute__((target("sse2,gfni"), noinline, aligned(64))) void xwdMergeWholeBytesGfni(
    XwdMerge* m) {
  constexpr uint64_t step = 64 * Bytes;
  const uint8_t* rows[8 * Bytes];
  for (uint32_t k = 0; k < 8 * Bytes; ++k) rows[k] = m->planes[k];
  uint8_t* merged = m->merged;
  const uint32_t inLength = m->inLength;
  const uint64_t outBits = m->outBits;
  uint32_t s = m->s;
  uint64_t pos = m->pos;
  for (; s + 16 <= inLength && pos + 16 * step <= outBits; s += 16, pos += 16 * step) {
    __m128i lanes[4][8];
    for (uint32_t g = 0; g < Bytes; ++g) xwdLanes16(rows + 8 * (Bytes - 1 - g), 8, s, lanes[g]);
    uint8_t* out = merged + (pos >> 3);
    for (uint32_t j = 0; j < 8; ++j, out += 16 * Bytes) {
      if constexpr (Bytes == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lanes[0][j]);
      } else {
        XwdBytes16 byte[4] = {};
        for (uint32_t g = 0; g < Bytes; ++g) byte[g] = reinterpret_cast<XwdBytes16>(lanes[g][j]);
        xwdStoreInterleaved<Bytes>(out, byte[0], byte[1], byte[2], byte[3]);
      }
    }
  }
  m->s = s;
  m->pos = pos;
}

// Pixels of N (2 or 4) bits, sixteen columns at a time: each lane byte is
// a pixel of N bits, and 8 / N of them side by side make a merged byte,
// the leftmost highest, by multiplies that add shifted neighbours.
template <uint32_t N>
__attribute__((target("ssse3,gfni"), noinline, aligned(64))) void xwdMergeNarrowGfni(XwdMerge* m) {
  static_assert(N == 2 || N == 4, "pixels that fill whole bytes");
  const uint8_t* rows[N];
  for (uint32_t k = 0; k < N; ++k) rows[k] = m->planes[k];
  uint8_t* merged = m->merged;
  const uint32_t inLength = m->inLength;
  const uint64_t outBits = m->outBits;
  uint32_t s = m->s;
  uint64_t pos = m->pos;
  // Pairs of pixels as pixel * 2^N + next, then (N = 2) pairs of those.
  const __m128i pairs = _mm_set1_epi16(static_cast<short>(1 << 8 | 1 << N));
  const __m128i quads = _mm_set1_epi32(1 << 16 | 1 << 4);
  for (; s + 16 <= inLength && pos + 128 * N <= outBits; s += 16, pos += 128 * N) {
    __m128i lanes[8];
    xwdLanes16(rows, N, s, lanes);
    uint8_t* out = merged + (pos >> 3);
    if constexpr (N == 4) {
      for (uint32_t j = 0; j < 8; j += 2, out += 16) {
        const __m128i low = _mm_maddubs_epi16(lanes[j], pairs);
        const __m128i high = _mm_maddubs_epi16(lanes[j + 1], pairs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
      }
    } else {
      __m128i words[8];
      for (uint32_t j = 0; j < 8; ++j)
        words[j] = _mm_madd_epi16(_mm_maddubs_epi16(lanes[j], pairs), quads);
      for (uint32_t j = 0; j < 8; j += 4, out += 16) {
        const __m128i low = _mm_packs_epi32(words[j], words[j + 1]);
        const __m128i high = _mm_packs_epi32(words[j + 2], words[j + 3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
      }
    }
  }
  m->s = s;
  m->pos = pos;
}

#if defined(__x86_64__)
// Pixels of N (3, 5, 6 or 7) bits, sixteen columns at a time: the N low
// bits of each lane byte gathered by one parallel bit extract, the
// leftmost pixel highest, and stored as N bytes. Each column is one 8-byte
// store over the bytes past its own, so the row must have room for them.
template <uint32_t N>
__attribute__((target("sse2,gfni,bmi2"), noinline, aligned(64))) void xwdMergeOddGfni(XwdMerge* m) {
  constexpr uint64_t low = 0x0101010101010101u * ((1u << N) - 1);
  const uint8_t* rows[N];
  for (uint32_t k = 0; k < N; ++k) rows[k] = m->planes[k];
  uint8_t* merged = m->merged;
  const uint32_t inLength = m->inLength;
  const uint64_t outBits = m->outBits;
  uint32_t s = m->s;
  uint64_t pos = m->pos;
  for (; s + 16 <= inLength && pos + 128 * N + 64 <= outBits; s += 16, pos += 128 * N) {
    __m128i lanes[8];
    xwdLanes16(rows, N, s, lanes);
    uint8_t* out = merged + (pos >> 3);
    for (uint32_t j = 0; j < 8; ++j) {
      const uint64_t pair[2] = {
          static_cast<uint64_t>(_mm_cvtsi128_si64(lanes[j])),
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes[j], lanes[j])))};
      for (uint64_t lane : pair) {
        const uint64_t bits = _pext_u64(__builtin_bswap64(lane), low) << (64 - 8 * N);
        const uint64_t stored = __builtin_bswap64(bits);
        memcpy(out, &stored, 8);
        out += N;
      }
    }
  }
  m->s = s;
  m->pos = pos;
}
#endif

// Whole bytes of 8 to 32 planes, and pixels of 2 to 7 bits, through the
// affine step where the processor has it; the rest of the row is left to
// the other merges.
void xwdMergeWithGfni(XwdMerge* m) {
  if (!__builtin_cpu_supports("gfni") || !__builtin_cpu_supports("ssse3")) return;
  if (m->n == 2) xwdMergeNarrowGfni<2>(m);
  if (m->n == 4) xwdMergeNarrowGfni<4>(m);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("bmi2")) {
    if (m->n == 3) xwdMergeOddGfni<3>(m);
    if (m->n == 5) xwdMergeOddGfni<5>(m);
    if (m->n == 6) xwdMergeOddGfni<6>(m);
    if (m->n == 7) xwdMergeOddGfni<7>(m);
  }
#endif
  if (m->n == 8) xwdMergeWholeBytesGfni<1>(m);
  if (m->n == 16) xwdMergeWholeBytesGfni<2>(m);
  if (m->n == 24) xwdMergeWholeBytesGfni<3>(m);
  if (m->n == 32) xwdMergeWholeBytesGfni<4>(m);
}
#endif

// Any other count up to 32: eight pixels at a time, each stored at n bits.
void xwdMergeAnyWidth(XwdMerge* m) {
  const uint64_t step = uint64_t{m->n} * 8;
  for (; m->s < m->inLength && m->pos + step <= m->outBits; ++m->s, m->pos += step) {
    uint64_t lanes[4] = {0, 0, 0, 0};  // planes 0-7, 8-15, 16-23, 24-31
    for (uint32_t g = 0; g * 8 < m->n; ++g) {
      const uint32_t count = m->n - g * 8 < 8 ? m->n - g * 8 : 8;
      lanes[g] = xwdSpreadLane(m->planes + 8 * g, count, m->s);
    }
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t value = 0;
      for (uint32_t g = 0; g < 4; ++g) value |= xwdLaneByte(lanes[g], i) << (8 * g);
      xwdStoreBits(m->merged, m->pos + uint64_t{i} * m->n, value, m->n);
    }
  }
}

constexpr void (*XWD_MERGE_NARROW[])(XwdMerge*) = {
    xwdMergeNarrow<2>, xwdMergeNarrow<3>, xwdMergeNarrow<4>, xwdMergeNarrow<5>,
    xwdMergeNarrow<6>, xwdMergeNarrow<7>, xwdMergeNarrow<8>};

// Whole plane bytes while whole pixels fit, by the fastest way for n.
void xwdMergeColumns(XwdMerge* m) {
#if XWD_MERGE_GFNI
  xwdMergeWithGfni(m);
#endif
  if (m->n >= 2 && m->n <= 8) return XWD_MERGE_NARROW[m->n - 2](m);
  if (m->n == 16) return xwdMergeWholeBytes<2>(m);
  if (m->n == 24) return xwdMergeWholeBytes<3>(m);
  if (m->n == 32) return xwdMergeWholeBytes<4>(m);
  if (m->n <= 32) xwdMergeAnyWidth(m);
}

// The rest bit by bit: a pixel may be cut off where the merged row ends.
void xwdMergeBits(XwdMerge* m) {
  for (; m->s < m->inLength; ++m->s) {
    for (int32_t b = 7; b >= 0; --b) {
      for (uint32_t k = m->n; k-- > 0;) {
        if ((m->planes[k][m->s] >> b) & 1u) {
          const size_t at = static_cast<size_t>(m->pos >> 3);
          m->merged[at] = static_cast<uint8_t>(m->merged[at] | (0x80u >> (m->pos & 7u)));
        }
        if (++m->pos == m->outBits) return;
      }
    }
  }
}

}  // namespace

int32_t xwdAllocPlaneBuffers(uint32_t depth, uint32_t mergedLength, uint32_t planeLength,
                             XwdPlaneBuffers* buffers) {
  buffers->depth = depth;
  buffers->planes = nullptr;
  buffers->merged = static_cast<uint8_t*>(coreAlloc(mergedLength));
  if (buffers->merged == nullptr) return ERROR_NO_MEMORY;
  memset(buffers->merged, 0, mergedLength);
  buffers->planes =
      static_cast<uint8_t**>(coreAlloc(static_cast<uint32_t>(depth * sizeof(uint8_t*))));
  if (buffers->planes == nullptr) return ERROR_NO_MEMORY;
  for (uint32_t k = 0; k < depth; ++k) buffers->planes[k] = nullptr;
  for (uint32_t k = 0; k < depth; ++k) {
    buffers->planes[k] = static_cast<uint8_t*>(coreAlloc(planeLength));
    if (buffers->planes[k] == nullptr) return ERROR_NO_MEMORY;
    memset(buffers->planes[k], 0, planeLength);
  }
  return SUCCESS;
}

void xwdFreePlaneBuffers(XwdPlaneBuffers* buffers) {
  if (buffers->planes != nullptr) {
    for (uint32_t k = 0; k < buffers->depth; ++k) {
      if (buffers->planes[k] != nullptr) coreFree(buffers->planes[k]);
    }
    coreFree(buffers->planes);
    buffers->planes = nullptr;
  }
  if (buffers->merged != nullptr) coreFree(buffers->merged);
  buffers->merged = nullptr;
}

int32_t xwdMergePlanes(uint32_t planeCount, uint8_t* merged, int32_t mergedLength,
                       const uint8_t* const* planes, int32_t planeLength, int32_t repetitions) {
  if (merged == nullptr || planes == nullptr) return ERROR_NULL_PTR;
  const uint32_t n = planeCount & 0xFFu;
  // Every pass ORs the same bits into the same places, so one pass gives
  // the result of any number of them.
  if (repetitions < 1 || mergedLength <= 0 || planeLength <= 0 || n == 0) {
    if (mergedLength > 0) memset(merged, 0, static_cast<uint32_t>(mergedLength));
    return SUCCESS;
  }
  const uint32_t outLength = static_cast<uint32_t>(mergedLength);
  const uint32_t inLength = static_cast<uint32_t>(planeLength);
  if (n == 1) {
    const uint32_t copied = outLength < inLength ? outLength : inLength;
    memcpy(merged, planes[0], copied);
    memset(merged + copied, 0, outLength - copied);
    return SUCCESS;
  }
  // Columns of whole bytes are stored, not ORed in, and need no clearing
  // before; the row past them is cleared after.
  const bool wholeBytes = n <= 8 || n == 16 || n == 24 || n == 32;
  if (!wholeBytes) memset(merged, 0, outLength);
  XwdMerge m = {n, planes, inLength, merged, uint64_t{outLength} * 8, 0, 0};
  xwdMergeColumns(&m);
  const uint32_t written = static_cast<uint32_t>(m.pos >> 3);
  if (wholeBytes) memset(merged + written, 0, outLength - written);
  if (m.pos != m.outBits) xwdMergeBits(&m);
  return SUCCESS;
}
