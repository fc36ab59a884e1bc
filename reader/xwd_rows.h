// Row work of the readers: byte and bit order, plane merging and the
// spreading of file pixels into host pixels. Memory only: nothing here
// allocates or calls a kernel service.
#pragma once

#include "format/xwd_format.h"

// Every byte with its eight bits in reverse order; constant data.
struct XwdByteTable {
  uint8_t value[256];
};
extern const XwdByteTable XWD_BIT_REVERSE;

// Brings one version-7 row of rowLength bytes to host order in place.
// Bitmap data (XYBitmap rows, XYPixmap plane rows, ZPixmap rows of 1 bit):
// the bytes of each bitmap_unit are reversed when byte_order and
// bitmap_bit_order differ, then every byte is bit-reversed when
// bitmap_bit_order is LSBFirst. ZPixmap rows of 16, 24 and 32 bits: the
// bytes of each whole pixel are reversed when byte_order is MSBFirst. Other
// rows stay as read. SUCCESS, or ERROR_FILE_FORMAT with the row untouched
// when a unit reversal is needed and bitmap_unit is not 8, 16 or 32.
int32_t xwdConvertRow(uint8_t* row, uint32_t rowLength, const XWDFileHeader* header);

// The scratch of a plane loop: the merged row and one row for each plane,
// all starting zero-filled.
struct XwdPlaneBuffers {
  uint32_t depth;
  uint8_t* merged;
  uint8_t** planes;
};
// Takes the merged row, then the plane table, then each plane row in turn.
// SUCCESS or ERROR_NO_MEMORY; on failure what was taken stays in *buffers
// for xwdFreePlaneBuffers, which releases it in reverse and may be called
// on any result.
int32_t xwdAllocPlaneBuffers(uint32_t depth, uint32_t mergedLength, uint32_t planeLength,
                             XwdPlaneBuffers* buffers);
void xwdFreePlaneBuffers(XwdPlaneBuffers* buffers);

// Merges one row of bit planes into packed pixels of (planeCount & 0xFF)
// bits, most significant bit first; plane table entry k gives bit k of each
// pixel. The merged row is cleared first, then filled until it is full or
// the plane rows are used up. SUCCESS, or ERROR_NULL_PTR (nothing written)
// when merged or planes is null.
int32_t xwdMergePlanes(uint32_t planeCount, uint8_t* merged, int32_t mergedLength,
                       const uint8_t* const* planes, int32_t planeLength, int32_t repetitions);

// One colour channel of a pixel: the field under mask, taken to 8 bits by
// scaling (31 of 5 bits gives 255) or, for DirectColor with a colormap,
// through the colour entry at the field's position (its component's high
// byte; black past the entries read).
constexpr uint32_t XWD_CHANNEL_TABLE = 1024;
struct XwdChannel {
  uint32_t mask;
  uint32_t shift;      // lowest set bit of mask
  uint32_t max;        // mask >> shift, the largest field value
  uint32_t component;  // 0 red, 1 green, 2 blue: the colour entry field used
  const XWDColor* colormap;
  uint32_t colormapCount;
  uint32_t tabled;  // 1 when table holds the result for every field value
  uint8_t table[XWD_CHANNEL_TABLE];
};

void xwdChannelInit(XwdChannel* channel, uint32_t mask, uint32_t component,
                    const XWDColor* colormap, uint32_t colormapCount, bool useTable);
uint8_t xwdChannelMap(const XwdChannel* channel, uint32_t pixel);

// How a version-7 row read from the file becomes the host's row.
constexpr uint32_t XWD_ROW_AS_STORED = 0;  // the converted file row is the host row
constexpr uint32_t XWD_ROW_REPACK = 1;     // pixel values re-packed at the host depth
constexpr uint32_t XWD_ROW_TRUECOLOR = 2;  // pixels spread to blue, green, red, 0

struct XwdRowPlan {
  uint32_t mode;
  uint32_t width;         // pixels per row
  uint32_t sourceBits;    // bits per pixel of the row given to xwdExpandRow
  uint32_t sourcePacked;  // 1: a bit stream, most significant bit first;
                          // 0: whole bytes, least significant first (16, 24, 32)
  uint32_t hostBits;      // 1 to 8, or 32
  uint32_t hostLength;    // the host's row length at hostBits
  uint32_t fileLength;    // bytes of one file row or plane row: bytes_per_line
  uint32_t mergedLength;  // XYPixmap: bytes of one merged row
  uint32_t dataStart;     // where the pixels begin
  uint32_t colorsUsed;    // colour entries to read from the colormap
  XwdChannel red;
  XwdChannel green;
  XwdChannel blue;
};

// Checks the header (xwdCheckHeader11) and fills every size of plan.
// SUCCESS or ERROR_FILE_FORMAT; nothing is allocated.
int32_t xwdPlanRows11(const XWDFileHeader* header, XwdRowPlan* plan);
// Sets up the channels of a XWD_ROW_TRUECOLOR plan once the colormap of
// colormapCount entries (or none) has been read.
void xwdPlanChannels11(XwdRowPlan* plan, const XWDFileHeader* header, const XWDColor* colormap,
                       uint32_t colormapCount);
// The masks that deep pixels are read through: the header's, or, when all
// three are 0, the usual ones for the depth (5-5-5 at 15, 5-6-5 at 16,
// 8-8-8 otherwise).
void xwdPixelMasks11(const XWDFileHeader* header, uint32_t masks[3]);

// Writes the host row (plan->hostLength bytes) for a row of sourceLength
// bytes that xwdConvertRow or xwdMergePlanes produced. Reads only those
// bytes; pixels the row does not hold come out 0.
void xwdExpandRow(const XwdRowPlan* plan, const uint8_t* source, uint32_t sourceLength,
                  uint8_t* host);
