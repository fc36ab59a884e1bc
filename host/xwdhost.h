// The host interface as the filter sees it: request records, callbacks, flag
// values and result codes. The records keep the host's byte layout exactly on
// a 32-bit target (packed, offsets asserted below); on a 64-bit target the
// pointer fields widen and the order of the fields stays the same.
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

// Result codes. 1 means go on; a failure is handed straight back.
constexpr int32_t SUCCESS = 1;
constexpr int32_t ERROR_NO_MEMORY = -1;
constexpr int32_t ERROR_FILE_WRITE = -5;
constexpr int32_t ERROR_FILE_READ = -7;
constexpr int32_t ERROR_NULL_FILE_NAME = -8;
constexpr int32_t ERROR_FILE_FORMAT = -9;
constexpr int32_t ERROR_FILE_OPEN = -10;
constexpr int32_t ERROR_NULL_PTR = -13;
constexpr int32_t ERROR_FILE_CREATE = -14;
constexpr int32_t ERROR_BITS_PER_PIXEL = -27;

// Format identifiers the host uses for the two XWD layouts.
constexpr uint32_t FORMAT_XWD10 = 132;  // version 6, X10
constexpr uint32_t FORMAT_XWD11 = 133;  // version 7, X11

// Flags passed with every delivered row; first and last are added on the
// top and bottom rows.
constexpr uint32_t ROW_FLAGS_ALWAYS = 0x23;
constexpr uint32_t ROW_FLAG_FIRST = 0x04;
constexpr uint32_t ROW_FLAG_LAST = 0x08;

// Set in SaveRequest.flags by the filter during a save, never cleared.
constexpr uint32_t SAVE_FLAG_BY_FILTER = 0x1000;

// Orientation of a host bitmap whose rows are fetched last to first.
constexpr uint32_t ORIENTATION_BOTTOM_UP = 4;

// A kernel file handle and palette: 32-bit values on every target. A palette
// is an id in the kernel's own table, never a pointer.
typedef uint32_t CoreFile;
typedef uint32_t CorePalette;
constexpr CoreFile CORE_FILE_INVALID = 0xFFFFFFFFu;
constexpr CorePalette CORE_PALETTE_NONE = 0;

// Every record but SaveRequest falls on natural alignment at the host's
// offsets; SaveRequest alone has fields at odd offsets and is packed.

// A palette entry as the host stores it.
struct RGBQuad {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;  // the filter always writes 0
};

struct FileInfo {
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
};

struct InfoRequest {
  uint32_t reserved00;
  CoreFile fileHandle;  // opened and owned by the host
  FileInfo* info;
};

// The host's bitmap. The filter reads only width, height, bitsPerPixel,
// bytesPerLine and orientation; the rest belongs to the host, which keeps
// the attached palette and its pixels here.
struct BitmapRecord {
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
};

// The host's colour table for a save: entry i at byte 8 + 4i.
struct PaletteRecord {
  uint32_t reserved00;
  uint32_t count;  // host: entries in use
  RGBQuad entries[256];
};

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

struct LoadRequest {
  const char* fileName;  // passed to coreOpenFile unchanged
  BitmapRecord* bitmap;  // only passed on
  uint32_t reserved08;
  RowCallback rowCallback;
  void* callbackInfo;
  uint8_t reserved14[0x44];
  void* userData;
};

#pragma pack(push, 1)
struct SaveRequest {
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
};

#pragma pack(pop)

static_assert(sizeof(RGBQuad) == 4);
static_assert(offsetof(PaletteRecord, entries) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(InfoRequest, fileHandle) == 0x04);
static_assert(offsetof(InfoRequest, info) == 0x08);
static_assert(offsetof(FileInfo, format) == 0x04);
static_assert(offsetof(FileInfo, width) == 0x28);
static_assert(offsetof(FileInfo, height) == 0x2C);
static_assert(offsetof(FileInfo, bitsPerPixel) == 0x30);
static_assert(offsetof(FileInfo, imageSize) == 0x38);
static_assert(offsetof(FileInfo, compression) == 0x3C);
static_assert(offsetof(FileInfo, reserved64Set) == 0x64);
static_assert(offsetof(FileInfo, reserved68Set) == 0x68);
static_assert(offsetof(LoadRequest, fileName) == 0x00);
static_assert(offsetof(LoadRequest, bitmap) == 0x04);
static_assert(offsetof(LoadRequest, rowCallback) == 0x0C);
static_assert(offsetof(LoadRequest, callbackInfo) == 0x10);
static_assert(offsetof(LoadRequest, userData) == 0x58);
static_assert(offsetof(SaveRequest, fileName) == 0x00);
static_assert(offsetof(SaveRequest, bitmap) == 0x04);
static_assert(offsetof(SaveRequest, bitsPerPixel) == 0x08);
static_assert(offsetof(SaveRequest, format) == 0x0C);
static_assert(offsetof(SaveRequest, flags) == 0x10);
static_assert(offsetof(SaveRequest, hostArgA) == 0x14);
static_assert(offsetof(SaveRequest, hostArgB) == 0x18);
static_assert(offsetof(SaveRequest, convertCallback) == 0x79D);
static_assert(offsetof(SaveRequest, releaseCallback) == 0x7A1);
static_assert(offsetof(SaveRequest, getRowCallback) == 0x7A5);
static_assert(offsetof(BitmapRecord, width) == 0x0C);
static_assert(offsetof(BitmapRecord, height) == 0x10);
static_assert(offsetof(BitmapRecord, bitsPerPixel) == 0x14);
static_assert(offsetof(BitmapRecord, bytesPerLine) == 0x18);
static_assert(offsetof(BitmapRecord, orientation) == 0x30);
#endif
