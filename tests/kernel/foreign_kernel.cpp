// SPDX-License-Identifier: MIT
#include "tests/kernel/foreign_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace foreignkernel {
namespace {

constexpr int32_t SEEK_SAYS_NOTHING = 0x5EEC;
constexpr uint8_t FRESH_BLOCK = 0x5A;

struct Palette {
  PaletteKind kind = PaletteKind::None;
  std::vector<RGBQuad> colours;
};

struct Kernel {
  std::mutex mutex;
  std::vector<std::FILE*> files;  // by handle; null once closed
  std::map<CorePalette, Palette> palettes;
  CorePalette nextPalette = 1;
  int32_t closeResult = 0;
  bool refuseDepthPalettes = false;
  int calls[4] = {};
};

Kernel& kernel() {
  static Kernel k;
  return k;
}

std::FILE* fileOf(Kernel& k, CoreFile handle) {
  if (handle >= k.files.size()) return nullptr;
  return k.files[static_cast<size_t>(handle)];
}

CorePalette keep(Kernel& k, PaletteKind kind, std::vector<RGBQuad> colours) {
  ++k.calls[static_cast<int>(kind)];
  CorePalette id = k.nextPalette++;
  k.palettes[id] = Palette{kind, std::move(colours)};
  return id;
}

CorePalette depthPaletteCall(PaletteKind kind, int32_t bits) {
  Kernel& k = kernel();
  std::lock_guard lock(k.mutex);
  if (k.refuseDepthPalettes || bits < 1 || bits > 8) {
    ++k.calls[static_cast<int>(kind)];
    return CORE_PALETTE_NONE;
  }
  return keep(k, kind, depthPalette(kind, bits));
}

}  // namespace

void setCloseResult(int32_t result) { kernel().closeResult = result; }
void refuseDepthPalettes(bool refuse) { kernel().refuseDepthPalettes = refuse; }
int paletteCalls(PaletteKind kind) { return kernel().calls[static_cast<int>(kind)]; }
void forgetCalls() {
  for (int& c : kernel().calls) c = 0;
}

PaletteKind kindOf(CorePalette palette) {
  Kernel& k = kernel();
  std::lock_guard lock(k.mutex);
  auto found = k.palettes.find(palette);
  return found == k.palettes.end() ? PaletteKind::None : found->second.kind;
}

std::vector<RGBQuad> coloursOf(CorePalette palette) {
  Kernel& k = kernel();
  std::lock_guard lock(k.mutex);
  auto found = k.palettes.find(palette);
  return found == k.palettes.end() ? std::vector<RGBQuad>{} : found->second.colours;
}

// Greys that run white to black with a blue cast; fixed colours that walk
// round the colour wheel. Neither is any other kernel's.
std::vector<RGBQuad> depthPalette(PaletteKind kind, int32_t bits) {
  const uint32_t count = 1u << bits;
  std::vector<RGBQuad> colours(count);
  for (uint32_t i = 0; i < count; ++i) {
    const auto level = static_cast<uint8_t>(255 - i * 255 / (count - 1));
    if (kind == PaletteKind::Gray) {
      colours[i] = RGBQuad{static_cast<uint8_t>(level | 0x0F), level, level, 0};
    } else {
      colours[i] = RGBQuad{static_cast<uint8_t>(i * 151 + 7), static_cast<uint8_t>(i * 91 + 3),
                           static_cast<uint8_t>(i * 37 + 11), 0};
    }
  }
  return colours;
}

}  // namespace foreignkernel

using foreignkernel::Kernel;
using foreignkernel::PaletteKind;

