#include <string.h>

#include <bit>

#include "format/xwd_size.h"
#include "host/imgcore.h"
#include "reader/xwd_rows.h"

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

// Byte i (counted from the least significant) of entry v is bit 7 - i of v:
// the eight pixels of a plane byte, leftmost first, one per byte.
struct XwdSpreadTable {
  uint64_t value[256];
};

constexpr XwdSpreadTable xwdMakeSpread() {
  XwdSpreadTable table{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint64_t s = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      if ((v >> (7 - i)) & 1u) s |= uint64_t{1} << (8 * i);
    }
    table.value[v] = s;
  }
  return table;
}

constexpr XwdSpreadTable XWD_SPREAD = xwdMakeSpread();

// The eight pixels of byte s of eight plane rows, one per byte of the
// result, leftmost first: bit k of each is from plane row k.
inline uint64_t xwdSpreadLane(const uint8_t* const* rows, uint32_t s) {
  return XWD_SPREAD.value[rows[0][s]] | XWD_SPREAD.value[rows[1][s]] << 1 |
         XWD_SPREAD.value[rows[2][s]] << 2 | XWD_SPREAD.value[rows[3][s]] << 3 |
         XWD_SPREAD.value[rows[4][s]] << 4 | XWD_SPREAD.value[rows[5][s]] << 5 |
         XWD_SPREAD.value[rows[6][s]] << 6 | XWD_SPREAD.value[rows[7][s]] << 7;
}

// Eight pixels of three bytes, byte i of a, b and c giving pixel i's
// first, second and third byte. Stored as three words where the machine
// keeps them least significant byte first: single byte stores would be
// gathered by the compiler into wider ones that stall.
inline uint64_t xwdLaneByte(uint64_t lane, uint32_t i, uint32_t to) {
  return ((lane >> (8 * i)) & 0xFFu) << (8 * to);
}

inline void xwdStoreThreeLanes(uint8_t* out, uint64_t a, uint64_t b, uint64_t c) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t w0 = xwdLaneByte(a, 0, 0) | xwdLaneByte(b, 0, 1) | xwdLaneByte(c, 0, 2) |
                        xwdLaneByte(a, 1, 3) | xwdLaneByte(b, 1, 4) | xwdLaneByte(c, 1, 5) |
                        xwdLaneByte(a, 2, 6) | xwdLaneByte(b, 2, 7);
    const uint64_t w1 = xwdLaneByte(c, 2, 0) | xwdLaneByte(a, 3, 1) | xwdLaneByte(b, 3, 2) |
                        xwdLaneByte(c, 3, 3) | xwdLaneByte(a, 4, 4) | xwdLaneByte(b, 4, 5) |
                        xwdLaneByte(c, 4, 6) | xwdLaneByte(a, 5, 7);
    const uint64_t w2 = xwdLaneByte(b, 5, 0) | xwdLaneByte(c, 5, 1) | xwdLaneByte(a, 6, 2) |
                        xwdLaneByte(b, 6, 3) | xwdLaneByte(c, 6, 4) | xwdLaneByte(a, 7, 5) |
                        xwdLaneByte(b, 7, 6) | xwdLaneByte(c, 7, 7);
    memcpy(out, &w0, 8);
    memcpy(out + 8, &w1, 8);
    memcpy(out + 16, &w2, 8);
  } else {
    for (uint32_t i = 0; i < 8; ++i, out += 3) {
      out[0] = static_cast<uint8_t>(a >> (8 * i));
      out[1] = static_cast<uint8_t>(b >> (8 * i));
      out[2] = static_cast<uint8_t>(c >> (8 * i));
    }
  }
}

// Fetches the bits-wide value (bits 1 to 32) at bit position pos of a most
// significant bit first stream; touches only the bytes the value spans.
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

