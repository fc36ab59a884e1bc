#include <string.h>

#include "format/xwd_size.h"
#include "host/imgcore.h"
#include "reader/xwd_reader.h"

namespace {

uint32_t xwdRowFlags(uint32_t row, uint32_t height) {
  uint32_t flags = ROW_FLAGS_ALWAYS;
  if (row == 0) flags |= ROW_FLAG_FIRST;
  if (row == height - 1) flags |= ROW_FLAG_LAST;
  return flags;
}

}  // namespace

int32_t xwdReadRows10(const X10Header* header, uint32_t rowLength, CoreFile file,
                      LoadRequest* request, uint8_t* row) {
  const uint32_t height = static_cast<uint32_t>(header->pixmap_height);
  for (uint32_t j = 0; j < height; ++j) {
    if (coreReadFile(file, row, rowLength) < rowLength) return ERROR_FILE_READ;
    const int32_t delivered =
        request->rowCallback(request->userData, request->bitmap, row, xwdRowFlags(j, height), j, 1,
                             request->callbackInfo);
    if (delivered != 1) return delivered;
  }
  return SUCCESS;
}

int32_t xwdReadPlanes10(const X10Header* header, uint32_t dataStart, uint32_t rowLength,
                        uint32_t planeLength, CoreFile file, LoadRequest* request) {
  // xwdLoad10 has bounded the planes to 1..8 and every plane offset to 32 bits.
  const uint32_t depth = static_cast<uint32_t>(header->display_planes);
  const uint32_t height = static_cast<uint32_t>(header->pixmap_height);
  const uint32_t mergedLength = rowLength > planeLength ? rowLength : planeLength;
  // The first row needs a row of every plane, the last of them in the last
  // plane: a file that ends before it fails on that row's reads.
  const uint64_t scratchBytes = uint64_t{mergedLength} + uint64_t{depth} * planeLength;
  const uint64_t firstRowEnd = dataStart + (uint64_t{depth - 1} * height + 1) * planeLength;
  int32_t result = xwdFileHolds(file, scratchBytes, firstRowEnd, dataStart);
  if (result != SUCCESS) return result;
  XwdPlaneBuffers scratch;
  result = xwdAllocPlaneBuffers(depth, mergedLength, planeLength, &scratch);
  uint8_t* merged = scratch.merged;
  uint8_t** planes = scratch.planes;

  for (uint32_t j = 0; j < height && result == SUCCESS; ++j) {
    // The plane stored first gives the least significant bit.
    for (uint32_t k = 0; k < depth && result == SUCCESS; ++k) {
      const uint64_t offset = dataStart + (uint64_t{k} * height + j) * uint64_t{planeLength};
      coreSeekFile(file, static_cast<uint32_t>(offset), 0);
      if (coreReadFile(file, planes[k], planeLength) < planeLength) result = ERROR_FILE_READ;
    }
    if (result == SUCCESS) {
      result = xwdMergePlanes(depth, merged, static_cast<int32_t>(mergedLength), planes,
                              static_cast<int32_t>(planeLength), 1);
    }
    if (result == SUCCESS) {
      const int32_t delivered =
          request->rowCallback(request->userData, request->bitmap, merged, xwdRowFlags(j, height),
                               j, 1, request->callbackInfo);
      if (delivered != 1) result = delivered;
    }
  }

  xwdFreePlaneBuffers(&scratch);
  return result;
}

int32_t xwdLoad10(const X10Header* header, CoreFile file, LoadRequest* request) {
  // The check bounds the sizes below to 32 bits and every offset in the
  // image to what a 32-bit seek reaches.
  const int32_t checked = xwdCheckHeader10(header);
  if (checked != SUCCESS) return checked;
  const int32_t planes = header->display_planes;
  const int32_t colors = header->window_ncolors;
  const uint32_t width = static_cast<uint32_t>(header->pixmap_width);
  const uint64_t dataStart = uint64_t{header->header_size} + uint64_t{8} * uint32_t(colors);
  const uint64_t rowLength = xwdPaddedRow(width, static_cast<uint32_t>(planes));
  const uint64_t planeLength = xwdPaddedRow(width, 1);

  X10Color* colormap = nullptr;
  uint8_t* row = nullptr;
  int32_t result = SUCCESS;
  if (colors != 0) {
    colormap = static_cast<X10Color*>(coreAlloc(static_cast<uint32_t>(colors) * XWD_COLOR_SIZE_10));
    if (colormap == nullptr) {
      result = ERROR_NO_MEMORY;
    } else {
      result = xwdReadColors(colormap, header, file, XWD_COLOR_SIZE_10, colors);
    }
  }
  CorePalette palette = CORE_PALETTE_NONE;
  int32_t count = 0;
  if (result == SUCCESS) result = xwdPalette10(header, colormap, &palette, &count);
  if (result == SUCCESS) {
    // Attached before any row, so it stays whatever happens next.
    coreSetBitmapPalette(request->bitmap, palette, count);
    coreSeekFile(file, static_cast<uint32_t>(dataStart), 0);
    if (header->pixmap_format == XWD10_Z_FORMAT) {
      result =
          xwdFileHolds(file, rowLength, dataStart + rowLength, static_cast<uint32_t>(dataStart));
      if (result == SUCCESS) {
        row = static_cast<uint8_t*>(coreAlloc(static_cast<uint32_t>(rowLength)));
        if (row == nullptr) result = ERROR_NO_MEMORY;
      }
      if (result == SUCCESS) {
        result = xwdReadRows10(header, static_cast<uint32_t>(rowLength), file, request, row);
      }
    } else {
      result = xwdReadPlanes10(header, static_cast<uint32_t>(dataStart),
                               static_cast<uint32_t>(rowLength), static_cast<uint32_t>(planeLength),
                               file, request);
    }
  }
  if (row != nullptr) coreFree(row);
  if (colormap != nullptr) coreFree(colormap);
  return result;
}
