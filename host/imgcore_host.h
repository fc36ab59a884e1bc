// SPDX-License-Identifier: MIT
// The host side of imgcore, beyond the eleven services the filter uses: the
// remaining open flags, reading a palette's entries back and releasing a
// palette once the host is done with it. The module never calls these.
#pragma once

#include "imgcore.h"

// Further access bits, with the values of the C runtime's open flags.
#define CORE_ACCESS_WRITE_ONLY ((uint32_t)0x001)  // write but never read
#define CORE_ACCESS_TRUNCATE ((uint32_t)0x200)    // empty an existing file
#define CORE_ACCESS_EXCLUSIVE ((uint32_t)0x400)   // with create: fail if the file exists

// The largest palette coreCreatePaletteFromColors makes.
#define CORE_PALETTE_MAX_COLORS ((int32_t)65536)

#ifdef __cplusplus
extern "C" {
#endif

// The number of entries in palette (0 for an empty one), or -1 when there is
// no such palette. Copies the first min(count, max) entries to out when out
// is not null.
IMGCORE_API int32_t XWD_CALL coreGetPaletteColors(CorePalette palette, RGBQuad* out, int32_t max);
// Forgets palette: 1 when it existed, 0 otherwise. Its id is not handed out
// again soon, so a stale id finds nothing.
IMGCORE_API int32_t XWD_CALL coreReleasePalette(CorePalette palette);

#ifdef __cplusplus
}
#endif
