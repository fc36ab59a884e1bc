// SPDX-License-Identifier: MIT
// Memory and palettes of imgcore. A palette is a 32-bit id in a guarded
// table of colour arrays, so that it means the same on every target and a
// stale id finds nothing instead of freed memory.
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/xwd_gray.h"
#include "imgcore/imgcore_host.h"

namespace {

struct PaletteTable {
  std::mutex mutex;
  std::unordered_map<CorePalette, std::vector<RGBQuad>> palettes;
  CorePalette next = 1;
};

PaletteTable& paletteTable() {
  static PaletteTable table;
  return table;
}

CorePalette addPalette(std::vector<RGBQuad>&& colors) {
  PaletteTable& table = paletteTable();
  std::lock_guard lock(table.mutex);
  CorePalette id = table.next;
  while (id == CORE_PALETTE_NONE || table.palettes.count(id) != 0) ++id;
  try {
    table.palettes.emplace(id, std::move(colors));
  } catch (const std::bad_alloc&) {
    return CORE_PALETTE_NONE;
  }
  table.next = id + 1;
  return id;
}

RGBQuad rgb(int red, int green, int blue) {
  return RGBQuad{static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red),
                 0};
}

bool grayDepth(int32_t bitsPerPixel) { return bitsPerPixel >= 1 && bitsPerPixel <= 8; }

bool fixedDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// 1 bit: white then black, since a set bit of an X bitmap is ink. 2 to 8
// bits: the StaticGray ramp.
std::vector<RGBQuad> grayColors(int32_t bitsPerPixel) {
  if (bitsPerPixel == 1) return {rgb(255, 255, 255), rgb(0, 0, 0)};
  const auto depth = static_cast<uint32_t>(bitsPerPixel);
  const uint32_t count = 1u << depth;
  std::vector<RGBQuad> colors;
  colors.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t level = xwdGrayLevel(i, depth);
    colors.push_back(rgb(level, level, level));
  }
  return colors;
}

// 1 bit: black, white. 4 bits: the 16 colours of the VGA text palette.
// 8 bits: a 6 x 6 x 6 colour cube (index 36 r + 6 g + b) and then 40 greys
// that lie between the cube's own.
std::vector<RGBQuad> fixedColors(int32_t bitsPerPixel) {
  if (bitsPerPixel == 1) return {rgb(0, 0, 0), rgb(255, 255, 255)};
  if (bitsPerPixel == 4) {
    return {rgb(0, 0, 0),     rgb(0, 0, 170),    rgb(0, 170, 0),    rgb(0, 170, 170),
            rgb(170, 0, 0),   rgb(170, 0, 170),  rgb(170, 85, 0),   rgb(170, 170, 170),
            rgb(85, 85, 85),  rgb(85, 85, 255),  rgb(85, 255, 85),  rgb(85, 255, 255),
            rgb(255, 85, 85), rgb(255, 85, 255), rgb(255, 255, 85), rgb(255, 255, 255)};
  }
  std::vector<RGBQuad> colors;
  colors.reserve(256);
  for (int red = 0; red < 6; ++red) {
    for (int green = 0; green < 6; ++green) {
      for (int blue = 0; blue < 6; ++blue) colors.push_back(rgb(red * 51, green * 51, blue * 51));
    }
  }
  for (int i = 1; i <= 40; ++i) {
    int level = (i * 255 + 20) / 41;  // rounded
    colors.push_back(rgb(level, level, level));
  }
  return colors;
}

}  // namespace

extern "C" {

// A zero size still gets a block of its own (one byte), so every success is
// a distinct pointer and null always means no memory.
IMGCORE_API void* XWD_CALL coreAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

// 1 when a block was freed, 0 for null.
IMGCORE_API int32_t XWD_CALL coreFree(void* block) {
  if (block == nullptr) return 0;
  std::free(block);
  return 1;
}

IMGCORE_API CorePalette XWD_CALL coreCreateGrayPalette(int32_t bitsPerPixel) {
  if (!grayDepth(bitsPerPixel)) return CORE_PALETTE_NONE;
  try {
    return addPalette(grayColors(bitsPerPixel));
  } catch (const std::bad_alloc&) {
    return CORE_PALETTE_NONE;
  }
}

IMGCORE_API CorePalette XWD_CALL coreCreateFixedPalette(int32_t bitsPerPixel) {
  if (!fixedDepth(bitsPerPixel)) return CORE_PALETTE_NONE;
  try {
    return addPalette(fixedColors(bitsPerPixel));
  } catch (const std::bad_alloc&) {
    return CORE_PALETTE_NONE;
  }
}

// A count of 0 gives an empty palette (colors may then be null); a negative
// count, one above CORE_PALETTE_MAX_COLORS, or entries without colors give
// none.
IMGCORE_API CorePalette XWD_CALL coreCreatePaletteFromColors(const RGBQuad* colors, int32_t count) {
  if (count < 0 || count > CORE_PALETTE_MAX_COLORS || (count > 0 && colors == nullptr)) {
    return CORE_PALETTE_NONE;
  }
  try {
    return addPalette(std::vector<RGBQuad>(colors, colors + count));
  } catch (const std::bad_alloc&) {
    return CORE_PALETTE_NONE;
  }
}

// 1 when attached, 0 for a null bitmap.
IMGCORE_API int32_t XWD_CALL coreSetBitmapPalette(BitmapRecord* bitmap, CorePalette palette,
                                                  int32_t count) {
  if (bitmap == nullptr) return 0;
  bitmap->palette = palette;
  bitmap->paletteCount = count;
  return 1;
}

IMGCORE_API int32_t XWD_CALL coreGetPaletteColors(CorePalette palette, RGBQuad* out, int32_t max) {
  PaletteTable& table = paletteTable();
  std::lock_guard lock(table.mutex);
  auto found = table.palettes.find(palette);
  if (found == table.palettes.end()) return -1;
  const std::vector<RGBQuad>& colors = found->second;
  int32_t count = static_cast<int32_t>(colors.size());
  if (out != nullptr) {
    int32_t copied = max < count ? max : count;
    for (int32_t i = 0; i < copied; ++i) out[i] = colors[static_cast<size_t>(i)];
  }
  return count;
}

IMGCORE_API int32_t XWD_CALL coreReleasePalette(CorePalette palette) {
  PaletteTable& table = paletteTable();
  std::lock_guard lock(table.mutex);
  return table.palettes.erase(palette) != 0 ? 1 : 0;
}
}
