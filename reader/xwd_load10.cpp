// SPDX-License-Identifier: MIT
// Version-6 (X10) reader: colormap, palette, then rows as stored or merged
// from planes.
#include "host/imgcore.h"
#include "reader/xwd_palette.h"
#include "reader/xwd_reader.h"
#include "reader/xwd_row_io.h"
#include "reader/xwd_row_plan.h"

int32_t xwdLoad10(const X10Header* header, CoreFile file, LoadRequest* request) {
  XwdRowLayout rows;
  const int32_t planned = xwdPlanRows10(header, &rows);
  if (planned != SUCCESS) return planned;
  void* colormap = nullptr;
  int32_t result = SUCCESS;
  if (header->window_ncolors != 0) {
    result = xwdReadColormap(header, file, XWD_COLOR_SIZE_10,
                             static_cast<uint32_t>(header->window_ncolors), &colormap);
  }
  CorePalette palette = CORE_PALETTE_NONE;
  int32_t count = 0;
  if (result == SUCCESS) {
    result = xwdPalette10(header, static_cast<const X10Color*>(colormap), &palette, &count);
  }
  if (result == SUCCESS) {
    // Attached before any row, so it stays whatever happens next.
    coreSetBitmapPalette(request->bitmap, palette, count);
    coreSeekFile(file, rows.dataStart, 0);
    result = xwdReadRows(&rows, nullptr, nullptr, file, request);
  }
  if (colormap != nullptr) coreFree(colormap);
  return result;
}
