// SPDX-License-Identifier: MIT
// Image writing: the row writer and the writers of both versions.
#pragma once

#include <stddef.h>

#include "format/xwd_format.h"

// The writer's one test of a result: a step's SUCCESS, or 1 or more from a
// host callback, lets the save go on; a value below 1 ends it with that
// value.
inline bool xwdSaveGoesOn(int32_t result) { return result >= SUCCESS; }

// Write the converted bitmap as a version-7 or version-6 file. SUCCESS or
// a value below 1; the file is closed on every path once it is open.
int32_t xwdSave11(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);
int32_t xwdSave10(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);

// One version's header and colormap writers and where its rows begin.
struct XwdVersionWriter {
  int32_t (*writeHeader)(const SaveRequest* request, const BitmapRecord* converted, CoreFile file);
  int32_t (*writeColors)(const SaveRequest* request, CoreFile file, const PaletteRecord* palette);
  uint32_t (*dataOffset)(const SaveRequest* request);
};
// The save both versions make: creates the file, writes the header, the
// colormap and the rows, and closes it. ERROR_FILE_CREATE when the file
// cannot be made, else as xwdCloseSaved.
int32_t xwdSaveFile(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                    BitmapRecord* converted, uint8_t* rowBuffer, const XwdVersionWriter* version);

// Fetches every row of the converted bitmap through the GetRowCallback and
// appends it unchanged from dataOffset, last row first when the request's
// bitmap is bottom-up. A row is written only when the callback gives
// SUCCESS; any other value stops the rows and is returned (one above 1
// then ends the save as a success). SUCCESS or ERROR_FILE_WRITE otherwise.
// The file stays open; it is the caller's.
int32_t xwdWriteRows(SaveRequest* request, int32_t rowLength, CoreFile file, PaletteRecord* palette,
                     BitmapRecord* converted, uint32_t dataOffset, uint8_t* rowBuffer);

// Writes nothing at the file's position: a kernel that keeps the old DOS
// rule (imgcore does) ends the file there, so a save over a longer file
// leaves no tail of it; any other kernel moves no byte.
void xwdMarkEnd(CoreFile file);

// Closes a file the writer made and gives the save's result: result when it
// ends the save, ERROR_FILE_WRITE when the close returns a negative value
// (imgcore's -1: buffered bytes it could not store), else SUCCESS.
int32_t xwdCloseSaved(CoreFile file, int32_t result);

// An 8-bit intensity as X's 16-bit one: 255 is full intensity, 0xFFFF,
// so that readers which scale by 65535 get the value back.
inline uint16_t xwdIntensity16(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

// The row of a version's depth table for the requested depth, or null when
// the depth is not written.
template <typename Depth, size_t N>
const Depth* xwdFindDepth(const Depth (&table)[N], int32_t requested) {
  for (const Depth& depth : table) {
    if (depth.requested == requested) return &depth;
  }
  return nullptr;
}

// Swaps count colour entries of entrySize bytes (XWD_COLOR_SIZE_11 or
// XWD_COLOR_SIZE_10) to file order and writes them at offset in one write.
// SUCCESS, ERROR_NO_MEMORY or ERROR_FILE_WRITE.
int32_t xwdWriteColorEntries(CoreFile file, uint32_t offset, void* entries, uint32_t entrySize,
                             uint32_t count);

// Build the header for the requested depth and write it at offset 0.
// SUCCESS, ERROR_BITS_PER_PIXEL (nothing written), ERROR_NO_MEMORY or
// ERROR_FILE_WRITE.
int32_t xwdWriteHeader11(const SaveRequest* request, const BitmapRecord* converted, CoreFile file);
int32_t xwdWriteHeader10(const SaveRequest* request, const BitmapRecord* converted, CoreFile file);

// Write the colormap behind the header from the host's colour table, in
// one write. SUCCESS, ERROR_NO_MEMORY or ERROR_FILE_WRITE (and
// ERROR_BITS_PER_PIXEL for a depth the header writer would have refused).
// Version 7 writes nothing above palette depths; version 6 writes 256
// entries there.
int32_t xwdWriteColors11(const SaveRequest* request, CoreFile file, const PaletteRecord* palette);
int32_t xwdWriteColors10(const SaveRequest* request, CoreFile file, const PaletteRecord* palette);