// ORs the bits-wide value (bits 1 to 32) into a most significant bit first
// stream at bit position pos; touches only the bytes the value spans.
inline void xwdStoreBits(uint8_t* dest, uint64_t pos, uint32_t value, uint32_t bits) {
  uint8_t* p = dest + static_cast<size_t>(pos >> 3);
  const uint32_t off = static_cast<uint32_t>(pos & 7u);
  const uint32_t bytes = (off + bits + 7) / 8;
  const uint64_t window = uint64_t{value} << (40 - off - bits);
  for (uint32_t t = 0; t < bytes; ++t) {
    p[t] = static_cast<uint8_t>(p[t] | static_cast<uint8_t>(window >> (32 - 8 * t)));
  }
}

inline void xwdReverseBytes(uint8_t* p, uint32_t n) {
  for (uint32_t a = 0, b = n - 1; a < b; ++a, --b) {
    const uint8_t t = p[a];
    p[a] = p[b];
    p[b] = t;
  }
}

inline bool xwdIsBitmapData(const XWDFileHeader* header) {
  return header->pixmap_format != XWD_Z_PIXMAP || header->bits_per_pixel == 1;
}

}  // namespace

const XwdByteTable XWD_BIT_REVERSE = xwdMakeBitReverse();

int32_t xwdConvertRow(uint8_t* row, uint32_t rowLength, const XWDFileHeader* header) {
  const bool byteMsb = header->byte_order == XWD_MSB_FIRST;
  if (xwdIsBitmapData(header)) {
    const bool bitMsb = header->bitmap_bit_order != XWD_LSB_FIRST;
    if (byteMsb != bitMsb && header->bitmap_unit != 8) {
      uint32_t unit = 0;
      if (header->bitmap_unit == 16) unit = 2;
      if (header->bitmap_unit == 32) unit = 4;
      if (unit == 0) return ERROR_FILE_FORMAT;
      // A row that ends inside a unit (padding finer than the unit) has its
      // last bytes reversed among themselves, as a shorter unit.
      uint32_t i = 0;
      if (unit == 4) {
        for (; i + 4 <= rowLength; i += 4) {
          uint8_t t = row[i];
          row[i] = row[i + 3];
          row[i + 3] = t;
          t = row[i + 1];
          row[i + 1] = row[i + 2];
          row[i + 2] = t;
        }
      } else {
        for (; i + 2 <= rowLength; i += 2) {
          const uint8_t t = row[i];
          row[i] = row[i + 1];
          row[i + 1] = t;
        }
      }
      if (i < rowLength) xwdReverseBytes(row + i, rowLength - i);
    }
    if (!bitMsb) {
      for (uint32_t i = 0; i < rowLength; ++i) row[i] = XWD_BIT_REVERSE.value[row[i]];
    }
    return SUCCESS;
  }
  if (!byteMsb) return SUCCESS;
  const uint32_t bits = header->bits_per_pixel;
  if (bits == 16) {
    for (uint32_t i = 0; i + 2 <= rowLength; i += 2) {
      const uint8_t t = row[i];
      row[i] = row[i + 1];
      row[i + 1] = t;
    }
  } else if (bits == 24) {
    for (uint32_t i = 0; i + 3 <= rowLength; i += 3) {
      const uint8_t t = row[i];
      row[i] = row[i + 2];
      row[i + 2] = t;
    }
  } else if (bits == 32) {
    for (uint32_t i = 0; i + 4 <= rowLength; i += 4) {
      uint32_t v;
      memcpy(&v, row + i, 4);
      v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
      memcpy(row + i, &v, 4);
    }
  }
  return SUCCESS;
}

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
  if (mergedLength > 0) memset(merged, 0, static_cast<uint32_t>(mergedLength));
  const uint32_t n = planeCount & 0xFFu;
  // Every pass ORs the same bits into the same places, so one pass gives
  // the result of any number of them.
  if (repetitions < 1 || mergedLength <= 0 || planeLength <= 0 || n == 0) return SUCCESS;
  const uint32_t outLength = static_cast<uint32_t>(mergedLength);
  const uint32_t inLength = static_cast<uint32_t>(planeLength);

  if (n == 1) {
    memcpy(merged, planes[0], outLength < inLength ? outLength : inLength);
    return SUCCESS;
  }

  // Whole plane bytes first: each gives eight pixels of n bits.
  const uint64_t outBits = uint64_t{outLength} * 8;
  uint64_t pos = 0;
  uint32_t s = 0;
  if (n == 8) {
    for (; s < inLength && pos + 64 <= outBits; ++s, pos += 64) {
      uint64_t values = 0;
      for (uint32_t k = 0; k < 8; ++k) values |= XWD_SPREAD.value[planes[k][s]] << k;
      uint8_t* out = merged + s * 8;
      for (uint32_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(values >> (8 * i));
    }
  } else if (n % 8 == 0 && n <= 32) {
    // Pixels of 16, 24 or 32 bits are whole bytes, most significant first:
    // byte g of a pixel is lane (bytes - 1 - g) of its eight planes. The
    // lanes are built in registers from a copy of the table of rows, which
    // the stores to the merged row cannot touch.
    const uint32_t bytes = n / 8;
    const uint64_t step = uint64_t{n} * 8;
    const uint8_t* rows[32];
    for (uint32_t k = 0; k < n; ++k) rows[k] = planes[k];
    for (; s < inLength && pos + step <= outBits; ++s, pos += step) {
      uint64_t lanes[4] = {0, 0, 0, 0};
      for (uint32_t g = 0; g < bytes; ++g) lanes[g] = xwdSpreadLane(rows + 8 * g, s);
      uint8_t* out = merged + static_cast<size_t>(pos >> 3);
      if (bytes == 3) {
        xwdStoreThreeLanes(out, lanes[2], lanes[1], lanes[0]);
      } else {
        for (uint32_t i = 0; i < 8; ++i, out += bytes) {
          for (uint32_t g = 0; g < bytes; ++g) {
            out[g] = static_cast<uint8_t>(lanes[bytes - 1 - g] >> (8 * i));
          }
        }
      }
    }
  } else if (n <= 32) {
    const uint64_t step = uint64_t{n} * 8;
    for (; s < inLength && pos + step <= outBits; ++s, pos += step) {
      uint64_t lanes[4] = {0, 0, 0, 0};  // planes 0-7, 8-15, 16-23, 24-31
      for (uint32_t k = 0; k < n; ++k) lanes[k >> 3] |= XWD_SPREAD.value[planes[k][s]] << (k & 7);
      for (uint32_t i = 0; i < 8; ++i) {
        uint32_t value = 0;
        for (uint32_t g = 0; g < 4; ++g) {
          value |= static_cast<uint32_t>((lanes[g] >> (8 * i)) & 0xFFu) << (8 * g);
        }
        xwdStoreBits(merged, pos + uint64_t{i} * n, value, n);
      }
    }
  }

  // The rest bit by bit: a pixel may be cut off where the merged row ends.
  if (pos == outBits) return SUCCESS;
  for (; s < inLength; ++s) {
    for (int32_t b = 7; b >= 0; --b) {
      for (uint32_t k = n; k-- > 0;) {
        if ((planes[k][s] >> b) & 1u) {
          const size_t at = static_cast<size_t>(pos >> 3);
          merged[at] = static_cast<uint8_t>(merged[at] | (0x80u >> (pos & 7u)));
        }
        if (++pos == outBits) return SUCCESS;
      }
    }
  }
  return SUCCESS;
}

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
  const uint64_t max = channel->max;
  return static_cast<uint8_t>((uint64_t{field} * 255 + max / 2) / max);
}

}  // namespace

