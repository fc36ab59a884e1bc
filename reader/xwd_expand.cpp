// SPDX-License-Identifier: MIT
#include "reader/xwd_expand.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/xwd_gray.h"
#include "format/xwd_size.h"
#include "reader/xwd_bit_stream.h"

namespace {

inline uint8_t xwdChannelCompute(const XwdChannel* channel, uint32_t field) {
  if (channel->colormap != nullptr) {
    if (field >= channel->colormapCount) return 0;
    const XWDColor* entry = channel->colormap + field;
    const uint16_t value = channel->component == 0   ? entry->red
                           : channel->component == 1 ? entry->green
                                                     : entry->blue;
    return static_cast<uint8_t>(value >> 8);
  }
  if (channel->max == 0) return 0;
  return xwdIntensity8(field, channel->max);
}

// The value of a pixel of Bytes whole bytes: most significant byte first
// from a merged row, least significant first from a converted Z row. The
// one decoder of every pixel size.
template <uint32_t Bytes, bool MsbFirst>
inline uint32_t xwdDecodePixel(const uint8_t* p) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < Bytes; ++i) value = value << 8 | p[MsbFirst ? i : Bytes - 1 - i];
  return value;
}

// The channels' masks, shifts and tables, held apart from the row bytes so
// that a store to the row cannot make them be read again.
struct XwdTables {
  uint32_t mask[3];
  uint32_t shift[3];
  const uint8_t* table[3];
  const XwdExpansion* expansion;
};

// Blue, green, red and 0, given as blue | green << 8 | red << 16, as one
// store where the machine keeps words least significant byte first.
inline void xwdStoreHostPixel(uint8_t* out, uint32_t bgr) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(out, &bgr, 4);
  } else {
    out[0] = static_cast<uint8_t>(bgr);
    out[1] = static_cast<uint8_t>(bgr >> 8);
    out[2] = static_cast<uint8_t>(bgr >> 16);
    out[3] = 0;
  }
}

// The ways a pixel value becomes a host pixel, fastest last.
using XwdPut = void (*)(const XwdTables&, uint8_t*, uint32_t);

// Through each channel's own mapping, for channels too wide for a table.
inline void xwdPutMapped(const XwdTables& t, uint8_t* out, uint32_t pixel) {
  const XwdExpansion* e = t.expansion;
  out[0] = xwdChannelMap(&e->blue, pixel);
  out[1] = xwdChannelMap(&e->green, pixel);
  out[2] = xwdChannelMap(&e->red, pixel);
  out[3] = 0;
}

inline void xwdPutTabled(const XwdTables& t, uint8_t* out, uint32_t pixel) {
  xwdStoreHostPixel(out,
                    t.table[2][(pixel & t.mask[2]) >> t.shift[2]] |
                        static_cast<uint32_t>(t.table[1][(pixel & t.mask[1]) >> t.shift[1]]) << 8 |
                        static_cast<uint32_t>(t.table[0][(pixel & t.mask[0]) >> t.shift[0]]) << 16);
}

// 5-6-5, the usual 16-bit layout: fixed shifts keep every value in a
// register.
inline void xwdPut565(const XwdTables& t, uint8_t* out, uint32_t pixel) {
  xwdStoreHostPixel(out, t.table[2][pixel & 0x1Fu] |
                             static_cast<uint32_t>(t.table[1][(pixel >> 5) & 0x3Fu]) << 8 |
                             static_cast<uint32_t>(t.table[0][pixel >> 11]) << 16);
}

// Channels of eight bits that are scaled, not looked up, map each field to
// itself: the table can be left out.
inline void xwdPutFields(const XwdTables& t, uint8_t* out, uint32_t pixel) {
  xwdStoreHostPixel(out, ((pixel >> t.shift[2]) & 0xFFu) | ((pixel >> t.shift[1]) & 0xFFu) << 8 |
                             ((pixel >> t.shift[0]) & 0xFFu) << 16);
}

// The usual masks (red 0xFF0000, green 0xFF00, blue 0xFF): the pixel is
// the host pixel.
inline void xwdPutStandard(const XwdTables&, uint8_t* out, uint32_t pixel) {
  xwdStoreHostPixel(out, pixel & 0xFFFFFFu);
}

// Each loop is a function of its own on a 64-byte boundary: where it lies
// then depends on nothing else in the module, and a change elsewhere cannot
// slow it down. The tables come by value, a copy that the stores to the
// row cannot touch.
template <uint32_t Bytes, bool MsbFirst, XwdPut Put>
__attribute__((noinline, aligned(64))) uint8_t* xwdExpandWhole(XwdTables t, const uint8_t* p,
                                                               uint32_t count, uint8_t* out) {
  for (uint32_t x = 0; x < count; ++x, out += 4, p += Bytes) {
    Put(t, out, xwdDecodePixel<Bytes, MsbFirst>(p));
  }
  return out;
}

