// SPDX-License-Identifier: MIT
// What a C host and a C++ host must both see in the public headers: every
// record size and field offset, and every value with its width. The same
// list is compiled as C99 (header_layout.c) and as C++ (header_layout_test.cpp).
#pragma once

#include "host/imgcore_host.h"
#include "host/xwdfilter.h"

// clang-format off
#define XWD_LAYOUT(X)                       \
  X(sizeof(RGBQuad))                        \
  X(sizeof(FileInfo))                       \
  X(sizeof(InfoRequest))                    \
  X(sizeof(BitmapRecord))                   \
  X(sizeof(PaletteRecord))                  \
  X(sizeof(LoadRequest))                    \
  X(sizeof(SaveRequest))                    \
  X(offsetof(RGBQuad, red))                 \
  X(offsetof(InfoRequest, fileHandle))      \
  X(offsetof(InfoRequest, info))            \
  X(offsetof(FileInfo, format))             \
  X(offsetof(FileInfo, width))              \
  X(offsetof(FileInfo, height))             \
  X(offsetof(FileInfo, bitsPerPixel))       \
  X(offsetof(FileInfo, imageSize))          \
  X(offsetof(FileInfo, compression))        \
  X(offsetof(FileInfo, reserved64Set))      \
  X(offsetof(FileInfo, reserved68Set))      \
  X(offsetof(BitmapRecord, width))          \
  X(offsetof(BitmapRecord, height))         \
  X(offsetof(BitmapRecord, bitsPerPixel))   \
  X(offsetof(BitmapRecord, bytesPerLine))   \
  X(offsetof(BitmapRecord, palette))        \
  X(offsetof(BitmapRecord, paletteCount))   \
  X(offsetof(BitmapRecord, orientation))    \
  X(offsetof(BitmapRecord, pixels))         \
  X(offsetof(PaletteRecord, count))         \
  X(offsetof(PaletteRecord, entries))       \
  X(offsetof(LoadRequest, bitmap))          \
  X(offsetof(LoadRequest, rowCallback))     \
  X(offsetof(LoadRequest, callbackInfo))    \
  X(offsetof(LoadRequest, userData))        \
  X(offsetof(SaveRequest, bitmap))          \
  X(offsetof(SaveRequest, bitsPerPixel))    \
  X(offsetof(SaveRequest, format))          \
  X(offsetof(SaveRequest, flags))           \
  X(offsetof(SaveRequest, hostArgA))        \
  X(offsetof(SaveRequest, hostArgB))        \
  X(offsetof(SaveRequest, convertCallback)) \
  X(offsetof(SaveRequest, releaseCallback)) \
  X(offsetof(SaveRequest, getRowCallback))

// The argument is a macro applied to each item in turn, so one list yields values, sizes and names
// in the same order. The test compares by index, which holds only while all these arrays come from
// this list; an item added here reaches all of them. Comparing sizes catches a constant whose type
// is wider in one language, even when the number is equal.
#define XWD_VALUES(X)        \
  X(SUCCESS)                 \
  X(ERROR_NO_MEMORY)         \
  X(ERROR_FILE_WRITE)        \
  X(ERROR_FILE_READ)         \
  X(ERROR_NULL_FILE_NAME)    \
  X(ERROR_FILE_FORMAT)       \
  X(ERROR_FILE_OPEN)         \
  X(ERROR_NULL_PTR)          \
  X(ERROR_FILE_CREATE)       \
  X(ERROR_BITS_PER_PIXEL)    \
  X(FORMAT_XWD10)            \
  X(FORMAT_XWD11)            \
  X(ROW_FLAGS_ALWAYS)        \
  X(ROW_FLAG_FIRST)          \
  X(ROW_FLAG_LAST)           \
  X(SAVE_FLAG_BY_FILTER)     \
  X(ORIENTATION_BOTTOM_UP)   \
  X(CORE_FILE_INVALID)       \
  X(CORE_PALETTE_NONE)       \
  X(CORE_ACCESS_READ)        \
  X(CORE_ACCESS_READ_WRITE)  \
  X(CORE_ACCESS_CREATE)      \
  X(CORE_PERMISSION_READ)    \
  X(CORE_PERMISSION_WRITE)   \
  X(CORE_LOAD_ACCESS)        \
  X(CORE_LOAD_PERMISSION)    \
  X(CORE_SAVE_ACCESS)        \
  X(CORE_SAVE_PERMISSION)    \
  X(CORE_ACCESS_WRITE_ONLY)  \
  X(CORE_ACCESS_TRUNCATE)    \
  X(CORE_ACCESS_EXCLUSIVE)   \
  X(CORE_PALETTE_MAX_COLORS)
// clang-format on

#ifdef __cplusplus
extern "C" {
#endif
// The C compiler's view, from header_layout.c.
extern const size_t xwdLayoutC[];
// The arrays are declared without a bound, so sizeof cannot measure them from another source file
// and the count has to be exported. Compare it with the C++ count before indexing, or a shorter C
// array would be read past its end.
extern const size_t xwdLayoutCountC;
// 64 bits hold both signed and unsigned 32-bit values without loss: a 0xFFFFFFFF that is unsigned
// in one language and signed in the other shows up as 4294967295 against -1.
extern const int64_t xwdValuesC[];
// Runs parallel to xwdValuesC: the size at index i is that of the value at index i, in bytes.
extern const size_t xwdValueSizesC[];
// Counts elements, not bytes, and serves xwdValueSizesC as well, since both arrays expand the same
// list.
extern const size_t xwdValuesCountC;
#ifdef __cplusplus
}
#endif
