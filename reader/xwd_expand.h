// SPDX-License-Identifier: MIT
// Pixel expansion: file pixels taken through their masks (or re-packed at
// the host depth) into the host's row. Memory only. Internal to reader/.
#pragma once

#include <bit>

#include "format/xwd_format.h"

// One colour channel of a pixel: the field under mask, taken to 8 bits by
// scaling (31 of 5 bits gives 255) or, for DirectColor with a colormap,
// through the colour entry at the field's position (its component's high
// byte; black past the entries read).
constexpr uint32_t XWD_CHANNEL_TABLE = 1024;
struct XwdChannel {
  uint32_t mask;
  uint32_t shift;      // lowest set bit of mask
  uint32_t max;        // mask >> shift, the largest field value
  uint32_t component;  // 0 red, 1 green, 2 blue: the colour entry field used
  const XWDColor* colormap;
  uint32_t colormapCount;
  uint32_t tabled;  // 1 when table holds the result for every field value
  uint8_t table[XWD_CHANNEL_TABLE];
};

// The lowest set bit of mask (0 for none), and the largest field under it.
inline uint32_t xwdMaskShift(uint32_t mask) {
  return mask == 0 ? 0 : static_cast<uint32_t>(std::countr_zero(mask));
}
inline uint32_t xwdFieldMax(uint32_t mask) { return mask >> xwdMaskShift(mask); }

void xwdChannelInit(XwdChannel* channel, uint32_t mask, uint32_t component,
                    const XWDColor* colormap, uint32_t colormapCount, bool useTable);
uint8_t xwdChannelMap(const XwdChannel* channel, uint32_t pixel);

// How a row of file pixels becomes the host's row.
constexpr uint32_t XWD_ROW_AS_STORED = 0;  // the converted file row is the host row
constexpr uint32_t XWD_ROW_REPACK = 1;     // pixel values re-packed at the host depth
constexpr uint32_t XWD_ROW_TRUECOLOR = 2;  // pixels spread to blue, green, red, 0

struct XwdExpansion {
  uint32_t mode;
  uint32_t width;         // pixels per row
  uint32_t sourceBits;    // bits per pixel of the row given to xwdExpandRow
  uint32_t sourcePacked;  // 1: a bit stream, most significant bit first;
                          // 0: whole bytes, least significant first (16, 24, 32)
  uint32_t hostBits;      // 1 to 8, or 32
  uint32_t hostLength;    // the host's row length at hostBits
  XwdChannel red;
  XwdChannel green;
  XwdChannel blue;
};

// Writes the host row (expansion->hostLength bytes) for a row of
// sourceLength bytes that xwdConvertRow or xwdMergePlanes produced. Reads
// only those bytes; pixels the row does not hold come out 0.
void xwdExpandRow(const XwdExpansion* expansion, const uint8_t* source, uint32_t sourceLength,
                  uint8_t* host);