// count pixels of the row's layout through Put: whole bytes least
// significant first from a converted Z row, a bit stream from a merged row.
// Returns the end of what it wrote.
template <XwdPut Put>
uint8_t* xwdExpandPixels(const XwdTables& t, const uint8_t* source, uint32_t count, uint8_t* out) {
  const uint32_t bits = t.expansion->sourceBits;
  if (!t.expansion->sourcePacked) {
    if (bits == 16) return xwdExpandWhole<2, false, Put>(t, source, count, out);
    if (bits == 24) return xwdExpandWhole<3, false, Put>(t, source, count, out);
    return xwdExpandWhole<4, false, Put>(t, source, count, out);
  }
  if (bits == 16) return xwdExpandWhole<2, true, Put>(t, source, count, out);
  if (bits == 24) return xwdExpandWhole<3, true, Put>(t, source, count, out);
  if (bits == 32) return xwdExpandWhole<4, true, Put>(t, source, count, out);
  for (uint32_t x = 0; x < count; ++x, out += 4) {
    Put(t, out, xwdFetchBits(source, uint64_t{x} * bits, bits));
  }
  return out;
}

#if defined(__SSE2__)
// 5-6-5 pixels whose fields are scaled (no colormap), eight at a time: a
// field's bits repeated, as xwdIntensity8 makes it for 5 and 6 bits.
// Returns the pixels done; the rest are left to the caller.
__attribute__((noinline, aligned(64))) uint32_t xwdExpand565Scaled(const uint8_t* p, uint32_t count,
                                                                   uint8_t* out) {
  const __m128i five = _mm_set1_epi16(31), six = _mm_set1_epi16(63);
  uint32_t x = 0;
  for (; x + 8 <= count; x += 8, p += 16, out += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r = _mm_srli_epi16(v, 11);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), six);
    const __m128i b = _mm_and_si128(v, five);
    const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    // Blue, green, red, 0 a pixel.
    const __m128i blueGreen = _mm_or_si128(b8, _mm_slli_epi16(g8, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, r8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(blueGreen, r8));
  }
  return x;
}
#endif

inline bool xwdChannelIsField(const XwdChannel* channel) {
  return channel->colormap == nullptr && channel->max == 0xFFu;
}

XwdTables xwdTablesOf(const XwdExpansion* e) {
  const XwdChannel* channels[3] = {&e->red, &e->green, &e->blue};
  XwdTables t{};
  for (uint32_t c = 0; c < 3; ++c) {
    t.mask[c] = channels[c]->mask;
    t.shift[c] = channels[c]->shift;
    t.table[c] = channels[c]->table;
  }
  t.expansion = e;
  return t;
}

// Blue, green, red and 0 for count pixels; returns the end of what it wrote.
uint8_t* xwdExpandTrueColor(const XwdExpansion* e, const uint8_t* source, uint32_t count,
                            uint8_t* out) {
  const XwdTables t = xwdTablesOf(e);
  if (!e->red.tabled || !e->green.tabled || !e->blue.tabled) {
    return xwdExpandPixels<xwdPutMapped>(t, source, count, out);
  }
  if (xwdChannelIsField(&e->red) && xwdChannelIsField(&e->green) && xwdChannelIsField(&e->blue)) {
    if (t.shift[0] == 16 && t.shift[1] == 8 && t.shift[2] == 0) {
      return xwdExpandPixels<xwdPutStandard>(t, source, count, out);
    }
    return xwdExpandPixels<xwdPutFields>(t, source, count, out);
  }
  if (!e->sourcePacked && e->sourceBits == 16 && t.mask[0] == 0xF800u && t.mask[1] == 0x07E0u &&
      t.mask[2] == 0x001Fu) {
#if defined(__SSE2__)
    if (e->red.colormap == nullptr && e->green.colormap == nullptr && e->blue.colormap == nullptr) {
      const uint32_t done = xwdExpand565Scaled(source, count, out);
      source += size_t{done} * 2;
      out += size_t{done} * 4;
      count -= done;
    }
#endif
    return xwdExpandWhole<2, false, xwdPut565>(t, source, count, out);
  }
  return xwdExpandPixels<xwdPutTabled>(t, source, count, out);
}

