// SPDX-License-Identifier: MIT
#include "reader/xwd_row_plan.h"

#include "format/xwd_size.h"

namespace {

inline bool xwdDirectMapped(const XWDFileHeader* header) {
  return header->visual_class == XWD_DIRECT_COLOR && header->ncolors != 0;
}

inline bool xwdStandardMasks(const uint32_t masks[3]) {
  return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
}

// How Z pixels of bits_per_pixel become host pixels.
void xwdPlanZPixels(const XWDFileHeader* header, XwdExpansion* pixels) {
  const uint32_t depth = header->pixmap_depth;
  const uint32_t bits = header->bits_per_pixel;
  pixels->sourceBits = bits;
  pixels->sourcePacked = bits <= 8 ? 1u : 0u;
  if (depth <= XWD_PALETTE_DEPTH_MAX) {
    // Wider pixels than the depth are repacked to it.
    if (bits != depth) pixels->mode = XWD_ROW_REPACK;
    return;
  }
  uint32_t masks[3];
  xwdPixelMasks11(header, masks);
  const bool asStored = bits == 32 && xwdStandardMasks(masks) && !xwdDirectMapped(header);
  pixels->mode = asStored ? XWD_ROW_AS_STORED : XWD_ROW_TRUECOLOR;
}

// Colour entries a load reads: all of them at palette depths; for
// DirectColor no more than the widest field can reach, as each field
// indexes the colormap; none otherwise.
uint32_t xwdColorsUsed11(const XWDFileHeader* header) {
  if (header->pixmap_depth <= XWD_PALETTE_DEPTH_MAX) return header->ncolors;
  if (!xwdDirectMapped(header)) return 0;
  uint32_t masks[3];
  xwdPixelMasks11(header, masks);
  uint64_t used = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint64_t reach = uint64_t{xwdFieldMax(masks[c])} + 1;
    if (masks[c] != 0 && reach > used) used = reach;
  }
  return used < header->ncolors ? static_cast<uint32_t>(used) : header->ncolors;
}

}  // namespace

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

int32_t xwdPlanRows11(const XWDFileHeader* header, XwdRowPlan* plan) {
  // The check bounds every size below to 32 bits and every row to hold its
  // pixels.
  const int32_t checked = xwdCheckHeader11(header);
  if (checked != SUCCESS) return checked;
  const uint32_t depth = header->pixmap_depth;
  const uint32_t hostBits = xwdHostBits(depth);

  XwdExpansion* pixels = &plan->pixels;
  pixels->mode = XWD_ROW_AS_STORED;
  pixels->width = header->pixmap_width;
  pixels->sourceBits = depth;
  pixels->sourcePacked = 1;
  pixels->hostBits = hostBits;
  pixels->hostLength = static_cast<uint32_t>(xwdPaddedRow(header->pixmap_width, hostBits));

  XwdRowLayout* rows = &plan->rows;
  rows->height = header->pixmap_height;
  rows->dataStart = static_cast<uint32_t>(xwdDataStart11(header));
  rows->fileLength = header->bytes_per_line;
  rows->hostLength = pixels->hostLength;
  rows->planes = 0;
  rows->mergedLength = 0;
  rows->lowPlaneFirst = 0;

  if (header->pixmap_format == XWD_XY_PIXMAP) {
    // Above palette depths the merged row is scratch that the host row is
    // spread from.
    rows->planes = depth;
    rows->mergedLength = static_cast<uint32_t>(xwdPaddedRow(header->pixmap_width, depth));
    if (depth > XWD_PALETTE_DEPTH_MAX) pixels->mode = XWD_ROW_TRUECOLOR;
  } else if (header->pixmap_format == XWD_Z_PIXMAP) {
    xwdPlanZPixels(header, pixels);
  }
  plan->colorsUsed = xwdColorsUsed11(header);
  return SUCCESS;
}

void xwdPlanChannels11(XwdRowPlan* plan, const XWDFileHeader* header, const XWDColor* colormap,
                       uint32_t colormapCount) {
  uint32_t masks[3];
  xwdPixelMasks11(header, masks);
  const bool direct = header->visual_class == XWD_DIRECT_COLOR && colormap != nullptr;
  const uint32_t count = direct ? colormapCount : 0;
  xwdChannelInit(&plan->pixels.red, masks[0], 0, colormap, count, true);
  xwdChannelInit(&plan->pixels.green, masks[1], 1, colormap, count, true);
  xwdChannelInit(&plan->pixels.blue, masks[2], 2, colormap, count, true);
}

int32_t xwdPlanRows10(const X10Header* header, XwdRowLayout* rows) {
  // The check bounds these sizes to signed 32 bits and every offset in the
  // image to what a 32-bit seek reaches.
  const int32_t checked = xwdCheckHeader10(header);
  if (checked != SUCCESS) return checked;
  const uint32_t width = static_cast<uint32_t>(header->pixmap_width);
  const uint32_t planes = static_cast<uint32_t>(header->display_planes);
  const uint32_t rowLength = static_cast<uint32_t>(xwdPaddedRow(width, planes));
  const uint32_t planeLength = static_cast<uint32_t>(xwdPaddedRow(width, 1));
  const bool z = header->pixmap_format == XWD10_Z_FORMAT;
  rows->height = static_cast<uint32_t>(header->pixmap_height);
  rows->dataStart = static_cast<uint32_t>(xwdDataStart10(header));
  rows->fileLength = z ? rowLength : planeLength;
  rows->hostLength = rowLength;
  rows->planes = z ? 0 : planes;
  rows->mergedLength = rowLength > planeLength ? rowLength : planeLength;
  rows->lowPlaneFirst = 1;
  return SUCCESS;
}
