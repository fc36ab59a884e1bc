// The greys of an X StaticGray visual, the one ramp every part of the
// system shows for pixel values that have no colours of their own.
#pragma once

#include <stdint.h>

// The 8-bit grey of pixel value on a StaticGray visual of depth bits (1 to
// 8): X spreads the values evenly over its 16-bit intensities, 0 black and
// the largest white, and 8 bits are the high byte of those, as they are of
// every colour entry this module reads.
inline uint8_t xwdGrayLevel(uint32_t value, uint32_t depth) {
  const uint32_t top = (1u << depth) - 1u;
  return static_cast<uint8_t>((value * 65535u / top) >> 8);
}
