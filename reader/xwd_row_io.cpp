// SPDX-License-Identifier: MIT
#include "reader/xwd_row_io.h"

#include <string.h>

#include "format/xwd_size.h"
#include "host/imgcore.h"
#include "reader/xwd_byte_order.h"
#include "reader/xwd_planes.h"

namespace {

uint32_t xwdRowFlags(uint32_t row, uint32_t height) {
  uint32_t flags = ROW_FLAGS_ALWAYS;
  if (row == 0) flags |= ROW_FLAG_FIRST;
  if (row == height - 1) flags |= ROW_FLAG_LAST;
  return flags;
}

int32_t xwdDeliverRow(LoadRequest* request, const uint8_t* row, uint32_t index, uint32_t height) {
  return request->rowCallback(request->userData, request->bitmap, row, xwdRowFlags(index, height),
                              index, 1, request->callbackInfo);
}

// Reads length bytes at the file position into row and brings them to host
// order when order is not null.
int32_t xwdReadStoredRow(CoreFile file, uint8_t* row, uint32_t length, const XWDFileHeader* order) {
  if (coreReadFile(file, row, length) < length) return ERROR_FILE_READ;
  return order == nullptr ? SUCCESS : xwdConvertRow(row, length, order);
}

// Row j of every plane, into the plane rows it gives the bits of.
int32_t xwdReadPlaneRow(const XwdRowLayout* rows, const XWDFileHeader* order, CoreFile file,
                        uint8_t* const* planes, uint32_t j) {
  const uint32_t depth = rows->planes;
  for (uint32_t i = 0; i < depth; ++i) {
    const uint64_t offset =
        xwdPlaneRowOffset(rows->dataStart, i, rows->height, j, rows->fileLength);
    coreSeekFile(file, static_cast<uint32_t>(offset), 0);
    uint8_t* row = planes[rows->lowPlaneFirst ? i : depth - 1 - i];
    const int32_t result = xwdReadStoredRow(file, row, rows->fileLength, order);
    if (result != SUCCESS) return result;
  }
  return SUCCESS;
}

// Rows of whole pixels, fileLength bytes each, read one after another.
int32_t xwdReadPixelRows(const XwdRowLayout* rows, const XWDFileHeader* order,
                         const XwdExpansion* pixels, CoreFile file, LoadRequest* request) {
  // A row delivered as read is the host's row, which runs past the stored
  // row only by its padding: 0.
  const uint32_t rowLength = pixels == nullptr && rows->hostLength > rows->fileLength
                                 ? rows->hostLength
                                 : rows->fileLength;
  const uint64_t scratchBytes = uint64_t{rowLength} + (pixels == nullptr ? 0 : rows->hostLength);
  int32_t result = xwdFileHolds(file, scratchBytes, uint64_t{rows->dataStart} + rows->fileLength,
                                rows->dataStart);
  uint8_t* fileRow = nullptr;
  uint8_t* hostRow = nullptr;
  if (result == SUCCESS) {
    fileRow = static_cast<uint8_t*>(coreAlloc(rowLength));
    if (fileRow != nullptr) {
      hostRow = pixels == nullptr ? fileRow : static_cast<uint8_t*>(coreAlloc(rows->hostLength));
    }
    if (fileRow == nullptr || hostRow == nullptr) result = ERROR_NO_MEMORY;
  }
  if (result == SUCCESS) memset(fileRow + rows->fileLength, 0, rowLength - rows->fileLength);

  for (uint32_t j = 0; j < rows->height && result == SUCCESS; ++j) {
    result = xwdReadStoredRow(file, fileRow, rows->fileLength, order);
    if (result != SUCCESS) break;
    if (pixels != nullptr) xwdExpandRow(pixels, fileRow, rows->fileLength, hostRow);
    result = xwdDeliverRow(request, hostRow, j, rows->height);
  }

  if (hostRow != nullptr && hostRow != fileRow) coreFree(hostRow);
  if (fileRow != nullptr) coreFree(fileRow);
  return result;
}

// Bit planes, each holding all its rows, fileLength bytes apart, before the
// next; row j merges row j of every plane.
int32_t xwdReadPlaneRows(const XwdRowLayout* rows, const XWDFileHeader* order,
                         const XwdExpansion* pixels, CoreFile file, LoadRequest* request) {
  // The layout has bounded the planes to 1..32 and every plane offset to 32 bits.
  const uint32_t depth = rows->planes;
  const uint32_t height = rows->height;
  const uint32_t planeLength = rows->fileLength;
  // The first row needs a row of every plane, the last of them in the last
  // plane: a file that ends before it fails on that row's reads.
  const uint64_t scratchBytes = uint64_t{rows->mergedLength} + uint64_t{depth} * planeLength +
                                (pixels == nullptr ? 0 : rows->hostLength);
  const uint64_t firstRowEnd =
      xwdPlaneRowOffset(rows->dataStart, depth - 1, height, 0, planeLength) + planeLength;
  int32_t result = xwdFileHolds(file, scratchBytes, firstRowEnd, rows->dataStart);
  if (result != SUCCESS) return result;
  uint8_t* hostRow = nullptr;
  XwdPlaneBuffers scratch;
  result = xwdAllocPlaneBuffers(depth, rows->mergedLength, planeLength, &scratch);
  uint8_t* merged = scratch.merged;
  if (result == SUCCESS) {
    hostRow = pixels == nullptr ? merged : static_cast<uint8_t*>(coreAlloc(rows->hostLength));
    if (hostRow == nullptr) result = ERROR_NO_MEMORY;
  }

  for (uint32_t j = 0; j < height && result == SUCCESS; ++j) {
    result = xwdReadPlaneRow(rows, order, file, scratch.planes, j);
    if (result == SUCCESS) {
      result = xwdMergePlanes(depth, merged, static_cast<int32_t>(rows->mergedLength),
                              scratch.planes, static_cast<int32_t>(planeLength), 1);
    }
    if (result == SUCCESS) {
      if (pixels != nullptr) xwdExpandRow(pixels, merged, rows->mergedLength, hostRow);
      result = xwdDeliverRow(request, hostRow, j, height);
    }
  }

  if (hostRow != nullptr && hostRow != merged) coreFree(hostRow);
  xwdFreePlaneBuffers(&scratch);
  return result;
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

int32_t xwdReadRows(const XwdRowLayout* rows, const XWDFileHeader* order,
                    const XwdExpansion* pixels, CoreFile file, LoadRequest* request) {
  if (rows->planes != 0) return xwdReadPlaneRows(rows, order, pixels, file, request);
  return xwdReadPixelRows(rows, order, pixels, file, request);
}
