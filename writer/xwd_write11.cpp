// SPDX-License-Identifier: MIT
// Version-7 (X11) writer: a 100-byte header and a short window name, a
// colormap at 8 bits or less, then the host's rows in Z layout.
#include "host/imgcore.h"
#include "writer/xwd_writer.h"

namespace {

// What a requested depth becomes in a version-7 file.
struct XwdDepth11 {
  int32_t requested;
  uint32_t pixmapDepth;  // also bits_per_pixel
  uint32_t visualClass;
  uint32_t ncolors;  // colour entries written
};

constexpr XwdDepth11 XWD_DEPTHS_11[] = {
    {1, 1, XWD_GRAY_SCALE, 2},
    {4, 4, XWD_PSEUDO_COLOR, 16},
    {8, 8, XWD_PSEUDO_COLOR, XWD_COLORMAP_MAX},
    {16, 32, XWD_TRUE_COLOR, 0},
    {24, 32, XWD_TRUE_COLOR, 0},
    {32, 32, XWD_TRUE_COLOR, 0},
};

// X's viewer refuses a file without a window name (at least its NUL), as
// every X server dump has one. The name is fixed: the host may save through
// a temporary name that means nothing to whoever opens the file.
constexpr char XWD_WINDOW_NAME_11[] = "xwdfilter";
constexpr uint32_t XWD_WRITTEN_HEADER_SIZE_11 = XWD_HEADER_SIZE_11 + sizeof XWD_WINDOW_NAME_11;

const XwdDepth11* xwdFindDepth11(int32_t requested) {
  return xwdFindDepth(XWD_DEPTHS_11, requested);
}

// Asked only once the header writer has accepted the depth.
uint32_t xwdDataOffset11(const SaveRequest* request) {
  return XWD_WRITTEN_HEADER_SIZE_11 +
         XWD_COLOR_SIZE_11 * xwdFindDepth11(request->bitsPerPixel)->ncolors;
}

constexpr XwdVersionWriter XWD_WRITER_11 = {xwdWriteHeader11, xwdWriteColors11, xwdDataOffset11};

// Row padding that peers expect from the width alone: 0 -> 32, 1 -> 8,
// 2 -> 16, 3 -> 8 for width mod 4.
uint32_t xwdBitmapPad(uint32_t width) {
  constexpr uint32_t PADS[4] = {32, 8, 16, 8};
  return PADS[width % 4];
}

}  // namespace

int32_t xwdSave11(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer) {
  return xwdSaveFile(request, rowLength, palette, converted, rowBuffer, &XWD_WRITER_11);
}

int32_t xwdWriteHeader11(const SaveRequest* request, const BitmapRecord* converted, CoreFile file) {
  const XwdDepth11* depth = xwdFindDepth11(request->bitsPerPixel);
  if (depth == nullptr) {
    return ERROR_BITS_PER_PIXEL;
  }
  bool trueColor = depth->pixmapDepth == 32;
  XWDFileHeader header = {};
  header.header_size = XWD_WRITTEN_HEADER_SIZE_11;
  header.file_version = XWD_FILE_VERSION_11;
  header.pixmap_format = XWD_Z_PIXMAP;
  header.pixmap_depth = depth->pixmapDepth;
  header.pixmap_width = converted->width;
  header.pixmap_height = converted->height;
  header.xoffset = 0;
  // 32-bit pixels are the host's, least significant byte first. Up to 8
  // bits the left pixel of a byte is in its high bits, which X calls
  // MSBFirst; bytes of 1- and 8-bit rows have no order of their own, but
  // netpbm reverses them in pad-sized groups unless the file says MSBFirst.
  header.byte_order = trueColor ? XWD_LSB_FIRST : XWD_MSB_FIRST;
  // 32-bit pixels are written as an X server dumps a TrueColor screen, in
  // 32-bit units and pad; readers that take a unit of 8 as bytes in file
  // order would read LSBFirst pixels backwards.
  header.bitmap_unit = trueColor ? 32 : 8;
  header.bitmap_bit_order = XWD_MSB_FIRST;
  header.bitmap_pad = trueColor ? 32 : xwdBitmapPad(converted->width);
  header.bits_per_pixel = depth->pixmapDepth;
  // At 32 bits the host's rows are taken to be exactly 4 bytes a pixel.
  header.bytes_per_line = trueColor ? 4 * converted->width : converted->bytesPerLine;
  header.visual_class = depth->visualClass;
  header.red_mask = trueColor ? 0xFF0000u : 0;
  header.green_mask = trueColor ? 0xFF00u : 0;
  header.blue_mask = trueColor ? 0xFFu : 0;
  header.bits_per_rgb = trueColor ? 8 : 0;
  // The colormap this file describes is the one it carries.
  header.colormap_entries = depth->ncolors;
  header.ncolors = depth->ncolors;
  header.window_width = converted->width;
  header.window_height = converted->height;
  header.window_x = 0;
  header.window_y = 0;
  header.window_bdrwidth = 0;

  coreSeekFile(file, 0, 0);
  int32_t result = xwdSwapHeader11(&header);
  if (!xwdSaveGoesOn(result)) {
    return result;
  }
  // Header and name in one write.
  uint8_t bytes[XWD_WRITTEN_HEADER_SIZE_11];
  const uint8_t* fields = reinterpret_cast<const uint8_t*>(&header);
  for (uint32_t i = 0; i < XWD_HEADER_SIZE_11; ++i) bytes[i] = fields[i];
  for (uint32_t i = 0; i < sizeof XWD_WINDOW_NAME_11; ++i) {
    bytes[XWD_HEADER_SIZE_11 + i] = static_cast<uint8_t>(XWD_WINDOW_NAME_11[i]);
  }
  if (coreWriteFile(file, bytes, XWD_WRITTEN_HEADER_SIZE_11) < XWD_WRITTEN_HEADER_SIZE_11) {
    return ERROR_FILE_WRITE;
  }
  return SUCCESS;
}

int32_t xwdWriteColors11(const SaveRequest* request, CoreFile file, const PaletteRecord* palette) {
  if (request->bitsPerPixel > int32_t{XWD_PALETTE_DEPTH_MAX}) {
    return SUCCESS;
  }
  const XwdDepth11* depth = xwdFindDepth11(request->bitsPerPixel);
  if (depth == nullptr) {
    return ERROR_BITS_PER_PIXEL;
  }
  uint32_t count = depth->ncolors;
  XWDColor colors[XWD_COLORMAP_MAX];
  for (uint32_t i = 0; i < count; ++i) {
    const RGBQuad& entry = palette->entries[i];
    // pixel counts from 1, as files written before have it; readers take
    // the entries by position.
    colors[i].pixel = i + 1;
    colors[i].red = xwdIntensity16(entry.red);
    colors[i].green = xwdIntensity16(entry.green);
    colors[i].blue = xwdIntensity16(entry.blue);
    colors[i].flags = XWD_DO_RED | XWD_DO_GREEN | XWD_DO_BLUE;
    colors[i].pad = 0;
  }
  return xwdWriteColorEntries(file, XWD_WRITTEN_HEADER_SIZE_11, colors, XWD_COLOR_SIZE_11, count);
}
