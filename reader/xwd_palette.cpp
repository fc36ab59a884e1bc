// SPDX-License-Identifier: MIT
#include "reader/xwd_palette.h"

#include "format/xwd_gray.h"
#include "format/xwd_size.h"
#include "host/imgcore.h"
#include "reader/xwd_expand.h"
#include "reader/xwd_row_io.h"

namespace {

// Entries announced for a version-7 palette: by depth alone, one for every
// value a host pixel of that depth holds.
int32_t xwdPaletteCount11(uint32_t depth) {
  return depth <= XWD_PALETTE_DEPTH_MAX ? 1 << depth : 0;
}

// The result of a palette service: none where one was asked for is a file
// this filter cannot show.
int32_t xwdTakePalette(CorePalette made, CorePalette* palette) {
  if (made == CORE_PALETTE_NONE) return ERROR_FILE_FORMAT;
  *palette = made;
  return SUCCESS;
}

// A palette for a depth the file gives no colours for: the kernel's grey
// palette for a grey visual, its fixed palette for an indexed one. A kernel
// need not have one at every depth; then the palette is built here as the
// StaticGray ramp, which for an indexed visual at least keeps every pixel
// value apart.
int32_t xwdPaletteForDepth(uint32_t visual, uint32_t depth, CorePalette* palette) {
  // The ramp below is built in room for the largest palette.
  if (depth < 1 || depth > XWD_PALETTE_DEPTH_MAX) return ERROR_FILE_FORMAT;
  const bool gray = visual == XWD_STATIC_GRAY || visual == XWD_GRAY_SCALE;
  const int32_t bits = static_cast<int32_t>(depth);
  const CorePalette made = gray ? coreCreateGrayPalette(bits) : coreCreateFixedPalette(bits);
  if (made != CORE_PALETTE_NONE) return xwdTakePalette(made, palette);
  RGBQuad colors[XWD_COLORMAP_MAX] = {};
  const uint32_t count = 1u << depth;
  for (uint32_t i = 0; i < count; ++i) {
    colors[i].blue = colors[i].green = colors[i].red = xwdGrayLevel(i, depth);
  }
  return xwdTakePalette(coreCreatePaletteFromColors(colors, static_cast<int32_t>(count)), palette);
}

RGBQuad xwdEntryColor(uint16_t red, uint16_t green, uint16_t blue) {
  RGBQuad quad;
  quad.blue = static_cast<uint8_t>(blue >> 8);
  quad.green = static_cast<uint8_t>(green >> 8);
  quad.red = static_cast<uint8_t>(red >> 8);
  quad.reserved = 0;
  return quad;
}

}  // namespace

int32_t xwdReadColormap(const void* header, CoreFile file, uint32_t entrySize, uint32_t count,
                        void** colormap) {
  uint32_t headerSize = 0;
  if (entrySize == XWD_COLOR_SIZE_11) {
    headerSize = static_cast<const XWDFileHeader*>(header)->header_size;
  } else if (entrySize == XWD_COLOR_SIZE_10) {
    headerSize = static_cast<const X10Header*>(header)->header_size;
  } else {
    return ERROR_FILE_FORMAT;
  }
  // The header check has kept the colormap within 32-bit offsets.
  const uint32_t bytes = count * entrySize;
  int32_t result = xwdFileHolds(file, bytes, xwdEnd(headerSize, count, entrySize), headerSize);
  if (result != SUCCESS) return result;
  *colormap = coreAlloc(bytes);
  if (*colormap == nullptr) return ERROR_NO_MEMORY;
  coreSeekFile(file, headerSize, 0);
  uint8_t* entry = static_cast<uint8_t*>(*colormap);
  for (uint32_t i = 0; i < count && result == SUCCESS; ++i, entry += entrySize) {
    if (coreReadFile(file, entry, entrySize) < entrySize) {
      result = ERROR_FILE_READ;
    } else {
      result = entrySize == XWD_COLOR_SIZE_11 ? xwdSwapColor11(reinterpret_cast<XWDColor*>(entry))
                                              : xwdSwapColor10(reinterpret_cast<X10Color*>(entry));
    }
  }
  return result;
}

