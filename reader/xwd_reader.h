// Image reading: colormaps and palettes, row conversion, plane merging and
// the readers of both versions.
#pragma once

#include "format/xwd_format.h"
#include "reader/xwd_palette.h"
#include "reader/xwd_rows.h"

// Version-7 reader: colormap, palette, then every row through the
// request's RowCallback. A result code, or the callback's own value.
int32_t xwdLoad11(const XWDFileHeader* header, CoreFile file, LoadRequest* request);
// Version-6 reader, likewise.
int32_t xwdLoad10(const X10Header* header, CoreFile file, LoadRequest* request);

// Buffers that header fields size are taken before the file has shown it
// holds what they are for only up to this many bytes in all; a crafted
// header must not make a short file cost gigabytes.
constexpr uint64_t XWD_UNPROVEN_BYTES_MAX = 64 * 1024;
// SUCCESS when bytes buffer bytes may be taken for data that ends at file
// offset end: at most XWD_UNPROVEN_BYTES_MAX, or the file holds the byte
// at end - 1 (a one-byte read, after which the file is seeked to resume).
// ERROR_FILE_READ when the file is shorter, ERROR_FILE_FORMAT when end lies
// beyond what a 32-bit seek reaches.
int32_t xwdFileHolds(CoreFile file, uint64_t bytes, uint64_t end, uint32_t resume);

// Version-7 row loop of XYBitmap and ZPixmap: reads plan->fileLength bytes
// per row into fileRow, converts them and delivers hostRow (fileRow itself
// for XWD_ROW_AS_STORED). SUCCESS, ERROR_FILE_READ, ERROR_FILE_FORMAT or
// the callback's value.
int32_t xwdReadRows11(const XWDFileHeader* header, const XwdRowPlan* plan, CoreFile file,
                      LoadRequest* request, uint8_t* fileRow, uint8_t* hostRow);
// Version-7 plane loop of XYPixmap, with buffers of its own. SUCCESS,
// ERROR_NO_MEMORY, ERROR_FILE_READ, ERROR_FILE_FORMAT or the callback's value.
int32_t xwdReadPlanes11(const XWDFileHeader* header, const XwdRowPlan* plan, CoreFile file,
                        LoadRequest* request);

// Version-6 Z-format row loop: rows of rowLength bytes, delivered as read.
int32_t xwdReadRows10(const X10Header* header, uint32_t rowLength, CoreFile file,
                      LoadRequest* request, uint8_t* row);
// Version-6 XY-format plane loop: planes of planeLength bytes from
// dataStart, merged into rows of rowLength bytes.
int32_t xwdReadPlanes10(const X10Header* header, uint32_t dataStart, uint32_t rowLength,
                        uint32_t planeLength, CoreFile file, LoadRequest* request);
