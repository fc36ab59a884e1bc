// SPDX-License-Identifier: MIT
// The save driver: has the host convert its bitmap to a depth the chosen
// version can hold, runs that version's writer and gives the copy back.
#include "host/imgcore.h"
#include "host/xwdfilter.h"
#include "writer/xwd_writer.h"

namespace {

// Host bitmap depths a save starts from.
bool xwdSavableDepth(uint32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
         bitsPerPixel == 24 || bitsPerPixel == 32;
}

}  // namespace

// ERROR_BITS_PER_PIXEL for a host bitmap of another depth (nothing done),
// ERROR_FILE_FORMAT for an unknown format (no callback, no file), else
// SUCCESS or a value below 1 from the ConvertCallback or the writer.
extern "C" XWD_EXPORT int32_t XWD_CALL fltSave(SaveRequest* request) {
  BitmapRecord* bitmap = request->bitmap;
  if (!xwdSavableDepth(bitmap->bitsPerPixel)) {
    return ERROR_BITS_PER_PIXEL;
  }
  uint32_t flagsCopy = request->flags;
  request->flags |= SAVE_FLAG_BY_FILTER;

  bool version11 = false;
  if (request->format == FORMAT_XWD11) {
    version11 = true;
  } else if (request->format != FORMAT_XWD10) {
    return ERROR_FILE_FORMAT;
  }
  // Deeper requests go to the version's widest pixel: 32 bits of direct
  // colour in version 7, 8 bits of colormap in version 6.
  int32_t targetDepth = request->bitsPerPixel;
  if (targetDepth > int32_t{XWD_PALETTE_DEPTH_MAX}) {
    targetDepth = static_cast<int32_t>(version11 ? XWD_HOST_TRUECOLOR_BITS : XWD_PALETTE_DEPTH_MAX);
  }

  // The host fills these slots and owns what they point to.
  BitmapRecord* converted = nullptr;
  uint8_t* rowBuffer = nullptr;
  PaletteRecord* palette = nullptr;
  int32_t result = request->convertCallback(bitmap, &converted, targetDepth, &flagsCopy, &rowBuffer,
                                            1, request->hostArgA, request->hostArgB, &palette);
  if (xwdSaveGoesOn(result)) {
    int32_t rowLength = static_cast<int32_t>(converted->bytesPerLine);
    result = version11 ? xwdSave11(request, rowLength, palette, converted, rowBuffer)
                       : xwdSave10(request, rowLength, palette, converted, rowBuffer);
  }
  // Whatever either returned, the host gets its conversion back.
  request->releaseCallback(bitmap, &converted, &flagsCopy, &rowBuffer, &palette);
  return xwdSaveGoesOn(result) ? SUCCESS : result;
}

int32_t xwdSaveFile(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                    BitmapRecord* converted, uint8_t* rowBuffer, const XwdVersionWriter* version) {
  CoreFile file = coreOpenFile(request->fileName, CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
  if (file == CORE_FILE_INVALID) {
    return ERROR_FILE_CREATE;
  }
  coreSeekFile(file, 0, 0);
  int32_t result = version->writeHeader(request, converted, file);
  // A depth the header refused has written nothing, and an existing file
  // stays as it was.
  const bool written = xwdSaveGoesOn(result);
  if (xwdSaveGoesOn(result)) {
    result = version->writeColors(request, file, palette);
  }
  if (xwdSaveGoesOn(result)) {
    result = xwdWriteRows(request, rowLength, file, palette, converted,
                          version->dataOffset(request), rowBuffer);
  }
  if (written) xwdMarkEnd(file);
  return xwdCloseSaved(file, result);
}

int32_t xwdWriteRows(SaveRequest* request, int32_t rowLength, CoreFile file, PaletteRecord* palette,
                     BitmapRecord* converted, uint32_t dataOffset, uint8_t* rowBuffer) {
  request->flags |= SAVE_FLAG_BY_FILTER;
  coreSeekFile(file, dataOffset, 0);
  // The host's own bitmap gives the row count and order; its conversion
  // keeps the height.
  uint32_t height = request->bitmap->height;
  bool bottomUp = request->bitmap->orientation == ORIENTATION_BOTTOM_UP;
  for (uint32_t n = 0; n < height; ++n) {
    uint32_t rowIndex = bottomUp ? height - 1 - n : n;
    int32_t fetched =
        request->getRowCallback(request->bitmap, converted, rowBuffer, rowIndex, 1, request->flags,
                                request->hostArgA, request->hostArgB, palette);
    if (fetched != SUCCESS) {
      return fetched;
    }
    // A negative length is a row that cannot be stored.
    if (rowLength < 0 || coreWriteFile(file, rowBuffer, static_cast<uint32_t>(rowLength)) <
                             static_cast<uint32_t>(rowLength)) {
      return ERROR_FILE_WRITE;
    }
  }
  return SUCCESS;
}

void xwdMarkEnd(CoreFile file) {
  const uint8_t none = 0;
  coreWriteFile(file, &none, 0);
}

int32_t xwdCloseSaved(CoreFile file, int32_t result) {
  // Kernels answer a close as they like (imgcore 1, others 0); only a
  // negative result says that buffered bytes were lost.
  bool stored = coreCloseFile(file) >= 0;
  if (!xwdSaveGoesOn(result)) {
    return result;
  }
  return stored ? SUCCESS : ERROR_FILE_WRITE;
}

int32_t xwdWriteColorEntries(CoreFile file, uint32_t offset, void* entries, uint32_t entrySize,
                             uint32_t count) {
  coreSeekFile(file, offset, 0);
  uint8_t* entry = static_cast<uint8_t*>(entries);
  for (uint32_t i = 0; i < count; ++i, entry += entrySize) {
    int32_t result = entrySize == XWD_COLOR_SIZE_11
                         ? xwdSwapColor11(reinterpret_cast<XWDColor*>(entry))
                         : xwdSwapColor10(reinterpret_cast<X10Color*>(entry));
    if (!xwdSaveGoesOn(result)) {
      return result;
    }
  }
  uint32_t bytes = entrySize * count;
  if (coreWriteFile(file, entries, bytes) < bytes) {
    return ERROR_FILE_WRITE;
  }
  return SUCCESS;
}
