// SPDX-License-Identifier: MIT
// Colormaps and palettes on load. Internal to reader/.
#pragma once

#include "format/xwd_format.h"

// Takes *colormap for count colour entries of entrySize bytes (12: XWDColor
// of an XWDFileHeader; 8: X10Color of an X10Header) once the file has shown
// it holds them (xwdFileHolds), seeks to the header's header_size and reads
// them, each converted to host order. The caller frees *colormap whatever
// the result, when it is not null. SUCCESS, ERROR_FILE_READ (the file or
// an entry cut short; those before it stay converted), ERROR_NO_MEMORY, or
// ERROR_FILE_FORMAT for another entry size.
int32_t xwdReadColormap(const void* header, CoreFile file, uint32_t entrySize, uint32_t count,
                        void** colormap);

// The palette of a version-7 file and the count to announce with it
// (2^pixmap_depth up to depth 8, else 0). colormap holds the file's first
// ncolors entries, or is null when none were read. SUCCESS, or
// ERROR_FILE_FORMAT when a palette service gave none.
int32_t xwdPalette11(const XWDFileHeader* header, const XWDColor* colormap, CorePalette* palette,
                     int32_t* count);

// The palette of a version-6 file; the count is window_ncolors. colormap
// holds window_ncolors entries, or is null. SUCCESS, or ERROR_FILE_FORMAT
// when no palette can be made.
int32_t xwdPalette10(const X10Header* header, const X10Color* colormap, CorePalette* palette,
                     int32_t* count);