int32_t xwdPalette11(const XWDFileHeader* header, const XWDColor* colormap, CorePalette* palette,
                     int32_t* count) {
  const int32_t entries = xwdPaletteCount11(header->pixmap_depth);
  *count = entries;
  if (header->pixmap_format == XWD_XY_BITMAP) {
    return xwdTakePalette(coreCreateGrayPalette(1), palette);
  }
  // Deeper pixels reach the host as blue, green and red and use no palette;
  // a file with a colormap still gets the empty palette hosts expect.
  if (header->pixmap_depth > XWD_PALETTE_DEPTH_MAX) {
    if (header->ncolors == 0) return SUCCESS;
    const RGBQuad none[1] = {};
    return xwdTakePalette(coreCreatePaletteFromColors(none, 0), palette);
  }

  const uint32_t visual = header->visual_class;
  const uint32_t masks = header->red_mask | header->green_mask | header->blue_mask;
  const bool trueColor = visual == XWD_TRUE_COLOR || visual == XWD_DIRECT_COLOR;
  // Entries past the file's colormap stay black.
  RGBQuad colors[XWD_COLORMAP_MAX] = {};
  if (trueColor && masks != 0 && entries != 0) {
    // The pixel value itself names the colour: its fields, scaled, or for
    // DirectColor looked up in the colormap.
    const uint32_t mapped = visual == XWD_DIRECT_COLOR && colormap != nullptr ? header->ncolors : 0;
    XwdChannel red;
    XwdChannel green;
    XwdChannel blue;
    xwdChannelInit(&red, header->red_mask, 0, colormap, mapped, false);
    xwdChannelInit(&green, header->green_mask, 1, colormap, mapped, false);
    xwdChannelInit(&blue, header->blue_mask, 2, colormap, mapped, false);
    for (int32_t p = 0; p < entries; ++p) {
      const uint32_t pixel = static_cast<uint32_t>(p);
      colors[p].blue = xwdChannelMap(&blue, pixel);
      colors[p].green = xwdChannelMap(&green, pixel);
      colors[p].red = xwdChannelMap(&red, pixel);
    }
    return xwdTakePalette(coreCreatePaletteFromColors(colors, entries), palette);
  }
  if (colormap != nullptr) {
    const uint32_t held = header->ncolors;
    for (int32_t i = 0; i < entries && static_cast<uint32_t>(i) < held; ++i) {
      colors[i] = xwdEntryColor(colormap[i].red, colormap[i].green, colormap[i].blue);
    }
    return xwdTakePalette(coreCreatePaletteFromColors(colors, entries), palette);
  }
  // Without a colormap the visual says what the pixels mean; the palette
  // is made for the depth the host bitmap has.
  if (visual > XWD_PSEUDO_COLOR) return SUCCESS;
  return xwdPaletteForDepth(visual, header->pixmap_depth, palette);
}

int32_t xwdPalette10(const X10Header* header, const X10Color* colormap, CorePalette* palette,
                     int32_t* count) {
  const int32_t entries = header->window_ncolors;
  *count = entries;
  if (colormap != nullptr) {
    // The palette is built in room for the most entries a header may
    // announce.
    if (entries > int32_t{XWD_COLORMAP_MAX}) return ERROR_FILE_FORMAT;
    RGBQuad colors[XWD_COLORMAP_MAX] = {};
    for (int32_t i = 0; i < entries; ++i) {
      colors[i] = xwdEntryColor(colormap[i].red, colormap[i].green, colormap[i].blue);
    }
    return xwdTakePalette(coreCreatePaletteFromColors(colors, entries), palette);
  }
  // The header check allows no colormap only for a grey or indexed type.
  return xwdPaletteForDepth(header->display_type, static_cast<uint32_t>(header->display_planes),
                            palette);
}
