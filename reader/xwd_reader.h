// Image reading: colormaps and palettes, row conversion, plane merging and
// the readers of both versions.
#pragma once

#include "format/xwd_format.h"

// Version-7 reader: colormap, palette, then every row through the
// request's RowCallback. A result code, or the callback's own value.
int32_t xwdLoad11(const XWDFileHeader* header, CoreFile file, LoadRequest* request);
// Version-6 reader, likewise.
int32_t xwdLoad10(const X10Header* header, CoreFile file, LoadRequest* request);
