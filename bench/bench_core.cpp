// SPDX-License-Identifier: MIT
#include "bench/bench_core.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "host/imgcore.h"

namespace benchcore {

namespace {

// A null bytes marks a closed slot, which coreOpenFile may hand out again.
struct Open {
  const std::vector<uint8_t>* bytes = nullptr;
  uint64_t position = 0;
};

struct Core {
  std::map<std::string, const std::vector<uint8_t>*> files;
  std::vector<Open> open;  // handle h is open[h - 1]
  std::map<CorePalette, std::vector<RGBQuad>> palettes;
  // removeAll does not reset this counter, so a number from before the clearing stays unknown
  // afterwards.
  CorePalette nextPalette = 1;
};

Core& core() {
  static Core c;
  return c;
}

CorePalette keep(std::vector<RGBQuad> colors) {
  Core& c = core();
  c.palettes[c.nextPalette] = std::move(colors);
  return c.nextPalette++;
}

std::vector<RGBQuad> grey(int32_t bits) {
  std::vector<RGBQuad> colors;
  if (bits < 1 || bits > 8) return colors;
  const uint32_t top = (1u << bits) - 1;
  for (uint32_t v = 0; v <= top; ++v) {
    // Spreads the entries evenly from 0 to 255: two bits give top = 3 and the levels 0, 85, 170,
    // 255.
    const uint8_t g = uint8_t(v * 255 / top);
    colors.push_back(RGBQuad{g, g, g, 0});
  }
  return colors;
}

Open* find(CoreFile file) {
  Core& c = core();
  if (file == 0 || file > c.open.size() || c.open[file - 1].bytes == nullptr) return nullptr;
  // The pointer leads into a vector, so it holds only until coreOpenFile next appends a slot.
  return &c.open[file - 1];
}

}  // namespace

void addFile(const std::string& name, const std::vector<uint8_t>* bytes) {
  core().files[name] = bytes;
}

void removeAll() {
  core().files.clear();
  core().open.clear();
  core().palettes.clear();
}

const std::vector<RGBQuad>* paletteColours(CorePalette palette) {
  auto found = core().palettes.find(palette);
  return found == core().palettes.end() ? nullptr : &found->second;
}

}  // namespace benchcore

using benchcore::core;
using benchcore::find;

extern "C" {

CoreFile XWD_CALL coreOpenFile(const char* fileName, uint32_t access, uint32_t) {
  if (fileName == nullptr || access != CORE_LOAD_ACCESS) return CORE_FILE_INVALID;
  auto& c = core();
  auto found = c.files.find(fileName);
  if (found == c.files.end()) return CORE_FILE_INVALID;
  // Reusing the first closed slot keeps the table from growing when a benchmark opens and closes a
  // file in a loop.
  for (size_t i = 0; i < c.open.size(); ++i) {
    if (c.open[i].bytes == nullptr) {
      c.open[i] = {found->second, 0};
      return CoreFile(i + 1);
    }
  }
  c.open.push_back({found->second, 0});
  return CoreFile(c.open.size());
}

int32_t XWD_CALL coreCloseFile(CoreFile file) {
  benchcore::Open* open = find(file);
  if (open == nullptr) return 0;
  open->bytes = nullptr;
  return 1;
}

uint32_t XWD_CALL coreReadFile(CoreFile file, void* buffer, uint32_t count) {
  benchcore::Open* open = find(file);
  if (open == nullptr || buffer == nullptr) return 0;
  const uint64_t size = open->bytes->size();
  // A seek may land past the end; without this test the subtraction below would wrap round.
  if (open->position >= size) return 0;
  const uint64_t n = count < size - open->position ? count : size - open->position;
  std::memcpy(buffer, open->bytes->data() + open->position, size_t(n));
  open->position += n;
  return uint32_t(n);
}

uint32_t XWD_CALL coreWriteFile(CoreFile, const void*, uint32_t) { return 0; }

int32_t XWD_CALL coreSeekFile(CoreFile file, uint32_t offset, int32_t origin) {
  benchcore::Open* open = find(file);
  if (open == nullptr || origin != 0) return -1;
  open->position = offset;
  return 0;
}

// malloc(0) may return null, which a caller could take for a failed allocation.
void* XWD_CALL coreAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

int32_t XWD_CALL coreFree(void* block) {
  std::free(block);
  return 1;
}

CorePalette XWD_CALL coreCreateGrayPalette(int32_t bits) {
  return benchcore::keep(benchcore::grey(bits));
}
CorePalette XWD_CALL coreCreateFixedPalette(int32_t bits) {
  return benchcore::keep(benchcore::grey(bits));
}
CorePalette XWD_CALL coreCreatePaletteFromColors(const RGBQuad* colors, int32_t count) {
  if (count < 0 || (count > 0 && colors == nullptr)) return CORE_PALETTE_NONE;
  return benchcore::keep(std::vector<RGBQuad>(colors, colors + count));
}

int32_t XWD_CALL coreSetBitmapPalette(BitmapRecord* bitmap, CorePalette palette, int32_t count) {
  if (bitmap != nullptr) {
    bitmap->palette = palette;
    bitmap->paletteCount = count;
  }
  return 1;
}
}
