#include "format/xwd_format.h"

#include "format/xwd_size.h"
#include "host/imgcore.h"

namespace {

inline void reverseInto(uint8_t* to, const uint8_t* from, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) to[i] = from[width - 1 - i];
}

// Rewrites the structure from a scratch copy of its size bytes, reversing
// `wide` fields of 4 bytes, then `narrow` pairs; bytes after them keep theirs.
int32_t swapFields(void* structure, uint32_t size, uint32_t wide, uint32_t narrow) {
  uint8_t* scratch = static_cast<uint8_t*>(coreAlloc(size));
  if (scratch == nullptr) return ERROR_NO_MEMORY;
  uint8_t* bytes = static_cast<uint8_t*>(structure);
  for (uint32_t i = 0; i < size; ++i) scratch[i] = bytes[i];
  uint32_t at = 0;
  for (uint32_t i = 0; i < wide; ++i, at += 4) reverseInto(bytes + at, scratch + at, 4);
  for (uint32_t i = 0; i < narrow; ++i, at += 2) reverseInto(bytes + at, scratch + at, 2);
  coreFree(scratch);
  return SUCCESS;
}

bool isPad(uint32_t pad) { return pad == 8 || pad == 16 || pad == 32; }

// The colormap must fit the 32-bit offsets that locate the pixel data. Up
// to depth 8 no more entries than a palette can hold are allowed; deeper
// visuals (a depth-30 server writes 1024) are bounded by the size alone.
bool colormapFits11(const XWDFileHeader& h) {
  if (h.pixmap_depth <= 8) return h.ncolors <= 256;
  return xwdFits32(uint64_t{h.header_size} + uint64_t{XWD_COLOR_SIZE_11} * h.ncolors);
}

int32_t validate11(const XWDFileHeader& h) {
  if (h.header_size < XWD_HEADER_SIZE_11) return ERROR_FILE_FORMAT;
  if (h.file_version != XWD_VERSION_11) return ERROR_FILE_FORMAT;
  if (h.bytes_per_line == 0) return ERROR_FILE_FORMAT;
  if (h.pixmap_width == 0) return ERROR_FILE_FORMAT;
  if (h.pixmap_height == 0) return ERROR_FILE_FORMAT;
  if (!colormapFits11(h)) return ERROR_FILE_FORMAT;
  if (!isPad(h.bitmap_pad)) return ERROR_FILE_FORMAT;
  if (h.pixmap_format > XWD_Z_PIXMAP) return ERROR_FILE_FORMAT;
  return SUCCESS;
}

// Version-6 counts are signed; a plane count below 1 or a negative colour
// count describes no image and would drive the row and offset arithmetic.
int32_t validate10(const X10Header& h) {
  if (h.header_size < XWD_HEADER_SIZE_10) return ERROR_FILE_FORMAT;
  if (h.file_version != XWD_VERSION_10) return ERROR_FILE_FORMAT;
  if (h.display_planes < 1 || h.display_planes > 8) return ERROR_FILE_FORMAT;
  if (h.pixmap_width < 1) return ERROR_FILE_FORMAT;
  if (h.pixmap_height < 1) return ERROR_FILE_FORMAT;
  if (h.window_ncolors < 0 || h.window_ncolors > 256) return ERROR_FILE_FORMAT;
  if (h.pixmap_format > XWD10_Z_FORMAT) return ERROR_FILE_FORMAT;
  return SUCCESS;
}

}  // namespace

int32_t xwdSwapHeader11(XWDFileHeader* header) {
  return swapFields(header, XWD_HEADER_SIZE_11, 25, 0);
}

int32_t xwdSwapHeader10(X10Header* header) { return swapFields(header, XWD_HEADER_SIZE_10, 7, 6); }

// flags and pad are single bytes and stay as they are.
int32_t xwdSwapColor11(XWDColor* color) { return swapFields(color, XWD_COLOR_SIZE_11, 1, 3); }

int32_t xwdSwapColor10(X10Color* color) { return swapFields(color, XWD_COLOR_SIZE_10, 0, 4); }

int32_t xwdReadHeader(void* header, uint32_t headerSize, CoreFile file) {
  coreSeekFile(file, 0, 0);
  if (coreReadFile(file, header, headerSize) < headerSize) return ERROR_FILE_READ;
  if (headerSize == XWD_HEADER_SIZE_11) {
    XWDFileHeader* h = static_cast<XWDFileHeader*>(header);
    int32_t result = xwdSwapHeader11(h);
    if (result != SUCCESS) return result;
    return validate11(*h);
  }
  X10Header* h = static_cast<X10Header*>(header);
  int32_t result = xwdSwapHeader10(h);
  if (result != SUCCESS) return result;
  return validate10(*h);
}
