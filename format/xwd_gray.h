// SPDX-License-Identifier: MIT
// The greys of an X StaticGray visual, the one ramp every part of the
// system shows for pixel values that have no colours of their own.
#pragma once

#include <stdint.h>

// The 8-bit intensity of level value of 0 to max (max above 0): X spreads
// the levels evenly over its 16-bit intensities, 0 none and max full, and
// 8 bits are the high byte of those, as they are of every colour entry this
// module reads. For a field of n bits (4 to 8) that is the field's bits
// repeated: 5-bit 3 is 0x18, as an X server's TrueColor colormap says.
inline uint8_t xwdIntensity8(uint64_t value, uint64_t max) {
  return static_cast<uint8_t>((value * 65535u / max) >> 8);
}

// The 8-bit grey of pixel value on a StaticGray visual of depth bits (1 to
// 8).
inline uint8_t xwdGrayLevel(uint32_t value, uint32_t depth) {
  return xwdIntensity8(value, (1u << depth) - 1u);
}
