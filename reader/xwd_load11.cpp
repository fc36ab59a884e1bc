// SPDX-License-Identifier: MIT
// Version-7 (X11) reader: plan, colormap, palette, then the rows.
#include "host/imgcore.h"
#include "reader/xwd_palette.h"
#include "reader/xwd_reader.h"
#include "reader/xwd_row_io.h"
#include "reader/xwd_row_plan.h"

int32_t xwdLoad11(const XWDFileHeader* header, CoreFile file, LoadRequest* request) {
  XwdRowPlan plan;
  void* colormap = nullptr;
  int32_t result = xwdPlanRows11(header, &plan);
  // A failed plan skips this, so colorsUsed counts only once planned; at zero, colormap stays null
  // and xwdPalette11 works from the visual alone.
  if (result == SUCCESS && plan.colorsUsed != 0) {
    result = xwdReadColormap(header, file, XWD_COLOR_SIZE_11, plan.colorsUsed, &colormap);
  }
  const XWDColor* colors = static_cast<const XWDColor*>(colormap);
  CorePalette palette = CORE_PALETTE_NONE;
  int32_t count = 0;
  // SUCCESS can still leave palette at none with count 0, as for depth 24 with ncolors 0.
  if (result == SUCCESS) result = xwdPalette11(header, colors, &palette, &count);
  if (result == SUCCESS) {
    // Attached before any row, so it stays whatever happens next.
    coreSetBitmapPalette(request->bitmap, palette, count);
    // A channel holds a pointer into the colormap, so the entries must outlive xwdReadRows.
    if (plan.pixels.mode == XWD_ROW_TRUECOLOR) {
      xwdPlanChannels11(&plan, header, colors, plan.colorsUsed);
    }
    coreSeekFile(file, plan.rows.dataStart, 0);
    const XwdExpansion* pixels = plan.pixels.mode == XWD_ROW_AS_STORED ? nullptr : &plan.pixels;
    result = xwdReadRows(&plan.rows, header, pixels, file, request);
  }
  // Also reached after a failed read, since xwdReadColormap leaves its buffer allocated when an
  // entry is cut short.
  if (colormap != nullptr) coreFree(colormap);
  return result;
}
