// SPDX-License-Identifier: MIT
// The host's own bitmap: a BitmapRecord with the pixels it describes and
// the palette attached to it. The host owns both; the palette is released
// with the bitmap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/xwdhost.h"
#include "tools/hostlib/pixels.h"
#include "tools/hostlib/row_source.h"

namespace xwdhost {

class HostBitmap {
 public:
  HostBitmap() = default;
  ~HostBitmap();
  HostBitmap(const HostBitmap&) = delete;
  HostBitmap& operator=(const HostBitmap&) = delete;
  HostBitmap(HostBitmap&& other) noexcept;
  HostBitmap& operator=(HostBitmap&& other) noexcept;

  // A bitmap of width x height at bits per pixel, rows padded to 32 bits.
  // With withPixels false only the record is set up (the rows are passed
  // on, not kept). False with a sentence in error when the size is too
  // large for a 32-bit row length or for memory.
  bool create(uint32_t width, uint32_t height, uint32_t bits, bool bottomUp, bool withPixels,
              std::string& error);

  BitmapRecord* record() { return &record_; }
  const BitmapRecord& rec() const { return record_; }
  uint32_t width() const { return record_.width; }
  uint32_t height() const { return record_.height; }
  uint32_t bits() const { return record_.bitsPerPixel; }
  uint32_t bytesPerLine() const { return record_.bytesPerLine; }
  bool bottomUp() const { return record_.orientation == ORIENTATION_BOTTOM_UP; }
  bool hasPixels() const { return !pixels_.empty(); }

  // Row r as stored in memory.
  uint8_t* memoryRow(uint32_t r) { return pixels_.data() + size_t{r} * record_.bytesPerLine; }
  const uint8_t* memoryRow(uint32_t r) const {
    return pixels_.data() + size_t{r} * record_.bytesPerLine;
  }
  // Row y of the picture counted from the top, whatever the orientation.
  uint8_t* imageRow(uint32_t y) { return memoryRow(bottomUp() ? height() - 1 - y : y); }
  const uint8_t* imageRow(uint32_t y) const { return memoryRow(bottomUp() ? height() - 1 - y : y); }

  // Makes a palette of these colours with the kernel and attaches it in
  // place of the one attached before. False when the kernel makes none.
  bool setPalette(const std::vector<RGBQuad>& colours);
  // The colours of the attached palette; empty when none is attached.
  std::vector<RGBQuad> paletteColours() const;

  // The picture's rows as 8-bit RGB, top first.
  std::unique_ptr<RowSource> rows() const;

 private:
  void releasePalette();
  BitmapRecord record_{};
  std::vector<uint8_t> pixels_;
};

// The colours of a kernel palette, or empty when there is none.
std::vector<RGBQuad> kernelPaletteColours(CorePalette palette);

}  // namespace xwdhost
