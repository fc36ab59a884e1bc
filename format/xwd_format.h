// SPDX-License-Identifier: MIT
// XWD file layouts of both versions, written down once. Every number in a
// header or colormap is stored most significant byte first; the structures
// hold them in host order after a swap.
//
// Throughout the module 11 means file version 7 (the X11 layout) and 10
// means file version 6 (the X10 layout): xwdLoad11 reads version 7.
#pragma once

#include "host/xwdhost.h"

// file_version
constexpr uint32_t XWD_FILE_VERSION_11 = 7;
constexpr uint32_t XWD_FILE_VERSION_10 = 6;
constexpr uint32_t XWD_HEADER_SIZE_11 = 100;
constexpr uint32_t XWD_HEADER_SIZE_10 = 40;
constexpr uint32_t XWD_COLOR_SIZE_11 = 12;
constexpr uint32_t XWD_COLOR_SIZE_10 = 8;

// pixmap_format, version 7
constexpr uint32_t XWD_XY_BITMAP = 0;
constexpr uint32_t XWD_XY_PIXMAP = 1;
constexpr uint32_t XWD_Z_PIXMAP = 2;
// pixmap_format, version 6
constexpr uint32_t XWD10_XY_FORMAT = 0;
constexpr uint32_t XWD10_Z_FORMAT = 1;

// byte_order and bitmap_bit_order
constexpr uint32_t XWD_LSB_FIRST = 0;
constexpr uint32_t XWD_MSB_FIRST = 1;

// visual_class (version 7) and display_type (version 6)
constexpr uint32_t XWD_STATIC_GRAY = 0;
constexpr uint32_t XWD_GRAY_SCALE = 1;
constexpr uint32_t XWD_STATIC_COLOR = 2;
constexpr uint32_t XWD_PSEUDO_COLOR = 3;
constexpr uint32_t XWD_TRUE_COLOR = 4;
constexpr uint32_t XWD_DIRECT_COLOR = 5;

// XWDColor.flags
constexpr uint8_t XWD_DO_RED = 1;
constexpr uint8_t XWD_DO_GREEN = 2;
constexpr uint8_t XWD_DO_BLUE = 4;

// Limits, each named once.
// No visual has pixels of more bits.
constexpr uint32_t XWD_DEPTH_MAX = 32;
// Pixels of up to this many bits index a colormap and reach the host through
// a palette at their own depth; version 6 has no deeper ones.
constexpr uint32_t XWD_PALETTE_DEPTH_MAX = 8;
// Entries in the largest palette, one for each value of such a pixel: the
// most colour entries a version-6 file, or a version-7 file of palette
// depth, may carry.
constexpr uint32_t XWD_COLORMAP_MAX = 1u << XWD_PALETTE_DEPTH_MAX;
// Host bits per pixel of deeper pixels: blue, green, red and 0.
constexpr uint32_t XWD_HOST_TRUECOLOR_BITS = 32;
// Buffers that header fields size are taken before the file has shown it
// holds what they are for only up to this many bytes in all; a crafted
// header must not make a short file cost gigabytes.
constexpr uint64_t XWD_UNPROVEN_BYTES_MAX = 64 * 1024;

// Every field falls on its natural alignment, so no packing is needed.

// Version 7 header: 100 bytes, 25 unsigned 32-bit fields. The window name,
// when there is one, follows up to header_size.
struct XWDFileHeader {
  uint32_t header_size;       //  0  header length, window name included
  uint32_t file_version;      //  4  7
  uint32_t pixmap_format;     //  8  XYBitmap, XYPixmap or ZPixmap
  uint32_t pixmap_depth;      // 12  bits in a pixel value
  uint32_t pixmap_width;      // 16  pixels per row
  uint32_t pixmap_height;     // 20  rows
  uint32_t xoffset;           // 24  pixels to skip at the start of a row
  uint32_t byte_order;        // 28  LSBFirst or MSBFirst
  uint32_t bitmap_unit;       // 32  scan-line unit: 8, 16 or 32 bits
  uint32_t bitmap_bit_order;  // 36  LSBFirst or MSBFirst
  uint32_t bitmap_pad;        // 40  rows padded to 8, 16 or 32 bits
  uint32_t bits_per_pixel;    // 44  bits a pixel occupies in Z rows
  uint32_t bytes_per_line;    // 48  bytes in one row (one plane row for XY)
  uint32_t visual_class;      // 52  StaticGray .. DirectColor
  uint32_t red_mask;          // 56
  uint32_t green_mask;        // 60
  uint32_t blue_mask;         // 64
  uint32_t bits_per_rgb;      // 68  bits per colour component
  uint32_t colormap_entries;  // 72  entries in the window's colormap
  uint32_t ncolors;           // 76  XWDColor entries in the file
  uint32_t window_width;      // 80
  uint32_t window_height;     // 84
  uint32_t window_x;          // 88
  uint32_t window_y;          // 92
  uint32_t window_bdrwidth;   // 96
};

