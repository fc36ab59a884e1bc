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

int32_t xwdFileHolds(CoreFile file, uint64_t bytes, uint64_t end, uint32_t resume) {
  if (bytes <= XWD_UNPROVEN_BYTES_MAX || end == 0) return SUCCESS;
  if (!xwdFits32(end - 1)) return ERROR_FILE_FORMAT;
  uint8_t last = 0;
  coreSeekFile(file, static_cast<uint32_t>(end - 1), 0);
  if (coreReadFile(file, &last, 1) < 1) return ERROR_FILE_READ;
  coreSeekFile(file, resume, 0);
  return SUCCESS;
}

int32_t xwdReadRows11(const XWDFileHeader* header, const XwdRowPlan* plan, CoreFile file,
                      LoadRequest* request, uint8_t* fileRow, uint8_t* hostRow) {
  const uint32_t height = header->pixmap_height;
  const uint32_t length = plan->fileLength;
  for (uint32_t j = 0; j < height; ++j) {
    if (coreReadFile(file, fileRow, length) < length) return ERROR_FILE_READ;
    const int32_t converted = xwdConvertRow(fileRow, length, header);
    if (converted != SUCCESS) return converted;
    if (plan->mode != XWD_ROW_AS_STORED) xwdExpandRow(plan, fileRow, length, hostRow);
    const int32_t delivered =
        request->rowCallback(request->userData, request->bitmap, hostRow, xwdRowFlags(j, height), j,
                             1, request->callbackInfo);
    if (delivered != 1) return delivered;
  }
  return SUCCESS;
}

int32_t xwdReadPlanes11(const XWDFileHeader* header, const XwdRowPlan* plan, CoreFile file,
                        LoadRequest* request) {
  // The plan has bounded the depth to 1..32 and every plane offset to 32 bits.
  const uint32_t depth = header->pixmap_depth;
  const uint32_t height = header->pixmap_height;
  const uint32_t planeLength = plan->fileLength;
  // The first row needs a row of every plane, the last of them in the last
  // plane: a file that ends before it fails on that row's reads.
  const uint64_t scratchBytes = uint64_t{plan->mergedLength} + uint64_t{depth} * planeLength +
                                (depth > 8 ? plan->hostLength : 0);
  const uint64_t firstRowEnd =
      plan->dataStart + (uint64_t{depth - 1} * height + 1) * uint64_t{planeLength};
  int32_t result = xwdFileHolds(file, scratchBytes, firstRowEnd, plan->dataStart);
  if (result != SUCCESS) return result;
  uint8_t* hostRow = nullptr;
  XwdPlaneBuffers scratch;
  result = xwdAllocPlaneBuffers(depth, plan->mergedLength, planeLength, &scratch);
  uint8_t* merged = scratch.merged;
  uint8_t** planes = scratch.planes;
  if (result == SUCCESS) {
    hostRow = depth > 8 ? static_cast<uint8_t*>(coreAlloc(plan->hostLength)) : merged;
    if (hostRow == nullptr) result = ERROR_NO_MEMORY;
  }

  for (uint32_t j = 0; j < height && result == SUCCESS; ++j) {
    // The plane stored first is the most significant; each plane holds all
    // its rows, bytes_per_line apart, before the next.
    for (uint32_t i = 0; i < depth && result == SUCCESS; ++i) {
      const uint64_t offset = plan->dataStart + (uint64_t{i} * height + j) * uint64_t{planeLength};
      uint8_t* row = planes[depth - 1 - i];
      coreSeekFile(file, static_cast<uint32_t>(offset), 0);
      if (coreReadFile(file, row, planeLength) < planeLength) {
        result = ERROR_FILE_READ;
      } else {
        result = xwdConvertRow(row, planeLength, header);
      }
    }
    if (result == SUCCESS) {
      result = xwdMergePlanes(depth, merged, static_cast<int32_t>(plan->mergedLength), planes,
                              static_cast<int32_t>(planeLength), 1);
    }
    if (result == SUCCESS) {
      if (depth > 8) xwdExpandRow(plan, merged, plan->mergedLength, hostRow);
      const int32_t delivered =
          request->rowCallback(request->userData, request->bitmap, hostRow, xwdRowFlags(j, height),
                               j, 1, request->callbackInfo);
      if (delivered != 1) result = delivered;
    }
  }

  if (hostRow != nullptr && hostRow != merged) coreFree(hostRow);
  xwdFreePlaneBuffers(&scratch);
  return result;
}

int32_t xwdLoad11(const XWDFileHeader* header, CoreFile file, LoadRequest* request) {
  XwdRowPlan plan;
  XWDColor* colormap = nullptr;
  uint8_t* fileRow = nullptr;
  uint8_t* hostRow = nullptr;
  int32_t result = xwdPlanRows11(header, &plan);
  if (result == SUCCESS && plan.colorsUsed != 0) {
    // 12 bytes per entry fit in 32 bits: the plan checked the data start.
    const uint32_t colormapBytes = plan.colorsUsed * XWD_COLOR_SIZE_11;
    result = xwdFileHolds(file, colormapBytes, uint64_t{header->header_size} + colormapBytes,
                          header->header_size);
    if (result == SUCCESS) {
      colormap = static_cast<XWDColor*>(coreAlloc(colormapBytes));
      if (colormap == nullptr) result = ERROR_NO_MEMORY;
    }
    if (result == SUCCESS) {
      result = xwdReadColors(colormap, header, file, XWD_COLOR_SIZE_11,
                             static_cast<int32_t>(plan.colorsUsed));
    }
  }
  CorePalette palette = CORE_PALETTE_NONE;
  int32_t count = 0;
  if (result == SUCCESS) result = xwdPalette11(header, colormap, &palette, &count);
  if (result == SUCCESS) {
    // Attached before any row, so it stays whatever happens next.
    coreSetBitmapPalette(request->bitmap, palette, count);
    if (plan.mode == XWD_ROW_TRUECOLOR) {
      xwdPlanChannels11(&plan, header, colormap, plan.colorsUsed);
    }
    coreSeekFile(file, plan.dataStart, 0);
    if (header->pixmap_format == XWD_XY_PIXMAP) {
      result = xwdReadPlanes11(header, &plan, file, request);
    } else {
      const bool asStored = plan.mode == XWD_ROW_AS_STORED;
      const uint32_t rowLength =
          asStored && plan.hostLength > plan.fileLength ? plan.hostLength : plan.fileLength;
      const uint64_t scratchBytes = uint64_t{rowLength} + (asStored ? 0 : plan.hostLength);
      result = xwdFileHolds(file, scratchBytes, uint64_t{plan.dataStart} + plan.fileLength,
                            plan.dataStart);
      if (result == SUCCESS) {
        fileRow = static_cast<uint8_t*>(coreAlloc(rowLength));
        if (fileRow != nullptr) {
          hostRow = asStored ? fileRow : static_cast<uint8_t*>(coreAlloc(plan.hostLength));
        }
        if (fileRow == nullptr || hostRow == nullptr) result = ERROR_NO_MEMORY;
      }
      if (result == SUCCESS) {
        // The host's row runs past bytes_per_line only by its padding: 0.
        memset(fileRow + plan.fileLength, 0, rowLength - plan.fileLength);
        result = xwdReadRows11(header, &plan, file, request, fileRow, hostRow);
      }
    }
  }
  if (hostRow != nullptr && hostRow != fileRow) coreFree(hostRow);
  if (fileRow != nullptr) coreFree(fileRow);
  if (colormap != nullptr) coreFree(colormap);
  return result;
}
