// SPDX-License-Identifier: MIT
// The eleven kernel services of the host toolkit that the filter uses. Every
// file access, buffer and palette goes through them. On Windows the module
// imports them from IMGCORE.DLL by export number (given beside each).
#pragma once

#include "xwdhost.h"

// Access and permission values for coreOpenFile.
#define CORE_ACCESS_READ ((uint32_t)0x000)        // read-only
#define CORE_ACCESS_READ_WRITE ((uint32_t)0x002)  // read and write
#define CORE_ACCESS_CREATE ((uint32_t)0x100)      // create the file if it is missing
#define CORE_PERMISSION_READ ((uint32_t)0x100)    // the file may be read
#define CORE_PERMISSION_WRITE ((uint32_t)0x080)   // the file may be written

// The values a load and a save pass.
#define CORE_LOAD_ACCESS CORE_ACCESS_READ
#define CORE_LOAD_PERMISSION CORE_PERMISSION_READ
#define CORE_SAVE_ACCESS ((uint32_t)(CORE_ACCESS_CREATE | CORE_ACCESS_READ_WRITE))
#define CORE_SAVE_PERMISSION CORE_PERMISSION_WRITE

#if defined(_WIN32)
#if defined(IMGCORE_BUILDING)
#define IMGCORE_API __declspec(dllexport)
#else
#define IMGCORE_API __declspec(dllimport)
#endif
#else
#define IMGCORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 189: a handle, or CORE_FILE_INVALID. Never truncates an existing file
// (only CORE_ACCESS_TRUNCATE empties one).
IMGCORE_API CoreFile XWD_CALL coreOpenFile(const char* fileName, uint32_t access,
                                           uint32_t permission);
// 188: 1 when every write was stored, -1 when the file is closed but some
// written bytes could not be stored (writes are buffered, so a full disk
// may show only here), 0 for a handle that is not open.
IMGCORE_API int32_t XWD_CALL coreCloseFile(CoreFile file);
// 190: the number of bytes read.
IMGCORE_API uint32_t XWD_CALL coreReadFile(CoreFile file, void* buffer, uint32_t count);
// 192: the number of bytes written. A count of 0 writes nothing and ends
// the file at the handle's position (cutting a longer one), as DOS did; a
// save asks for that after its last row.
IMGCORE_API uint32_t XWD_CALL coreWriteFile(CoreFile file, const void* buffer, uint32_t count);
// 191: origin 0 counts from the start of the file.
IMGCORE_API int32_t XWD_CALL coreSeekFile(CoreFile file, uint32_t offset, int32_t origin);
// 282: a block of at least size bytes, or null.
IMGCORE_API void* XWD_CALL coreAlloc(uint32_t size);
// 283
IMGCORE_API int32_t XWD_CALL coreFree(void* block);
// 162: a grey palette for 1 to 8 bits, or CORE_PALETTE_NONE.
IMGCORE_API CorePalette XWD_CALL coreCreateGrayPalette(int32_t bitsPerPixel);
// 161: a fixed colour palette for 1, 4 or 8 bits, or CORE_PALETTE_NONE.
IMGCORE_API CorePalette XWD_CALL coreCreateFixedPalette(int32_t bitsPerPixel);
// 277: a palette holding a copy of the count entries, or CORE_PALETTE_NONE.
IMGCORE_API CorePalette XWD_CALL coreCreatePaletteFromColors(const RGBQuad* colors, int32_t count);
// 126: attaches palette (which may be none) and count to the host bitmap.
IMGCORE_API int32_t XWD_CALL coreSetBitmapPalette(BitmapRecord* bitmap, CorePalette palette,
                                                  int32_t count);
#ifdef __cplusplus
}
#endif
