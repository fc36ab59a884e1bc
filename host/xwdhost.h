// SPDX-License-Identifier: MIT
// The host interface as the filter sees it: request records, callbacks, flag
// values and result codes. The records keep the host's byte layout exactly on
// a 32-bit target (packed, offsets asserted below); on a 64-bit target the
// pointer fields widen and the order of the fields stays the same.
// Plain C99 and C++ alike: a host in either language includes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// XWD_CALL names the calling convention of the entry points, the callbacks
// and the kernel services. The host's toolkit is a 32-bit Windows program
// that calls everything with __stdcall; every other target uses the
// platform's default convention.
#if defined(_WIN32) && !defined(_WIN64)
#define XWD_CALL __stdcall
#else
#define XWD_CALL
#endif

// A check of the record layout at compile time, in a form C99, C11 and C++
// all accept.
#if defined(__cplusplus) && __cplusplus >= 201103L
#define XWD_STATIC_ASSERT(name, condition) static_assert(condition, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define XWD_STATIC_ASSERT(name, condition) _Static_assert(condition, #name)
#else
#define XWD_STATIC_ASSERT(name, condition) \
  typedef char xwd_static_assert_##name[(condition) ? 1 : -1]
#endif

// Result codes. 1 means go on; a failure is handed straight back. Typed
// macros: the same values and types in C and C++.
#define SUCCESS ((int32_t)1)
#define ERROR_NO_MEMORY ((int32_t)-1)
#define ERROR_FILE_WRITE ((int32_t)-5)
#define ERROR_FILE_READ ((int32_t)-7)
#define ERROR_NULL_FILE_NAME ((int32_t)-8)
#define ERROR_FILE_FORMAT ((int32_t)-9)
#define ERROR_FILE_OPEN ((int32_t)-10)
#define ERROR_NULL_PTR ((int32_t)-13)
#define ERROR_FILE_CREATE ((int32_t)-14)
#define ERROR_BITS_PER_PIXEL ((int32_t)-27)

// Format identifiers the host uses for the two XWD layouts.
#define FORMAT_XWD10 ((uint32_t)132)  // version 6, X10
#define FORMAT_XWD11 ((uint32_t)133)  // version 7, X11

// Flags passed with every delivered row; first and last are added on the
// top and bottom rows.
#define ROW_FLAGS_ALWAYS ((uint32_t)0x23)
#define ROW_FLAG_FIRST ((uint32_t)0x04)
#define ROW_FLAG_LAST ((uint32_t)0x08)

// Set in SaveRequest.flags by the filter during a save, never cleared.
#define SAVE_FLAG_BY_FILTER ((uint32_t)0x1000)

// Orientation of a host bitmap whose rows are fetched last to first.
#define ORIENTATION_BOTTOM_UP ((uint32_t)4)

// A kernel file handle and palette: 32-bit values on every target. A palette
// is an id in the kernel's own table, never a pointer.
typedef uint32_t CoreFile;
typedef uint32_t CorePalette;
#define CORE_FILE_INVALID ((CoreFile)0xFFFFFFFFu)
#define CORE_PALETTE_NONE ((CorePalette)0)

// Every record but SaveRequest falls on natural alignment at the host's
// offsets; SaveRequest alone has fields at odd offsets and is packed.

// A palette entry as the host stores it.
typedef struct RGBQuad {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;  // the filter always writes 0
} RGBQuad;

typedef struct FileInfo {
  uint32_t reserved00;
  uint32_t format;  // FORMAT_XWD11 or FORMAT_XWD10
  uint8_t reserved08[0x20];
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  uint32_t reserved34;
  uint32_t imageSize;
  uint16_t compression[20];  // UTF-16, zero-terminated
  uint32_t reserved64Set;    // set to 1 by a describe
  uint32_t reserved68Set;    // set to 1 by a describe
} FileInfo;

typedef struct InfoRequest {
  uint32_t reserved00;
  CoreFile fileHandle;  // opened and owned by the host
  FileInfo* info;
} InfoRequest;

// The host's bitmap. The filter reads only width, height, bitsPerPixel,
// bytesPerLine and orientation; the rest belongs to the host, which keeps
// the attached palette and its pixels here.
typedef struct BitmapRecord {
  uint32_t reserved00;
  uint32_t reserved04;
  uint32_t reserved08;
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  uint32_t bytesPerLine;
  CorePalette palette;   // host: attached by coreSetBitmapPalette
  int32_t paletteCount;  // host: the count announced with it
  uint8_t reserved24[0x0C];
  uint32_t orientation;  // ORIENTATION_BOTTOM_UP: rows go last to first
  uint8_t* pixels;       // host: the image, bytesPerLine per row
} BitmapRecord;

// The host's colour table for a save: entry i at byte 8 + 4i.
typedef struct PaletteRecord {
  uint32_t reserved00;
  uint32_t count;  // host: entries in use
  RGBQuad entries[256];
} PaletteRecord;

// Called once per delivered row, top to bottom. 1 goes on; any other value
// ends the load and becomes its result. The row is valid only for the call.
typedef int32_t(XWD_CALL* RowCallback)(void* userData, BitmapRecord* bitmap, const uint8_t* row,
                                       uint32_t flags, uint32_t rowIndex, uint32_t rowCount,
                                       void* callbackInfo);

