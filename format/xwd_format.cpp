// SPDX-License-Identifier: MIT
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

// The colormap must fit the 32-bit offsets that locate the pixel data;
// deeper visuals than a palette holds (a depth-30 server writes 1024
// entries) are bounded by that alone.
bool colormapFits11(const XWDFileHeader& h) { return xwdFits32(xwdDataStart11(&h)); }

// Z pixels narrower than the depth hold no value of it. Wider ones are
// unpacked, which the row code does for the widths servers use.
bool pixelsFit11(const XWDFileHeader& h) {
  const uint32_t depth = h.pixmap_depth;
  // A bitmap has one bit per pixel; another depth would have the host read
  // rows of a different size.
  if (h.pixmap_format == XWD_XY_BITMAP) return depth == 1;
  if (h.pixmap_format == XWD_XY_PIXMAP) return true;
  const uint32_t bits = h.bits_per_pixel;
  if (bits < depth) return false;
  if (bits == depth && depth <= XWD_PALETTE_DEPTH_MAX) return true;
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Each rule of a version-7 header, in the order they are tried: the first
// one broken, as a sentence that names the fields it is about (the host
// shows their values), or null.
const char* fault11(const XWDFileHeader& h) {
  if (h.header_size < XWD_HEADER_SIZE_11) return "header_size is below 100";
  if (h.file_version != XWD_FILE_VERSION_11) return "file_version is not 7";
  if (h.pixmap_format > XWD_Z_PIXMAP) return "pixmap_format is none of 0, 1 and 2";
  if (!isPad(h.bitmap_pad)) return "bitmap_pad is not 8, 16 or 32";
  const uint32_t depth = h.pixmap_depth;
  if (depth == 0 || depth > XWD_DEPTH_MAX) return "pixmap_depth is not 1 to 32";
  if (h.pixmap_width == 0) return "pixmap_width is 0";
  if (h.pixmap_height == 0) return "pixmap_height is 0";
  if (h.bytes_per_line == 0) return "bytes_per_line is 0";
  if (h.pixmap_depth <= XWD_PALETTE_DEPTH_MAX && h.ncolors > XWD_COLORMAP_MAX) {
    return "ncolors is above 256 at pixmap_depth";
  }
  if (!colormapFits11(h)) return "ncolors puts the pixels past 4 GiB after header_size";
  if (!pixelsFit11(h)) {
    if (h.pixmap_format == XWD_XY_BITMAP) return "pixmap_depth is not 1 in an XYBitmap";
    if (h.bits_per_pixel < depth) return "bits_per_pixel is below pixmap_depth";
    return "bits_per_pixel is not 1, 4, 8, 16, 24 or 32 for pixmap_depth";
  }
  // Bitmap data is read in units, reversed when the orders differ.
  const bool bitmap = xwdIsBitmapData11(&h);
  if (bitmap && xwdUnitsReversed11(&h) && xwdUnitBytes(h.bitmap_unit) == 0) {
    return "bitmap_unit is not 8, 16 or 32 where byte_order and bitmap_bit_order differ";
  }
  // A row shorter than its pixels has no image: what is missing would be
  // made up, and the host's row, sized from the width, would outgrow what
  // the file shows.
  const uint32_t bits = bitmap ? 1 : h.bits_per_pixel;
  if (xwdPackedRow(h.pixmap_width, bits) > h.bytes_per_line) {
    return bitmap ? "bytes_per_line is short of pixmap_width bits"
                  : "bytes_per_line is short of pixmap_width pixels of bits_per_pixel";
  }
  if (!xwdFits32(xwdPaddedRow(h.pixmap_width, xwdHostBits(depth)))) {
    return "pixmap_width makes a host row of 4 GiB or more";
  }
  const uint64_t planes = h.pixmap_format == XWD_XY_PIXMAP ? depth : 1;
  if (!xwdReaches32(xwdDataStart11(&h), planes * h.pixmap_height, h.bytes_per_line)) {
    return "pixmap_height rows of bytes_per_line reach past 4 GiB";
  }
  // The plane merger counts bytes in signed 32 bits.
  if (h.pixmap_format == XWD_XY_PIXMAP && (!xwdFitsSigned32(h.bytes_per_line) ||
                                           !xwdFitsSigned32(xwdPaddedRow(h.pixmap_width, depth)))) {
    return "bytes_per_line or pixmap_width makes plane rows of 2 GiB or more";
  }
  return nullptr;
}

// Version-6 counts are signed; a plane count below 1 or a negative colour
// count describes no image and would drive the row and offset arithmetic.
const char* fault10(const X10Header& h) {
  if (h.header_size < XWD_HEADER_SIZE_10) return "header_size is below 40";
  if (h.file_version != XWD_FILE_VERSION_10) return "file_version is not 6";
  if (h.display_planes < 1 || h.display_planes > int32_t{XWD_PALETTE_DEPTH_MAX}) {
    return "display_planes is not 1 to 8";
  }
  if (h.pixmap_width < 1) return "pixmap_width is below 1";
  if (h.pixmap_height < 1) return "pixmap_height is below 1";
  if (h.window_ncolors < 0 || h.window_ncolors > int32_t{XWD_COLORMAP_MAX}) {
    return "window_ncolors is not 0 to 256";
  }
  if (h.pixmap_format > XWD10_Z_FORMAT) return "pixmap_format is neither 0 nor 1";
  // Without a colormap only a grey or indexed display type says what the
  // pixels show.
  if (h.window_ncolors == 0 && h.display_type > XWD_PSEUDO_COLOR) {
    return "display_type is above 3 with window_ncolors 0";
  }
  const uint64_t width = static_cast<uint32_t>(h.pixmap_width);
  const uint64_t height = static_cast<uint32_t>(h.pixmap_height);
  const uint64_t planes = static_cast<uint32_t>(h.display_planes);
  const uint64_t dataStart = xwdDataStart10(&h);
  if (!xwdFits32(dataStart)) return "window_ncolors puts the pixels past 4 GiB after header_size";
  // Rows are delivered, and planes merged, in signed 32-bit lengths.
  if (!xwdFitsSigned32(xwdPaddedRow(width, planes))) {
    return "pixmap_width makes rows of 2 GiB or more";
  }
  const bool z = h.pixmap_format == XWD10_Z_FORMAT;
  if (!xwdReaches32(dataStart, z ? height : planes * height,
                    z ? xwdPaddedRow(width, planes) : xwdPaddedRow(width, 1))) {
    return "pixmap_height rows reach past 4 GiB";
  }
  return nullptr;
}

int32_t validate11(const XWDFileHeader& h) {
  return fault11(h) == nullptr ? SUCCESS : ERROR_FILE_FORMAT;
}

int32_t validate10(const X10Header& h) {
  return fault10(h) == nullptr ? SUCCESS : ERROR_FILE_FORMAT;
}

}  // namespace

