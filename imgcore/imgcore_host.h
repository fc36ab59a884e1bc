// The host side of imgcore, beyond the eleven services the filter uses: the
// remaining open flags, reading a palette's entries back and releasing a
// palette once the host is done with it.
#pragma once

#include "host/imgcore.h"

// Further access bits, with the values of the C runtime's open flags.
constexpr uint32_t CORE_ACCESS_WRITE_ONLY = 0x001;  // write but never read
constexpr uint32_t CORE_ACCESS_TRUNCATE = 0x200;    // empty an existing file
constexpr uint32_t CORE_ACCESS_EXCLUSIVE = 0x400;   // with create: fail if the file exists

// The largest palette coreCreatePaletteFromColors makes.
constexpr int32_t CORE_PALETTE_MAX_COLORS = 65536;

extern "C" {

// The number of entries in palette (0 for an empty one), or -1 when there is
// no such palette. Copies the first min(count, max) entries to out when out
// is not null.
IMGCORE_API int32_t XWD_CALL coreGetPaletteColors(CorePalette palette, RGBQuad* out, int32_t max);
// Forgets palette: 1 when it existed, 0 otherwise. Its id is not handed out
// again soon, so a stale id finds nothing.
IMGCORE_API int32_t XWD_CALL coreReleasePalette(CorePalette palette);
}
