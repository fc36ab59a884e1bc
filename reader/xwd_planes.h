// SPDX-License-Identifier: MIT
// Bit planes merged into packed pixels, and the buffers of a plane loop.
// Internal to reader/.
#pragma once

#include <stdint.h>

// The scratch of a plane loop: the merged row and one row for each plane,
// all starting zero-filled.
struct XwdPlaneBuffers {
  uint32_t depth;
  uint8_t* merged;
  uint8_t** planes;
};
// Takes the merged row, then the plane table, then each plane row in turn.
// SUCCESS or ERROR_NO_MEMORY; on failure what was taken stays in *buffers
// for xwdFreePlaneBuffers, which releases it in reverse and may be called
// on any result.
int32_t xwdAllocPlaneBuffers(uint32_t depth, uint32_t mergedLength, uint32_t planeLength,
                             XwdPlaneBuffers* buffers);
void xwdFreePlaneBuffers(XwdPlaneBuffers* buffers);

// Merges one row of bit planes into packed pixels of (planeCount & 0xFF)
// bits, most significant bit first; plane table entry k gives bit k of each
// pixel. The merged row is cleared first, then filled until it is full or
// the plane rows are used up. SUCCESS, or ERROR_NULL_PTR (nothing written)
// when merged or planes is null.
int32_t xwdMergePlanes(uint32_t planeCount, uint8_t* merged, int32_t mergedLength,
                       const uint8_t* const* planes, int32_t planeLength, int32_t repetitions);
