// SPDX-License-Identifier: MIT
// A second kernel for the tests, written from the service table alone and
// unlike imgcore wherever the table leaves a choice: handles count from 0
// (only -1 is no handle), a close gives 0 when everything was stored, a
// seek's result means nothing, files go through the C library's streams
// with no buffering of the kernel's own, blocks come filled with a pattern,
// palettes are small integers, and grey and fixed palettes exist at every
// depth from 1 to 8 in colours no other kernel makes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/imgcore_host.h"

namespace foreignkernel {

enum class PaletteKind { None, Gray, Fixed, FromColors };

// What a close that stored everything returns (0 unless set).
void setCloseResult(int32_t result);
// Makes coreCreateGrayPalette and coreCreateFixedPalette give none.
void refuseDepthPalettes(bool refuse);
// Calls of each palette service since the last forgetCalls().
int paletteCalls(PaletteKind kind);
void forgetCalls();
// Which service made palette, and its entries.
PaletteKind kindOf(CorePalette palette);
std::vector<RGBQuad> coloursOf(CorePalette palette);
// The entries of this kernel's grey or fixed palette of bits.
std::vector<RGBQuad> depthPalette(PaletteKind kind, int32_t bits);

}  // namespace foreignkernel
