// SPDX-License-Identifier: MIT
// Version-6 (X10) writer: a 40-byte header with no window name, a colormap
// at every depth, then the host's rows in Z format.
#include "host/imgcore.h"
#include "writer/xwd_writer.h"

namespace {

// What a requested depth becomes in a version-6 file.
struct XwdDepth10 {
  int32_t requested;
  uint32_t displayType;
  int32_t displayPlanes;
  uint32_t ncolors;  // colour entries written
};

// Version 6 holds at most 8 bits a pixel; the host converts deeper
// bitmaps to 8 bits with a colour table.
constexpr XwdDepth10 XWD_DEPTHS_10[] = {
    {1, XWD_GRAY_SCALE, 1, 2},
    {4, XWD_PSEUDO_COLOR, 4, 16},
    {8, XWD_PSEUDO_COLOR, 8, XWD_COLORMAP_MAX},
    {16, XWD_PSEUDO_COLOR, 8, XWD_COLORMAP_MAX},
    {24, XWD_PSEUDO_COLOR, 8, XWD_COLORMAP_MAX},
    {32, XWD_PSEUDO_COLOR, 8, XWD_COLORMAP_MAX},
};

const XwdDepth10* xwdFindDepth10(int32_t requested) {
  return xwdFindDepth(XWD_DEPTHS_10, requested);
}

// Asked only once the header writer has accepted the depth.
uint32_t xwdDataOffset10(const SaveRequest* request) {
  return XWD_HEADER_SIZE_10 + XWD_COLOR_SIZE_10 * xwdFindDepth10(request->bitsPerPixel)->ncolors;
}

constexpr XwdVersionWriter XWD_WRITER_10 = {xwdWriteHeader10, xwdWriteColors10, xwdDataOffset10};

}  // namespace

int32_t xwdSave10(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer) {
  return xwdSaveFile(request, rowLength, palette, converted, rowBuffer, &XWD_WRITER_10);
}

int32_t xwdWriteHeader10(const SaveRequest* request, const BitmapRecord* converted, CoreFile file) {
  const XwdDepth10* depth = xwdFindDepth10(request->bitsPerPixel);
  if (depth == nullptr) {
    return ERROR_BITS_PER_PIXEL;
  }
  X10Header header = {};
  header.header_size = XWD_HEADER_SIZE_10;
  header.file_version = XWD_FILE_VERSION_10;
  header.display_type = depth->displayType;
  header.display_planes = depth->displayPlanes;
  header.pixmap_format = XWD10_Z_FORMAT;
  header.pixmap_width = static_cast<int32_t>(converted->width);
  header.pixmap_height = static_cast<int32_t>(converted->height);
  // The window fields are 16 bits wide and keep the low bits.
  header.window_width = static_cast<uint16_t>(converted->width & 0xFFFFu);
  header.window_height = static_cast<uint16_t>(converted->height & 0xFFFFu);
  header.window_x = 0;
  header.window_y = 0;
  header.window_bdrwidth = 0;
  header.window_ncolors = static_cast<int16_t>(depth->ncolors);

  coreSeekFile(file, 0, 0);
  int32_t result = xwdSwapHeader10(&header);
  if (!xwdSaveGoesOn(result)) {
    return result;
  }
  if (coreWriteFile(file, &header, XWD_HEADER_SIZE_10) < XWD_HEADER_SIZE_10) {
    return ERROR_FILE_WRITE;
  }
  return SUCCESS;
}

int32_t xwdWriteColors10(const SaveRequest* request, CoreFile file, const PaletteRecord* palette) {
  const XwdDepth10* depth = xwdFindDepth10(request->bitsPerPixel);
  if (depth == nullptr) {
    return ERROR_BITS_PER_PIXEL;
  }
  uint32_t count = depth->ncolors;
  X10Color colors[XWD_COLORMAP_MAX];
  for (uint32_t i = 0; i < count; ++i) {
    const RGBQuad& entry = palette->entries[i];
    // pixel counts from 1, as files written before have it; readers take
    // the entries by position.
    colors[i].pixel = static_cast<uint16_t>(i + 1);
    colors[i].red = xwdIntensity16(entry.red);
    colors[i].green = xwdIntensity16(entry.green);
    colors[i].blue = xwdIntensity16(entry.blue);
  }
  return xwdWriteColorEntries(file, XWD_HEADER_SIZE_10, colors, XWD_COLOR_SIZE_10, count);
}
