// Image writing: the row writer and the writers of both versions.
#pragma once

#include "format/xwd_format.h"

// Write the converted bitmap as a version-7 or version-6 file. SUCCESS or
// a value below 1; the file is closed on every path once it is open.
int32_t xwdSave11(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);
int32_t xwdSave10(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);

// Fetches every row of the converted bitmap through the GetRowCallback and
// appends it unchanged from dataOffset, last row first when the request's
// bitmap is bottom-up. SUCCESS, ERROR_FILE_WRITE, or the callback's own
// value when it is not 1. The file stays open; it is the caller's.
int32_t xwdWriteRows(SaveRequest* request, int32_t rowLength, CoreFile file, PaletteRecord* palette,
                     BitmapRecord* converted, uint32_t dataOffset, uint8_t* rowBuffer);

// Closes a file the writer made and gives the save's result: result when it
// is below 1, ERROR_FILE_WRITE when the kernel reports at close that
// written bytes could not be stored (its writes are buffered), else SUCCESS.
int32_t xwdCloseSaved(CoreFile file, int32_t result);

// An 8-bit intensity as X's 16-bit one: 255 is full intensity, 0xFFFF,
// so that readers which scale by 65535 get the value back.
inline uint16_t xwdIntensity16(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

// Build the header for the requested depth and write it at offset 0.
// SUCCESS, ERROR_BITS_PER_PIXEL (nothing written), ERROR_NO_MEMORY or
// ERROR_FILE_WRITE.
int32_t xwdWriteHeader11(const SaveRequest* request, const BitmapRecord* converted, CoreFile file);
int32_t xwdWriteHeader10(const SaveRequest* request, const BitmapRecord* converted, CoreFile file);

// Write the colormap behind the header from the host's colour table, in
// one write. SUCCESS, ERROR_NO_MEMORY or ERROR_FILE_WRITE (and
// ERROR_BITS_PER_PIXEL for a depth the header writer would have refused).
// Version 7 writes nothing above 8 bits; version 6 writes 256 entries there.
int32_t xwdWriteColors11(const SaveRequest* request, CoreFile file, const PaletteRecord* palette);
int32_t xwdWriteColors10(const SaveRequest* request, CoreFile file, const PaletteRecord* palette);