void xwdChannelInit(XwdChannel* channel, uint32_t mask, uint32_t component,
                    const XWDColor* colormap, uint32_t colormapCount, bool useTable) {
  uint32_t shift = 0;
  if (mask != 0) {
    while (((mask >> shift) & 1u) == 0) ++shift;
  }
  channel->mask = mask;
  channel->shift = shift;
  channel->max = mask >> shift;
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

void xwdPixelMasks11(const XWDFileHeader* header, uint32_t masks[3]) {
  masks[0] = header->red_mask;
  masks[1] = header->green_mask;
  masks[2] = header->blue_mask;
  if ((masks[0] | masks[1] | masks[2]) != 0) return;
  if (header->pixmap_depth == 15) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (header->pixmap_depth == 16) {
    masks[0] = 0xF800;
    masks[1] = 0x07E0;
    masks[2] = 0x001F;
  } else {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
}

namespace {

inline bool xwdDirectMapped(const XWDFileHeader* header) {
  return header->visual_class == XWD_DIRECT_COLOR && header->ncolors != 0;
}

}  // namespace

int32_t xwdPlanRows11(const XWDFileHeader* header, XwdRowPlan* plan) {
  // The check bounds every size below to 32 bits and every row to hold its
  // pixels.
  const int32_t checked = xwdCheckHeader11(header);
  if (checked != SUCCESS) return checked;
  const uint32_t depth = header->pixmap_depth;
  const uint32_t format = header->pixmap_format;
  const uint32_t hostBits = depth <= 8 ? depth : 32;

  plan->mode = XWD_ROW_AS_STORED;
  plan->width = header->pixmap_width;
  plan->sourceBits = depth;
  plan->sourcePacked = 1;
  plan->hostBits = hostBits;
  plan->hostLength = static_cast<uint32_t>(xwdPaddedRow(header->pixmap_width, hostBits));
  plan->fileLength = header->bytes_per_line;
  plan->mergedLength = 0;
  plan->dataStart =
      static_cast<uint32_t>(uint64_t{header->header_size} + uint64_t{12} * header->ncolors);
  plan->colorsUsed = 0;

  if (format == XWD_XY_PIXMAP) {
    // Above 8 bits the merged row is scratch that the host row is spread from.
    plan->mergedLength = static_cast<uint32_t>(xwdPaddedRow(header->pixmap_width, depth));
    if (depth > 8) plan->mode = XWD_ROW_TRUECOLOR;
  } else if (format == XWD_Z_PIXMAP) {
    const uint32_t bits = header->bits_per_pixel;
    plan->sourceBits = bits;
    plan->sourcePacked = bits <= 8 ? 1u : 0u;
    if (depth <= 8) {
      // Wider pixels than the depth are repacked to it.
      if (bits != depth) plan->mode = XWD_ROW_REPACK;
    } else {
      uint32_t masks[3];
      xwdPixelMasks11(header, masks);
      const bool standard = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
      plan->mode = bits == 32 && standard && !xwdDirectMapped(header) ? XWD_ROW_AS_STORED
                                                                      : XWD_ROW_TRUECOLOR;
    }
  }

  if (depth <= 8) {
    plan->colorsUsed = header->ncolors;
  } else if (xwdDirectMapped(header)) {
    // Each field indexes the colormap: no more entries are used than the
    // widest field can reach.
    uint32_t masks[3];
    xwdPixelMasks11(header, masks);
    uint64_t used = 0;
    for (uint32_t c = 0; c < 3; ++c) {
      uint32_t shift = 0;
      if (masks[c] != 0) {
        while (((masks[c] >> shift) & 1u) == 0) ++shift;
      }
      const uint64_t reach = uint64_t{masks[c] >> shift} + 1;
      if (masks[c] != 0 && reach > used) used = reach;
    }
    plan->colorsUsed = used < header->ncolors ? static_cast<uint32_t>(used) : header->ncolors;
  }
  return SUCCESS;
}

void xwdPlanChannels11(XwdRowPlan* plan, const XWDFileHeader* header, const XWDColor* colormap,
                       uint32_t colormapCount) {
  uint32_t masks[3];
  xwdPixelMasks11(header, masks);
  const bool direct = header->visual_class == XWD_DIRECT_COLOR && colormap != nullptr;
  const uint32_t count = direct ? colormapCount : 0;
  xwdChannelInit(&plan->red, masks[0], 0, colormap, count, true);
  xwdChannelInit(&plan->green, masks[1], 1, colormap, count, true);
  xwdChannelInit(&plan->blue, masks[2], 2, colormap, count, true);
}

namespace {

inline void xwdPutColor(const XwdRowPlan* plan, uint8_t* out, uint32_t pixel) {
  out[0] = xwdChannelMap(&plan->blue, pixel);
  out[1] = xwdChannelMap(&plan->green, pixel);
  out[2] = xwdChannelMap(&plan->red, pixel);
  out[3] = 0;
}

// The channels' masks, shifts and tables, held apart from the row bytes so
// that a store to the row cannot make them be read again.
struct XwdTables {
  uint32_t mask[3];
  uint32_t shift[3];
  const uint8_t* table[3];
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

inline void xwdPutTabled(const XwdTables& t, uint8_t* out, uint32_t pixel) {
  xwdStoreHostPixel(out,
                    t.table[2][(pixel & t.mask[2]) >> t.shift[2]] |
                        static_cast<uint32_t>(t.table[1][(pixel & t.mask[1]) >> t.shift[1]]) << 8 |
                        static_cast<uint32_t>(t.table[0][(pixel & t.mask[0]) >> t.shift[0]]) << 16);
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

inline bool xwdChannelIsField(const XwdChannel* channel) {
  return channel->colormap == nullptr && channel->max == 0xFFu;
}

// One loop of xwdExpandTabled per source layout; put is xwdPutTabled or
// xwdPutFields.
#define XWD_EXPAND_LOOPS(put)                                                                     \
  if (plan->sourcePacked) {                                                                       \
    if (bits == 16) {                                                                             \
      for (uint32_t x = 0; x < count; ++x, out += 4, p += 2) {                                    \
        put(t, out, static_cast<uint32_t>(p[0]) << 8 | p[1]);                                     \
      }                                                                                           \
    } else if (bits == 24) {                                                                      \
      for (uint32_t x = 0; x < count; ++x, out += 4, p += 3) {                                    \
        put(t, out, static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]); \
      }                                                                                           \
    } else {                                                                                      \
      for (uint32_t x = 0; x < count; ++x, out += 4, p += 4) {                                    \
        put(t, out,                                                                               \
            static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |               \
                static_cast<uint32_t>(p[2]) << 8 | p[3]);                                         \
      }                                                                                           \
    }                                                                                             \
  } else if (bits == 16) {                                                                        \
    for (uint32_t x = 0; x < count; ++x, out += 4, p += 2) {                                      \
      put(t, out, p[0] | static_cast<uint32_t>(p[1]) << 8);                                       \
    }                                                                                             \
  } else if (bits == 24) {                                                                        \
    for (uint32_t x = 0; x < count; ++x, out += 4, p += 3) {                                      \
      put(t, out, p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16);   \
    }                                                                                             \
  } else {                                                                                        \
    for (uint32_t x = 0; x < count; ++x, out += 4, p += 4) {                                      \
      put(t, out,                                                                                 \
          p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |           \
              static_cast<uint32_t>(p[3]) << 24);                                                 \
    }                                                                                             \
  }

// Pixels of whole bytes through tabled channels: least significant byte
// first from a converted Z row, most significant first from a merged row.
// Returns the end of what it wrote.
uint8_t* xwdExpandTabled(const XwdRowPlan* plan, const uint8_t* source, uint32_t count,
                         uint8_t* out) {
  const XwdChannel* channels[3] = {&plan->red, &plan->green, &plan->blue};
  XwdTables t{};
  for (uint32_t c = 0; c < 3; ++c) {
    t.mask[c] = channels[c]->mask;
    t.shift[c] = channels[c]->shift;
    t.table[c] = channels[c]->table;
  }
  const uint32_t bits = plan->sourceBits;
  const uint8_t* p = source;
  if (xwdChannelIsField(channels[0]) && xwdChannelIsField(channels[1]) &&
      xwdChannelIsField(channels[2])) {
    if (t.shift[0] == 16 && t.shift[1] == 8 && t.shift[2] == 0) {
      XWD_EXPAND_LOOPS(xwdPutStandard)
    } else {
      XWD_EXPAND_LOOPS(xwdPutFields)
    }
  } else if (!plan->sourcePacked && bits == 16 && t.mask[0] == 0xF800u && t.mask[1] == 0x07E0u &&
             t.mask[2] == 0x001Fu) {
    // 5-6-5, the usual 16-bit layout: fixed shifts keep every value in a
    // register.
    for (uint32_t x = 0; x < count; ++x, out += 4, p += 2) {
      const uint32_t pixel = p[0] | static_cast<uint32_t>(p[1]) << 8;
      xwdStoreHostPixel(out, t.table[2][pixel & 0x1Fu] |
                                 static_cast<uint32_t>(t.table[1][(pixel >> 5) & 0x3Fu]) << 8 |
                                 static_cast<uint32_t>(t.table[0][pixel >> 11]) << 16);
    }
  } else {
    XWD_EXPAND_LOOPS(xwdPutTabled)
  }
  return out;
}

#undef XWD_EXPAND_LOOPS

}  // namespace

void xwdExpandRow(const XwdRowPlan* plan, const uint8_t* source, uint32_t sourceLength,
                  uint8_t* host) {
  const uint64_t held = uint64_t{sourceLength} * 8 / plan->sourceBits;
  const uint32_t count = held < plan->width ? static_cast<uint32_t>(held) : plan->width;
  const uint32_t bits = plan->sourceBits;

  if (plan->mode == XWD_ROW_REPACK) {
    memset(host, 0, plan->hostLength);
    const uint32_t hostBits = plan->hostBits;
    const uint32_t keep = (1u << hostBits) - 1;
    for (uint32_t x = 0; x < count; ++x) {
      uint32_t value;
      if (plan->sourcePacked) {
        value = xwdFetchBits(source, uint64_t{x} * bits, bits);
      } else {
        const uint8_t* p = source + static_cast<size_t>(x) * (bits / 8);
        value = p[0] | static_cast<uint32_t>(p[1]) << 8;
        if (bits >= 24) value |= static_cast<uint32_t>(p[2]) << 16;
        if (bits == 32) value |= static_cast<uint32_t>(p[3]) << 24;
      }
      xwdStoreBits(host, uint64_t{x} * hostBits, value & keep, hostBits);
    }
    return;
  }

  uint8_t* out = host;
  if (plan->red.tabled && plan->green.tabled && plan->blue.tabled &&
      (!plan->sourcePacked || bits == 16 || bits == 24 || bits == 32)) {
    out = xwdExpandTabled(plan, source, count, out);
  } else if (plan->sourcePacked) {
    for (uint32_t x = 0; x < count; ++x, out += 4) {
      xwdPutColor(plan, out, xwdFetchBits(source, uint64_t{x} * bits, bits));
    }
  } else if (bits == 16) {
    for (uint32_t x = 0; x < count; ++x, out += 4, source += 2) {
      xwdPutColor(plan, out, source[0] | static_cast<uint32_t>(source[1]) << 8);
    }
  } else if (bits == 24) {
    for (uint32_t x = 0; x < count; ++x, out += 4, source += 3) {
      xwdPutColor(plan, out,
                  source[0] | static_cast<uint32_t>(source[1]) << 8 |
                      static_cast<uint32_t>(source[2]) << 16);
    }
  } else {
    for (uint32_t x = 0; x < count; ++x, out += 4, source += 4) {
      xwdPutColor(plan, out,
                  source[0] | static_cast<uint32_t>(source[1]) << 8 |
                      static_cast<uint32_t>(source[2]) << 16 |
                      static_cast<uint32_t>(source[3]) << 24);
    }
  }
  memset(out, 0, plan->hostLength - count * 4);
}