int32_t xwdSwapHeader11(XWDFileHeader* header) {
  return swapFields(header, XWD_HEADER_SIZE_11, 25, 0);
}

int32_t xwdSwapHeader10(X10Header* header) { return swapFields(header, XWD_HEADER_SIZE_10, 7, 6); }

// flags and pad are single bytes and stay as they are.
int32_t xwdSwapColor11(XWDColor* color) { return swapFields(color, XWD_COLOR_SIZE_11, 1, 3); }

int32_t xwdSwapColor10(X10Color* color) { return swapFields(color, XWD_COLOR_SIZE_10, 0, 4); }

uint64_t xwdDataStart11(const XWDFileHeader* header) {
  return xwdEnd(header->header_size, header->ncolors, XWD_COLOR_SIZE_11);
}

uint64_t xwdDataStart10(const X10Header* header) {
  return xwdEnd(header->header_size, static_cast<uint32_t>(header->window_ncolors),
                XWD_COLOR_SIZE_10);
}

int32_t xwdCheckHeader11(const XWDFileHeader* header) { return validate11(*header); }

int32_t xwdCheckHeader10(const X10Header* header) { return validate10(*header); }

const char* xwdHeaderFault11(const XWDFileHeader* header) { return fault11(*header); }

const char* xwdHeaderFault10(const X10Header* header) { return fault10(*header); }

uint64_t xwdImageSize11(const XWDFileHeader* header) {
  return uint64_t{header->bytes_per_line} * header->pixmap_height;
}

uint64_t xwdImageSize10(const X10Header* header) {
  const uint32_t width = static_cast<uint32_t>(header->pixmap_width);
  const uint32_t planes = static_cast<uint32_t>(header->display_planes);
  return xwdPaddedRow(width, planes) * static_cast<uint32_t>(header->pixmap_height);
}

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
