// SPDX-License-Identifier: MIT
#include "tools/hostlib/host_bitmap.h"

#include <new>
#include <utility>

#include "imgcore/imgcore_host.h"

namespace xwdhost {

HostBitmap::~HostBitmap() { releasePalette(); }

HostBitmap::HostBitmap(HostBitmap&& other) noexcept
    : record_(other.record_), pixels_(std::move(other.pixels_)) {
  // Both records name the same palette at this point; blanking the source leaves one owner to
  // release it.
  other.record_ = BitmapRecord{};
  record_.pixels = pixels_.empty() ? nullptr : pixels_.data();
}

HostBitmap& HostBitmap::operator=(HostBitmap&& other) noexcept {
  if (this != &other) {
    // Must come before the record is overwritten, which would lose the old palette's handle.
    releasePalette();
    record_ = other.record_;
    pixels_ = std::move(other.pixels_);
    other.record_ = BitmapRecord{};
    record_.pixels = pixels_.empty() ? nullptr : pixels_.data();
  }
  return *this;
}

void HostBitmap::releasePalette() {
  if (record_.palette != CORE_PALETTE_NONE) coreReleasePalette(record_.palette);
  record_.palette = CORE_PALETTE_NONE;
  record_.paletteCount = 0;
}

bool HostBitmap::create(uint32_t width, uint32_t height, uint32_t bits, bool bottomUp,
                        bool withPixels, std::string& error) {
  releasePalette();
  pixels_.clear();
  record_ = BitmapRecord{};
  uint64_t rowBytes = paddedRowBytes(width, bits);
  // bytesPerLine has 32 bits. At 32 bits per pixel, 1073741823 pixels take 4294967292 bytes and
  // fit; one pixel more makes 4294967296 and is refused.
  if (rowBytes > 0xFFFFFFFFu) {
    error = "a row of " + std::to_string(width) + " pixels is too long for this host";
    return false;
  }
  if (withPixels) {
    // Cannot overflow: rowBytes is below 2^32 here and height has 32 bits. A 65536 x 65536 picture
    // at 32 bits per pixel is exactly 2^34 bytes and still passes the limit below.
    uint64_t total = rowBytes * height;
    // Images past a few gigabytes are refused rather than half-allocated.
    if (total > (uint64_t{1} << 34)) {
      error = "the image is too large to hold in memory (" + std::to_string(total) + " bytes)";
      return false;
    }
    try {
      pixels_.assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc&) {
      error = "out of memory for an image of " + std::to_string(total) + " bytes";
      return false;
    }
  }
  // Filled in only after every check has passed, so a failed create() leaves an empty record, not
  // the earlier picture.
  record_.width = width;
  record_.height = height;
  record_.bitsPerPixel = bits;
  record_.bytesPerLine = static_cast<uint32_t>(rowBytes);
  record_.orientation = bottomUp ? ORIENTATION_BOTTOM_UP : 0;
  record_.pixels = pixels_.empty() ? nullptr : pixels_.data();
  return true;
}

bool HostBitmap::setPalette(const std::vector<RGBQuad>& colours) {
  CorePalette palette =
      coreCreatePaletteFromColors(colours.data(), static_cast<int32_t>(colours.size()));
  // The new palette is made before the old one is released, so on failure the old one stays
  // attached.
  if (palette == CORE_PALETTE_NONE) return false;
  releasePalette();
  coreSetBitmapPalette(&record_, palette, static_cast<int32_t>(colours.size()));
  return true;
}

std::vector<RGBQuad> kernelPaletteColours(CorePalette palette) {
  if (palette == CORE_PALETTE_NONE) return {};
  // The first call passes no buffer and only asks for the count; the second fills the vector,
  // which is then cut to the number delivered.
  int32_t count = coreGetPaletteColors(palette, nullptr, 0);
  if (count <= 0) return {};
  std::vector<RGBQuad> colours(static_cast<size_t>(count));
  int32_t got = coreGetPaletteColors(palette, colours.data(), count);
  colours.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return colours;
}

std::vector<RGBQuad> HostBitmap::paletteColours() const {
  return kernelPaletteColours(record_.palette);
}

namespace {

// Refers to the bitmap without owning it, so the bitmap must outlive this source and must have
// been created with pixels. The palette colours are copied once at construction, so a later
// setPalette() does not reach rows read here.
class BitmapRows : public RowSource {
 public:
  explicit BitmapRows(const HostBitmap& bitmap)
      : bitmap_(bitmap), palette_(bitmap.paletteColours()) {}
  uint32_t width() const override { return bitmap_.width(); }
  uint32_t height() const override { return bitmap_.height(); }
  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= bitmap_.height()) {
      error = "read past the last row";
      return false;
    }
    decodeRow(bitmap_.imageRow(next_++), bitmap_.width(), bitmap_.bits(), palette_, rgb);
    return true;
  }
  bool rewind(std::string&) override {
    next_ = 0;
    return true;
  }

 private:
  const HostBitmap& bitmap_;
  std::vector<RGBQuad> palette_;
  uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> HostBitmap::rows() const { return std::make_unique<BitmapRows>(*this); }

}  // namespace xwdhost
