// Image writing: the row writer and the writers of both versions.
#pragma once

#include "format/xwd_format.h"

// Write the converted bitmap as a version-7 or version-6 file. SUCCESS or
// a value below 1; the file is closed on every path once it is open.
int32_t xwdSave11(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);
int32_t xwdSave10(SaveRequest* request, int32_t rowLength, PaletteRecord* palette,
                  BitmapRecord* converted, uint8_t* rowBuffer);