extern "C" {

CoreFile XWD_CALL coreOpenFile(const char* fileName, uint32_t access, uint32_t permission) {
  (void)permission;
  if (fileName == nullptr) return CORE_FILE_INVALID;
  const bool write = (access & CORE_ACCESS_READ_WRITE) != 0;
  const bool create = (access & CORE_ACCESS_CREATE) != 0;
  std::FILE* file = std::fopen(fileName, write ? "r+b" : "rb");
  if (file == nullptr && write && create) file = std::fopen(fileName, "w+b");
  if (file == nullptr) return CORE_FILE_INVALID;
  Kernel& k = foreignkernel::kernel();
  std::lock_guard lock(k.mutex);
  for (size_t i = 0; i < k.files.size(); ++i) {
    if (k.files[i] == nullptr) {
      k.files[i] = file;
      return static_cast<CoreFile>(i);
    }
  }
  k.files.push_back(file);
  return static_cast<CoreFile>(k.files.size() - 1);
}

int32_t XWD_CALL coreCloseFile(CoreFile handle) {
  Kernel& k = foreignkernel::kernel();
  std::lock_guard lock(k.mutex);
  std::FILE* file = foreignkernel::fileOf(k, handle);
  if (file == nullptr) return -1;
  k.files[static_cast<size_t>(handle)] = nullptr;
  return std::fclose(file) == 0 ? k.closeResult : -1;
}

uint32_t XWD_CALL coreReadFile(CoreFile handle, void* buffer, uint32_t count) {
  Kernel& k = foreignkernel::kernel();
  std::FILE* file = nullptr;
  {
    std::lock_guard lock(k.mutex);
    file = foreignkernel::fileOf(k, handle);
  }
  if (file == nullptr) return 0;
  return static_cast<uint32_t>(std::fread(buffer, 1, count, file));
}

uint32_t XWD_CALL coreWriteFile(CoreFile handle, const void* buffer, uint32_t count) {
  Kernel& k = foreignkernel::kernel();
  std::FILE* file = nullptr;
  {
    std::lock_guard lock(k.mutex);
    file = foreignkernel::fileOf(k, handle);
  }
  if (file == nullptr || count == 0) return 0;
  return static_cast<uint32_t>(std::fwrite(buffer, 1, count, file));
}

int32_t XWD_CALL coreSeekFile(CoreFile handle, uint32_t offset, int32_t origin) {
  Kernel& k = foreignkernel::kernel();
  std::FILE* file = nullptr;
  {
    std::lock_guard lock(k.mutex);
    file = foreignkernel::fileOf(k, handle);
  }
  if (file != nullptr && origin == 0) std::fseek(file, static_cast<long>(offset), SEEK_SET);
  return foreignkernel::SEEK_SAYS_NOTHING;
}

void* XWD_CALL coreAlloc(uint32_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) std::memset(block, foreignkernel::FRESH_BLOCK, size == 0 ? 1 : size);
  return block;
}

int32_t XWD_CALL coreFree(void* block) {
  std::free(block);
  return 0;
}

CorePalette XWD_CALL coreCreateGrayPalette(int32_t bitsPerPixel) {
  return foreignkernel::depthPaletteCall(PaletteKind::Gray, bitsPerPixel);
}

CorePalette XWD_CALL coreCreateFixedPalette(int32_t bitsPerPixel) {
  return foreignkernel::depthPaletteCall(PaletteKind::Fixed, bitsPerPixel);
}

CorePalette XWD_CALL coreCreatePaletteFromColors(const RGBQuad* colors, int32_t count) {
  if (count < 0 || count > 256 || (count > 0 && colors == nullptr)) return CORE_PALETTE_NONE;
  Kernel& k = foreignkernel::kernel();
  std::lock_guard lock(k.mutex);
  return foreignkernel::keep(k, PaletteKind::FromColors,
                             std::vector<RGBQuad>(colors, colors + count));
}

int32_t XWD_CALL coreSetBitmapPalette(BitmapRecord* bitmap, CorePalette palette, int32_t count) {
  if (bitmap != nullptr) {
    bitmap->palette = palette;
    bitmap->paletteCount = count;
  }
  return 0;
}

// The host's own look-up and release, which any kernel gives its host.
int32_t XWD_CALL coreGetPaletteColors(CorePalette palette, RGBQuad* out, int32_t max) {
  std::vector<RGBQuad> colours = foreignkernel::coloursOf(palette);
  if (foreignkernel::kindOf(palette) == PaletteKind::None) return -1;
  const auto count = static_cast<int32_t>(colours.size());
  for (int32_t i = 0; out != nullptr && i < count && i < max; ++i) {
    out[i] = colours[static_cast<size_t>(i)];
  }
  return count;
}

int32_t XWD_CALL coreReleasePalette(CorePalette palette) {
  Kernel& k = foreignkernel::kernel();
  std::lock_guard lock(k.mutex);
  return k.palettes.erase(palette) != 0 ? 1 : 0;
}

}  // extern "C"