// Pixels of whole bytes, stride bytes apart, cut to HostBits (1, 2, 4 or 8)
// and packed 8 / HostBits to a host byte, the leftmost in its high bits.
// Inlined where stride is a constant, for loops the compiler can widen.
template <uint32_t HostBits>
inline void xwdPackBytes(const uint8_t* source, size_t stride, uint32_t count, uint8_t* host) {
  constexpr uint32_t perByte = 8 / HostBits;
  constexpr uint32_t keep = (1u << HostBits) - 1;
  const uint32_t whole = count / perByte;
  for (uint32_t i = 0; i < whole; ++i) {
    const uint8_t* p = source + static_cast<size_t>(i) * perByte * stride;
    uint32_t byte = 0;
    for (uint32_t k = 0; k < perByte; ++k) byte = byte << HostBits | (p[k * stride] & keep);
    host[i] = static_cast<uint8_t>(byte);
  }
  const uint32_t rest = count - whole * perByte;
  if (rest == 0) return;
  const uint8_t* p = source + static_cast<size_t>(whole) * perByte * stride;
  uint32_t byte = 0;
  for (uint32_t k = 0; k < rest; ++k) byte = byte << HostBits | (p[k * stride] & keep);
  host[whole] = static_cast<uint8_t>(byte << (HostBits * (perByte - rest)));
}

template <uint32_t HostBits>
void xwdPackBytesAt(const uint8_t* source, size_t stride, uint32_t count, uint8_t* host) {
  if (stride == 1) {
    xwdPackBytes<HostBits>(source, 1, count, host);
  } else {
    xwdPackBytes<HostBits>(source, stride, count, host);
  }
}

// Pixel values cut to the host depth and packed at it, the rest of the row
// 0. The host depth is at most 8 bits, all of them in the first byte of a
// whole-byte pixel (its least significant once converted).
void xwdRepack(const XwdExpansion* e, const uint8_t* source, uint32_t count, uint8_t* host) {
  const uint32_t bits = e->sourceBits;
  const uint32_t hostBits = e->hostBits;
  const size_t stride = bits % 8 == 0 ? bits / 8 : 0;
  if (stride != 0 && 8 % hostBits == 0) {
    if (hostBits == 8) xwdPackBytesAt<8>(source, stride, count, host);
    if (hostBits == 4) xwdPackBytesAt<4>(source, stride, count, host);
    if (hostBits == 2) xwdPackBytesAt<2>(source, stride, count, host);
    if (hostBits == 1) xwdPackBytesAt<1>(source, stride, count, host);
    const size_t written = static_cast<size_t>(xwdPackedRow(count, hostBits));
    memset(host + written, 0, e->hostLength - written);
    return;
  }
  memset(host, 0, e->hostLength);
  const uint32_t keep = (1u << hostBits) - 1;
  for (uint32_t x = 0; x < count; ++x) {
    const uint32_t value = stride != 0 ? source[static_cast<size_t>(x) * stride]
                                       : xwdFetchBits(source, uint64_t{x} * bits, bits);
    xwdStoreBits(host, uint64_t{x} * hostBits, value & keep, hostBits);
  }
}

}  // namespace

void xwdChannelInit(XwdChannel* channel, uint32_t mask, uint32_t component,
                    const XWDColor* colormap, uint32_t colormapCount, bool useTable) {
  channel->mask = mask;
  channel->shift = xwdMaskShift(mask);
  channel->max = xwdFieldMax(mask);
  channel->component = component;
  channel->colormap = colormapCount != 0 ? colormap : nullptr;
  channel->colormapCount = colormapCount;
  channel->tabled = useTable && channel->max < XWD_CHANNEL_TABLE ? 1u : 0u;
  if (channel->tabled) {
    for (uint32_t f = 0; f <= channel->max; ++f) channel->table[f] = xwdChannelCompute(channel, f);
  }
}

uint8_t xwdChannelMap(const XwdChannel* channel, uint32_t pixel) {
  const uint32_t field = (pixel & channel->mask) >> channel->shift;
  return channel->tabled ? channel->table[field] : xwdChannelCompute(channel, field);
}

void xwdExpandRow(const XwdExpansion* expansion, const uint8_t* source, uint32_t sourceLength,
                  uint8_t* host) {
  const uint64_t held = uint64_t{sourceLength} * 8 / expansion->sourceBits;
  const uint32_t count = held < expansion->width ? static_cast<uint32_t>(held) : expansion->width;
  if (expansion->mode == XWD_ROW_REPACK) {
    xwdRepack(expansion, source, count, host);
    return;
  }
  uint8_t* out = xwdExpandTrueColor(expansion, source, count, host);
  memset(out, 0, expansion->hostLength - count * 4);
}