// Makes a copy of bitmap at targetDepth, a row buffer of at least one of its
// rows and a colour table. 1 or more is success.
typedef int32_t(XWD_CALL* ConvertCallback)(BitmapRecord* bitmap, BitmapRecord** converted,
                                           int32_t targetDepth, uint32_t* flagsCopy,
                                           uint8_t** rowBuffer, int32_t one, void* hostArgA,
                                           void* hostArgB, PaletteRecord** palette);

// Gives back what a ConvertCallback made; called once after every one of them.
typedef int32_t(XWD_CALL* ReleaseCallback)(BitmapRecord* bitmap, BitmapRecord** converted,
                                           uint32_t* flagsCopy, uint8_t** rowBuffer,
                                           PaletteRecord** palette);

// Puts row rowIndex of the converted bitmap into rowBuffer. 1 goes on.
typedef int32_t(XWD_CALL* GetRowCallback)(BitmapRecord* bitmap, BitmapRecord* converted,
                                          uint8_t* rowBuffer, uint32_t rowIndex, int32_t one,
                                          uint32_t flags, void* hostArgA, void* hostArgB,
                                          PaletteRecord* palette);

typedef struct LoadRequest {
  const char* fileName;  // passed to coreOpenFile unchanged
  BitmapRecord* bitmap;  // only passed on
  uint32_t reserved08;
  RowCallback rowCallback;
  void* callbackInfo;
  uint8_t reserved14[0x44];
  void* userData;
} LoadRequest;

#pragma pack(push, 1)
typedef struct SaveRequest {
  const char* fileName;
  BitmapRecord* bitmap;
  int32_t bitsPerPixel;  // requested depth
  uint32_t format;       // FORMAT_XWD10 or FORMAT_XWD11
  uint32_t flags;
  void* hostArgA;
  void* hostArgB;
  uint8_t reserved1C[0x781];
  ConvertCallback convertCallback;
  ReleaseCallback releaseCallback;
  GetRowCallback getRowCallback;
} SaveRequest;

#pragma pack(pop)

XWD_STATIC_ASSERT(rgbquad_size, sizeof(RGBQuad) == 4);
XWD_STATIC_ASSERT(palette_entries, offsetof(PaletteRecord, entries) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
XWD_STATIC_ASSERT(info_file_handle, offsetof(InfoRequest, fileHandle) == 0x04);
XWD_STATIC_ASSERT(info_info, offsetof(InfoRequest, info) == 0x08);
XWD_STATIC_ASSERT(file_info_format, offsetof(FileInfo, format) == 0x04);
XWD_STATIC_ASSERT(file_info_width, offsetof(FileInfo, width) == 0x28);
XWD_STATIC_ASSERT(file_info_height, offsetof(FileInfo, height) == 0x2C);
XWD_STATIC_ASSERT(file_info_bits, offsetof(FileInfo, bitsPerPixel) == 0x30);
XWD_STATIC_ASSERT(file_info_image_size, offsetof(FileInfo, imageSize) == 0x38);
XWD_STATIC_ASSERT(file_info_compression, offsetof(FileInfo, compression) == 0x3C);
XWD_STATIC_ASSERT(file_info_64, offsetof(FileInfo, reserved64Set) == 0x64);
XWD_STATIC_ASSERT(file_info_68, offsetof(FileInfo, reserved68Set) == 0x68);
XWD_STATIC_ASSERT(load_file_name, offsetof(LoadRequest, fileName) == 0x00);
XWD_STATIC_ASSERT(load_bitmap, offsetof(LoadRequest, bitmap) == 0x04);
XWD_STATIC_ASSERT(load_row_callback, offsetof(LoadRequest, rowCallback) == 0x0C);
XWD_STATIC_ASSERT(load_callback_info, offsetof(LoadRequest, callbackInfo) == 0x10);
XWD_STATIC_ASSERT(load_user_data, offsetof(LoadRequest, userData) == 0x58);
XWD_STATIC_ASSERT(save_file_name, offsetof(SaveRequest, fileName) == 0x00);
XWD_STATIC_ASSERT(save_bitmap, offsetof(SaveRequest, bitmap) == 0x04);
XWD_STATIC_ASSERT(save_bits, offsetof(SaveRequest, bitsPerPixel) == 0x08);
XWD_STATIC_ASSERT(save_format, offsetof(SaveRequest, format) == 0x0C);
XWD_STATIC_ASSERT(save_flags, offsetof(SaveRequest, flags) == 0x10);
XWD_STATIC_ASSERT(save_host_a, offsetof(SaveRequest, hostArgA) == 0x14);
XWD_STATIC_ASSERT(save_host_b, offsetof(SaveRequest, hostArgB) == 0x18);
XWD_STATIC_ASSERT(save_convert, offsetof(SaveRequest, convertCallback) == 0x79D);
XWD_STATIC_ASSERT(save_release, offsetof(SaveRequest, releaseCallback) == 0x7A1);
XWD_STATIC_ASSERT(save_get_row, offsetof(SaveRequest, getRowCallback) == 0x7A5);
XWD_STATIC_ASSERT(bitmap_width, offsetof(BitmapRecord, width) == 0x0C);
XWD_STATIC_ASSERT(bitmap_height, offsetof(BitmapRecord, height) == 0x10);
XWD_STATIC_ASSERT(bitmap_bits, offsetof(BitmapRecord, bitsPerPixel) == 0x14);
XWD_STATIC_ASSERT(bitmap_bytes_per_line, offsetof(BitmapRecord, bytesPerLine) == 0x18);
XWD_STATIC_ASSERT(bitmap_orientation, offsetof(BitmapRecord, orientation) == 0x30);
#endif
