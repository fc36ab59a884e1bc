#include "tools/hostlib/pixels.h"

namespace xwdhost {

bool isDecodableDepth(uint32_t bits) {
  return (bits >= 1 && bits <= 8) || bits == 16 || bits == 24 || bits == 32;
}

void decodeRow(const uint8_t* row, uint32_t width, uint32_t bits,
               const std::vector<RGBQuad>& palette, uint8_t* rgb) {
  if (bits <= 8) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t value = packedPixel(row, x, bits);
      uint8_t* out = rgb + size_t{x} * 3;
      if (palette.empty()) {
        out[0] = out[1] = out[2] = greyRampValue(value, bits);
      } else if (value < palette.size()) {
        out[0] = palette[value].red;
        out[1] = palette[value].green;
        out[2] = palette[value].blue;
      } else {
        out[0] = out[1] = out[2] = 0;
      }
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* out = rgb + size_t{x} * 3;
    if (bits == 16) {
      uint32_t v = uint32_t{row[2 * x]} | (uint32_t{row[2 * x + 1]} << 8);
      uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      out[0] = uint8_t((r * 255 + 15) / 31);
      out[1] = uint8_t((g * 255 + 31) / 63);
      out[2] = uint8_t((b * 255 + 15) / 31);
    } else {
      const uint8_t* in = row + size_t{x} * (bits / 8);
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

}  // namespace xwdhost