// Version 6 header: 40 bytes, seven 32-bit fields then six 16-bit fields.
struct X10Header {
  uint32_t header_size;      //  0
  uint32_t file_version;     //  4  6
  uint32_t display_type;     //  8  read like visual_class
  int32_t display_planes;    // 12  bits per pixel, number of XY planes
  uint32_t pixmap_format;    // 16  XY format or Z format
  int32_t pixmap_width;      // 20
  int32_t pixmap_height;     // 24
  uint16_t window_width;     // 28
  uint16_t window_height;    // 30
  uint16_t window_x;         // 32
  uint16_t window_y;         // 34
  uint16_t window_bdrwidth;  // 36
  int16_t window_ncolors;    // 38  X10Color entries in the file
};

// Version 7 colour entry: 12 bytes.
struct XWDColor {
  uint32_t pixel;  // 0  the pixel value described (not used on load)
  uint16_t red;    // 4  0 to 65535
  uint16_t green;  // 6
  uint16_t blue;   // 8
  uint8_t flags;   // 10 XWD_DO_RED | XWD_DO_GREEN | XWD_DO_BLUE
  uint8_t pad;     // 11
};

// Version 6 colour entry: 8 bytes.
struct X10Color {
  uint16_t pixel;  // 0
  uint16_t red;    // 2
  uint16_t green;  // 4
  uint16_t blue;   // 6
};

static_assert(sizeof(XWDFileHeader) == XWD_HEADER_SIZE_11);
static_assert(sizeof(X10Header) == XWD_HEADER_SIZE_10);
static_assert(sizeof(XWDColor) == XWD_COLOR_SIZE_11);
static_assert(sizeof(X10Color) == XWD_COLOR_SIZE_10);

// In-place conversions between file and host byte order, each its own
// inverse. SUCCESS, or ERROR_NO_MEMORY with the structure unchanged.
int32_t xwdSwapHeader11(XWDFileHeader* header);
int32_t xwdSwapHeader10(X10Header* header);
int32_t xwdSwapColor11(XWDColor* color);
int32_t xwdSwapColor10(X10Color* color);

// The one judgement of whether a header in host order describes an image
// the readers can deliver, made before anything is allocated: describe and
// load both rest on it. Besides fields no image has, a row (for XY formats
// a plane row) of bytes_per_line bytes must hold pixmap_width pixels at
// bits_per_pixel (one bit for XY), so that no buffer sized from the width
// outgrows the bytes the file has to show for it; and every image byte
// lies where a 32-bit file position reaches. SUCCESS or ERROR_FILE_FORMAT.
int32_t xwdCheckHeader11(const XWDFileHeader* header);
int32_t xwdCheckHeader10(const X10Header* header);
// The rule a converted header breaks, as a sentence naming the header
// fields it is about ("bitmap_pad is not 8, 16 or 32"), or null when it
// keeps them all: why xwdCheckHeader gives ERROR_FILE_FORMAT.
const char* xwdHeaderFault11(const XWDFileHeader* header);
const char* xwdHeaderFault10(const X10Header* header);

// Derived values of a header that passed its check, in one place.
// Bits per pixel of the host's rows: the depth up to
// XWD_PALETTE_DEPTH_MAX, else XWD_HOST_TRUECOLOR_BITS.
inline uint32_t xwdHostBits(uint32_t depth) {
  return depth <= XWD_PALETTE_DEPTH_MAX ? depth : XWD_HOST_TRUECOLOR_BITS;
}
// Where the pixels begin: after the header and the colour entries, in 64
// bits (the check has bounded it to 32).
uint64_t xwdDataStart11(const XWDFileHeader* header);
uint64_t xwdDataStart10(const X10Header* header);
// Version-7 rows stored as bitmap units (XYBitmap and XYPixmap rows, and
// ZPixmap rows of 1 bit) rather than as whole pixels.
inline bool xwdIsBitmapData11(const XWDFileHeader* header) {
  return header->pixmap_format != XWD_Z_PIXMAP || header->bits_per_pixel == 1;
}
// Bitmap units whose bytes come in the reverse of their bit order.
inline bool xwdUnitsReversed11(const XWDFileHeader* header) {
  return (header->byte_order == XWD_MSB_FIRST) != (header->bitmap_bit_order != XWD_LSB_FIRST);
}
// Bytes of a bitmap_unit that can be reversed: 1, 2 or 4; 0 for any other.
inline uint32_t xwdUnitBytes(uint32_t bitmapUnit) {
  return bitmapUnit == 8 ? 1 : bitmapUnit == 16 ? 2 : bitmapUnit == 32 ? 4 : 0;
}

// The image size a describe reports (bytes_per_line per row for version 7,
// rows padded to 32 bits for version 6), in 64 bits; a header that passed
// its check gives one that fits in 32.
uint64_t xwdImageSize11(const XWDFileHeader* header);
uint64_t xwdImageSize10(const X10Header* header);

// Reads the header of headerSize bytes (100 or 40) from offset 0, converts
// it and checks it as above. SUCCESS, ERROR_FILE_READ, ERROR_NO_MEMORY or
// ERROR_FILE_FORMAT; neither closes the file nor frees the buffer.
int32_t xwdReadHeader(void* header, uint32_t headerSize, CoreFile file);
