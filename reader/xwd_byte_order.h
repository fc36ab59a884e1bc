// SPDX-License-Identifier: MIT
// Byte and bit order of version-7 rows: what the file stores, brought to the
// order the host reads. Memory only. Internal to reader/.
#pragma once

#include "format/xwd_format.h"

// Every byte with its eight bits in reverse order; constant data.
struct XwdByteTable {
  uint8_t value[256];
};
extern const XwdByteTable XWD_BIT_REVERSE;

// Brings one version-7 row of rowLength bytes to host order in place.
// Bitmap data (xwdIsBitmapData11): the bytes of each bitmap_unit are
// reversed when byte_order and bitmap_bit_order differ, then every byte is
// bit-reversed when bitmap_bit_order is LSBFirst. ZPixmap rows of 16, 24 and
// 32 bits: the bytes of each whole pixel are reversed when byte_order is
// MSBFirst. Other rows stay as read. SUCCESS, or ERROR_FILE_FORMAT with the
// row untouched when a unit reversal is needed and bitmap_unit is not 8, 16
// or 32.
int32_t xwdConvertRow(uint8_t* row, uint32_t rowLength, const XWDFileHeader* header);
