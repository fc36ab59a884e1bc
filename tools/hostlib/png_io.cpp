// SPDX-License-Identifier: MIT
// PNG: written by the strip encoder of png_deflate.h, read through
// libpng. libpng reports errors by longjmp, so every function that calls
// into it sets the jump point first and keeps no object with a destructor
// of its own between that point and the calls.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "tools/hostlib/colour_table.h"
#include "tools/hostlib/image_io_internal.h"
#include "tools/hostlib/png_deflate.h"
#include "tools/hostlib/png_strips.h"

namespace xwdhost {

namespace {

struct PngErrors {
  char message[256] = "";
  char warning[128] = "";  // the last one, which may say why an error came
};

void onPngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  if (errors->warning[0] != 0) {
    std::snprintf(errors->message, sizeof errors->message, "%s (%s)", message, errors->warning);
  } else {
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
  }
  png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->warning, sizeof errors->warning, "%s", message);
}

// libpng's own reader says only "Read Error" at the end of the file.
void readPngData(png_structp png, png_bytep data, size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length) {
    png_error(png, std::ferror(file) ? "cannot read the file" : "the file ends too early");
  }
}

// The largest side read or written, libpng's usual limit made explicit so
// that it does not depend on how libpng was built.
constexpr png_uint_32 kPngSideMax = 1000000;
// The most libpng allocates for one chunk; a picture needs only small ones.
constexpr png_alloc_size_t kPngChunkMax = png_alloc_size_t{1} << 20;
// An interlaced picture is held whole, as 8-bit RGB or RGBA, up to this.
constexpr uint64_t kInterlacedMax = uint64_t{1} << 32;

// Colours of a picture given in RGB, while there are at most 256 of them:
// each row is kept as one index a pixel, so that a picture of few colours
// is written as a palette (or grey) PNG once its last row is seen.
class ColourIndex {
 public:
  // Indices of at most this many pixels are kept: pictures past it are
  // written as RGB, and memory stays flat whatever the picture's size.
  static constexpr uint64_t kMaxPixels = uint64_t{20} << 20;

  // Room for every index at once (address space only, until rows come):
  // growing would copy the rows kept and touch twice the memory.
  explicit ColourIndex(uint64_t pixels) { indices_.reserve(size_t(pixels)); }

  // The row's indices, appended; false (and nothing kept) once the row
  // brings a colour past 256.
  bool add(const uint8_t* rgb, uint32_t width) {
    const size_t start = indices_.size();
    indices_.resize(start + width);
    uint8_t* out = indices_.data() + start;
    // A row like the one before (common in screens) has its indices.
    const size_t rowBytes = size_t{width} * 3;
    if (start > 0 && std::memcmp(previous_.data(), rgb, rowBytes) == 0) {
      std::memcpy(out, out - width, width);
      return true;
    }
    previous_.assign(rgb, rgb + rowBytes);
    if (!table_.indexRow(rgb, width, out)) {
      indices_.resize(start);
      return false;
    }
    return true;
  }

  const std::vector<Rgb>& colours() const { return table_.colours(); }
  const uint8_t* row(uint32_t y, uint32_t width) const {
    return indices_.data() + size_t{y} * width;
  }
  void clear() {
    indices_.clear();
    indices_.shrink_to_fit();
  }

 private:
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> previous_;  // the last row added
  ColourTable table_;
};

// The depth of the smallest grey ramp (0, 255 at 1 bit; steps of 85 at 2,
// of 17 at 4) that every colour lies on; 0 when one is not grey.
uint8_t greyDepth(const std::vector<Rgb>& colours) {
  for (const Rgb& c : colours) {
    if (!isGrey(c)) return 0;
  }
  for (uint8_t depth : {uint8_t(1), uint8_t(2), uint8_t(4)}) {
    const uint32_t step = 255u / ((1u << depth) - 1);
    bool on = true;
    for (const Rgb& c : colours) on = on && c.r % step == 0;
    if (on) return depth;
  }
  return 8;
}

uint8_t paletteDepth(size_t colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// Rows in PNG's own packing, through the strip encoder. Grey rows are
// written as 8-bit grey; indexed rows keep their depth, as grey when the
// palette is a grey ramp of that depth, else with the palette; RGB rows
// as a palette (or grey) PNG when the picture has at most 256 colours and
// is small enough to hold as indices, else as RGB.
class PngWriter : public ImageWriter {
 public:
  explicit PngWriter(std::FILE* file) : file_(file) {}

  bool stores(PixelLayout) const override { return true; }

  bool begin(const ImageFormat& format, std::string& error) override {
    format_ = format;
    png::Header header;
    header.width = format.width;
    header.height = format.height;
    if (format.width == 0 || format.height == 0) {
      error = "cannot write PNG: the picture has no pixels";
      return false;
    }
    if (format.width > kPngSideMax || format.height > kPngSideMax) {
      error = "cannot write PNG: " + std::to_string(format.width) + " x " +
              std::to_string(format.height) + " is larger than the " + std::to_string(kPngSideMax) +
              " pixels a side this program writes";
      return false;
    }
    switch (format.layout) {
      case PixelLayout::Grey:
        header.type = png::ColourType::Grey;
        mode_ = Mode::Copy;
        return start(header, error);
      case PixelLayout::Indexed:
        return beginIndexed(header, error);
      case PixelLayout::Rgb:
        counting_ = uint64_t{format.width} * format.height <= ColourIndex::kMaxPixels;
        if (counting_) {
          index_ = std::make_unique<ColourIndex>(uint64_t{format.width} * format.height);
          mode_ = Mode::Count;
          return true;
        }
        header.type = png::ColourType::Rgb;
        mode_ = Mode::Copy;
        return start(header, error);
    }
    return false;
  }

  bool writeRow(const uint8_t* row, std::string& error) override {
    switch (mode_) {
      case Mode::Copy:
        std::memcpy(encoder_->row(), row, stride_);
        break;
      case Mode::Lookup: {
        uint8_t* out = encoder_->row();
        for (size_t i = 0; i < stride_; ++i) out[i] = lookup_[row[i]];
        break;
      }
      case Mode::Count:
        if (index_->add(row, format_.width)) {
          ++counted_;
          return true;
        }
        // A colour past 256: what was kept goes out as RGB, then the rest.
        if (!startRgb(error)) return false;
        std::memcpy(encoder_->row(), row, stride_);
        break;
    }
    return encoder_->commitRow(error);
  }

  bool finish(std::string& error) override {
    if (mode_ == Mode::Count && !writeCounted(error)) return false;
    if (!encoder_) {
      error = "cannot write PNG: it was not begun";
      return false;
    }
    return encoder_->finish(error);
  }

 private:
  enum class Mode { Copy, Lookup, Count };

  bool start(const png::Header& header, std::string& error) {
    stride_ = size_t(png::rowBytes(header));
    const bool plain = header.type != png::ColourType::Palette && header.bitDepth == 8;
    encoder_ =
        std::make_unique<png::StripEncoder>(file_, png::levelFor(header.type, header.bitDepth));
    return encoder_->begin(header, plain ? png::FilterChoice::Adaptive : png::FilterChoice::None,
                           error);
  }

  bool beginIndexed(png::Header& header, std::string& error) {
    const uint32_t bits = format_.indexBits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
      error = "cannot write PNG: indices of " + std::to_string(bits) + " bits";
      return false;
    }
    header.bitDepth = uint8_t(bits);
    // Every index a row can hold is covered; past the palette, black.
    std::vector<Rgb> colours = format_.palette;
    colours.resize(size_t{1} << bits);
    const uint32_t top = (1u << bits) - 1;
    const uint8_t grey = greyDepth(colours);
    if (grey != 0 && grey <= bits) {
      // Each index becomes its grey's level at this depth; the same for
      // every byte of packed indices.
      header.type = png::ColourType::Grey;
      uint8_t level[256];
      bool identity = true;
      for (uint32_t i = 0; i <= top; ++i) {
        level[i] = uint8_t((colours[i].r * top + 127) / 255);
        identity = identity && level[i] == i;
      }
      const uint32_t perByte = 8 / bits;
      for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t out = 0;
        for (uint32_t k = 0; k < perByte; ++k) {
          const uint32_t shift = 8 - bits * (k + 1);
          out |= uint32_t{level[(byte >> shift) & top]} << shift;
        }
        lookup_[byte] = uint8_t(out);
      }
      mode_ = identity ? Mode::Copy : Mode::Lookup;
      return start(header, error);
    }
    header.type = png::ColourType::Palette;
    header.palette = std::move(colours);
    mode_ = Mode::Copy;
    return start(header, error);
  }

  bool startRgb(std::string& error) {
    png::Header header;
    header.width = format_.width;
    header.height = format_.height;
    header.type = png::ColourType::Rgb;
    if (!start(header, error)) return false;
    mode_ = Mode::Copy;
    const std::vector<Rgb>& colours = index_->colours();
    for (uint32_t y = 0; y < counted_; ++y) {
      const uint8_t* in = index_->row(y, format_.width);
      uint8_t* out = encoder_->row();
      for (uint32_t x = 0; x < format_.width; ++x, out += 3) std::memcpy(out, &colours[in[x]], 3);
      if (!encoder_->commitRow(error)) return false;
    }
    index_.reset();
    return true;
  }

  // All rows seen, with at most 256 colours: grey when they all are, at
  // the depth of their ramp, else a palette of the fewest bits.
  bool writeCounted(std::string& error) {
    const std::vector<Rgb>& colours = index_->colours();
    png::Header header;
    header.width = format_.width;
    header.height = format_.height;
    uint8_t value[256] = {};
    const uint8_t grey = greyDepth(colours);
    if (grey != 0) {
      header.type = png::ColourType::Grey;
      header.bitDepth = grey;
      const uint32_t top = (1u << grey) - 1;
      for (size_t i = 0; i < colours.size(); ++i) {
        value[i] = uint8_t((colours[i].r * top + 127) / 255);
      }
    } else {
      header.type = png::ColourType::Palette;
      header.bitDepth = paletteDepth(colours.size());
      header.palette = colours;
      for (size_t i = 0; i < colours.size(); ++i) value[i] = uint8_t(i);
    }
    if (!start(header, error)) return false;
    const uint32_t bits = header.bitDepth;
    for (uint32_t y = 0; y < format_.height; ++y) {
      const uint8_t* in = index_->row(y, format_.width);
      uint8_t* out = encoder_->row();
      if (bits == 8) {
        for (uint32_t x = 0; x < format_.width; ++x) out[x] = value[in[x]];
      } else {
        const uint32_t perByte = 8 / bits;
        uint32_t x = 0;
        for (size_t i = 0; i < stride_; ++i) {
          uint32_t byte = 0;
          for (uint32_t k = 0; k < perByte; ++k, ++x) {
            byte = byte << bits | (x < format_.width ? value[in[x]] : 0u);
          }
          out[i] = uint8_t(byte);
        }
      }
      if (!encoder_->commitRow(error)) return false;
    }
    index_.reset();
    return true;
  }

  std::FILE* file_;
  ImageFormat format_;
  std::unique_ptr<png::StripEncoder> encoder_;
  Mode mode_ = Mode::Copy;
  size_t stride_ = 0;
  uint8_t lookup_[256] = {};
  bool counting_ = false;
  std::unique_ptr<ColourIndex> index_;
  uint32_t counted_ = 0;
};

class PngSource : public RowSource {
 public:
  PngSource(std::string path, const ReadOptions& options)
      : path_(std::move(path)), background_(options.background) {}
  ~PngSource() override { stop(); }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  SourceLoss loss() const override { return loss_; }
  bool declaredGrey() const override { return grey_; }
  bool declaredBilevel() const override { return grey_ && greyBits_ == 1; }

  bool start(std::string& error) {
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) {
      error = std::string("cannot open for reading: ") + std::strerror(errno);
      return false;
    }
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, 8, file_) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
      error = "not a PNG file";
      return false;
    }
    if (startStrips()) return true;
    return startLibpng(error);
  }

  // Reads the file through libpng from its first chunk.
  bool startLibpng(std::string& error) {
    if (std::fseek(file_, 8, SEEK_SET) != 0) {
      error = std::string("cannot read the file: ") + std::strerror(errno);
      return false;
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error = "out of memory for the PNG reader";
      return false;
    }
    uint64_t fileRowBytes = 0;
    bool interlaced = false;
    if (!readInfo(fileRowBytes, interlaced)) {
      error = std::string("damaged PNG file: ") + errors_.message;
      return false;
    }
    // libpng makes its row buffers before it reads a row, so the file must
    // first show that it can hold what its header asks for. Deflate packs
    // at most 1032 bytes into one; an interlaced picture is held whole and
    // must fit its file whole, any other one row at a time.
    const Available file = availableAfter(path_, 0);
    const uint64_t raw = interlaced ? (fileRowBytes + 1) * height_ : fileRowBytes + 1;
    const uint64_t needed = (raw + kDeflateRatio - 1) / kDeflateRatio;
    if (needed > file.bytes) {
      error = "damaged PNG file: too small for its " +
              std::string(interlaced ? "interlaced " : "") + std::to_string(width_) + " x " +
              std::to_string(height_) + " picture, " + (interlaced ? "which" : "a row of which") +
              " needs at least " + std::to_string(needed) +
              " bytes of compressed data; the file has " + file.text();
      return false;
    }
    if (!(interlaced ? readNativeTransforms() : readTransforms())) {
      error = std::string("damaged PNG file: ") + errors_.message;
      return false;
    }
    // An interlaced picture is held at its own depth, and each row made
    // 8-bit RGB as it is handed out.
    const uint64_t rowBytes = interlaced ? native_.rowBytes : uint64_t{width_} * channels_;
    next_ = 0;
    if (interlaced) {
      try {
        row_.assign(size_t{width_} * channels_, 0);
      } catch (const std::bad_alloc&) {
        error = "out of memory for a PNG row of " + std::to_string(width_) + " pixels";
        return false;
      }
    }
    if (passes_ > 1) {
      // An interlaced picture comes whole; only then is it held in memory.
      const uint64_t total = rowBytes * height_;
      if (total > kInterlacedMax) {
        error = "interlaced PNG too large to hold in memory";
        return false;
      }
      try {
        whole_.assign(static_cast<size_t>(total), 0);
        rowPointers_.resize(height_);
      } catch (const std::bad_alloc&) {
        error = "out of memory for an interlaced PNG of " + std::to_string(total) + " bytes";
        return false;
      }
      for (uint32_t y = 0; y < height_; ++y) rowPointers_[y] = whole_.data() + y * rowBytes;
      if (!readWhole()) {
        error = std::string("damaged PNG file: ") + errors_.message;
        return false;
      }
    } else {
      try {
        row_.assign(static_cast<size_t>(rowBytes), 0);
      } catch (const std::bad_alloc&) {
        error = "out of memory for a PNG row of " + std::to_string(rowBytes) + " bytes";
        return false;
      }
    }
    return true;
  }

  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= height_) {
      error = "read past the last row";
      return false;
    }
    const uint8_t* row = nullptr;
    if (strips_ != nullptr) {
      row = nextStripRow(error);
      if (row != nullptr) {
        expandStripRow(row, rgb);
        return true;
      }
      if (!readOnThroughLibpng(error)) return false;
    }
    if (passes_ > 1) {
      expandNative(rowPointers_[next_], row_.data());
      row = row_.data();
    } else {
      if (!readOneRow()) {
        error = "damaged PNG file at row " + std::to_string(next_) + ": " + errors_.message;
        return false;
      }
      row = row_.data();
    }
    ++next_;
    if (next_ == height_ && readOnAfterStrips_ && !wholeZlibStream(error)) return false;
    if (channels_ == 3) {
      std::memcpy(rgb, row, size_t{width_} * 3);
      return true;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* in = row + size_t{x} * channels_;
      uint8_t* out = rgb + size_t{x} * 3;
      if (channels_ == 4) {
        // Transparent parts are laid over the background, white unless
        // asked otherwise, as a viewer shows them.
        uint32_t a = in[3];
        if (a != 255) loss_.alphaFlattened = true;
        out[0] = overBackground(in[0], a, background_.r);
        out[1] = overBackground(in[1], a, background_.g);
        out[2] = overBackground(in[2], a, background_.b);
      } else {
        std::memcpy(out, in, 3);
      }
    }
    return true;
  }

  bool rewind(std::string& error) override {
    stop();
    return start(error);
  }

  const std::vector<Rgb>* indexedColours() const override {
    // Still the picture's colours once libpng reads on (readIndices maps
    // its rows back to them).
    return stripIndexed_ ? &stripPalette_ : nullptr;
  }

  bool readIndices(uint8_t* indices, std::string& error) override {
    if (strips_ == nullptr) return indicesThroughLibpng(indices, error);
    const uint8_t* row = nextStripRow(error);
    if (row == nullptr) {
      if (!readOnThroughLibpng(error)) return false;
      return indicesThroughLibpng(indices, error);
    }
    if (stripDepth_ == 8) {
      std::memcpy(indices, row, width_);
    } else {
      for (uint32_t x = 0; x < width_; ++x) indices[x] = uint8_t(packedPixel(row, x, stripDepth_));
    }
    return true;
  }

 private:
  const uint8_t* nextStripRow(std::string& error) {
    if (next_ >= height_) {
      error = "read past the last row";
      return nullptr;
    }
    std::string why;
    const uint8_t* row = strips_->nextRow(why);
    if (row == nullptr) {
      error = "damaged PNG file at row " + std::to_string(next_) + ": " + why;
      return nullptr;
    }
    ++next_;
    return row;
  }

  // The most bytes deflate makes of one.
  static constexpr uint64_t kDeflateRatio = 1032;

  // A file whose strips do not keep the strip chunk's promise (another
  // program wrote it, or changed it and kept the chunk) is no damaged file
  // for that: libpng reads it again from its start, past the rows already
  // handed out, which were whole. Its error is the file's.
  bool readOnThroughLibpng(std::string& error) {
    const uint32_t done = next_;
    strips_.reset();
    readOnAfterStrips_ = true;
    std::string why;
    if (!startLibpng(why)) {
      error = "damaged PNG file: " + why;
      return false;
    }
    for (; next_ < done; ++next_) {
      if (!readOneRow()) {
        error = "damaged PNG file at row " + std::to_string(next_) + ": " + errors_.message;
        return false;
      }
    }
    return true;
  }

  // libpng stops inflating once it has the last row, so a stream whose end
  // is damaged would pass: the strips found something wrong, so the image
  // data must be a zlib stream that zlib reads to its end, Adler-32 and
  // all. Inflated once more, its output dropped.
  bool wholeZlibStream(std::string& error) {
    const long resume = std::ftell(file_);
    z_stream z{};
    if (resume < 0 || std::fseek(file_, 8, SEEK_SET) != 0 || inflateInit(&z) != Z_OK) {
      error = "cannot read the file again";
      return false;
    }
    std::vector<uint8_t> in(size_t{64} << 10), out(size_t{256} << 10);
    int state = Z_OK;
    unsigned char head[8];
    while (state == Z_OK && std::fread(head, 1, 8, file_) == 8) {
      uint64_t left =
          uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
      const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
      if (!idat) {
        if (std::fseek(file_, long(left) + 4, SEEK_CUR) != 0) break;
        continue;
      }
      for (; left > 0 && state == Z_OK;) {
        const size_t n =
            std::fread(in.data(), 1, size_t(std::min<uint64_t>(left, in.size())), file_);
        if (n == 0) break;
        left -= n;
        z.next_in = in.data();
        z.avail_in = uInt(n);
        while (state == Z_OK && z.avail_in > 0) {
          z.next_out = out.data();
          z.avail_out = uInt(out.size());
          state = inflate(&z, Z_NO_FLUSH);
          if (state == Z_BUF_ERROR) state = Z_OK;  // no progress this round
        }
      }
      if (std::fseek(file_, 4, SEEK_CUR) != 0) break;  // the CRC, which libpng checked
    }
    const std::string why = z.msg != nullptr ? z.msg : "it ends too early";
    inflateEnd(&z);
    std::fseek(file_, resume, SEEK_SET);
    if (state == Z_STREAM_END) return true;
    error = "damaged PNG file: the image data is not a whole zlib stream: " + why;
    return false;
  }

  // The indices of the next row read by libpng, as RGB: each colour's first
  // index in the strips' palette, which shows the same colour.
  bool indicesThroughLibpng(uint8_t* indices, std::string& error) {
    if (indexOf_.empty()) {
      fallbackRgb_.assign(size_t{width_} * 3, 0);
      for (size_t i = 0; i < stripPalette_.size(); ++i) {
        indexOf_.emplace(packRgb(stripPalette_[i]), uint8_t(i));  // the first index stays
      }
    }
    if (!readRow(fallbackRgb_.data(), error)) return false;
    const uint8_t* rgb = fallbackRgb_.data();
    for (uint32_t x = 0; x < width_; ++x, rgb += 3) {
      const auto found = indexOf_.find(packRgb(Rgb{rgb[0], rgb[1], rgb[2]}));
      indices[x] = found == indexOf_.end() ? 0 : found->second;
    }
    return true;
  }

  // A file of our own strip encoder is read strip by strip, on its threads.
  bool startStrips() {
    png::StripLayout layout;
    if (!png::readStripLayout(file_, kPngSideMax, layout)) return false;
    const png::Header& h = layout.header;
    // As for libpng: the file must be able to hold a row; if not, libpng
    // says so.
    const uint64_t needed = (png::rowBytes(h) + 1 + kDeflateRatio - 1) / kDeflateRatio;
    if (needed > availableAfter(path_, 0).bytes) return false;
    width_ = h.width;
    height_ = h.height;
    stripType_ = h.type;
    stripDepth_ = h.bitDepth;
    grey_ = h.type == png::ColourType::Grey;
    greyBits_ = h.bitDepth;
    stripIndexed_ = h.type != png::ColourType::Rgb;
    // Indices past the palette's end are black, as libpng shows them.
    for (uint32_t i = 0; i < 256; ++i) {
      Rgb c;
      if (h.type == png::ColourType::Palette) {
        if (i < h.palette.size()) c = h.palette[i];
      } else if (i < (1u << h.bitDepth)) {
        const uint8_t g = greyRampValue(i, h.bitDepth);
        c = Rgb{g, g, g};
      }
      stripColours_[i] = {c.r, c.g, c.b, 0};
      stripPalette_[i] = c;
    }
    strips_ = std::make_unique<png::StripReader>(file_, layout);
    next_ = 0;
    return true;
  }

  void expandStripRow(const uint8_t* row, uint8_t* rgb) const {
    if (stripType_ == png::ColourType::Rgb) {
      std::memcpy(rgb, row, size_t{width_} * 3);
    } else if (stripDepth_ == 8) {
      // Four bytes a pixel, the next one's first among them, but the last.
      uint32_t x = 0;
      for (; x + 1 < width_; ++x) std::memcpy(rgb + size_t{x} * 3, &stripColours_[row[x]], 4);
      std::memcpy(rgb + size_t{x} * 3, &stripColours_[row[x]], 3);
    } else {
      for (uint32_t x = 0; x < width_; ++x) {
        std::memcpy(rgb + size_t{x} * 3, &stripColours_[packedPixel(row, x, stripDepth_)], 3);
      }
    }
  }

  bool readInfo(uint64_t& fileRowBytes, bool& interlaced) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, file_, readPngData);
    png_set_sig_bytes(png_, 8);
    png_set_user_limits(png_, kPngSideMax, kPngSideMax);
    // Only the chunks a picture needs are read: the others (text,
    // profiles, ...) are skipped unread, whatever length they claim.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png_, kPngChunkMax);
    png_read_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    if (png_get_bit_depth(png_, info_) == 16) loss_.samplesReduced = true;
    // Grey, and grey with alpha (or a transparent grey) over a grey
    // background, stays grey.
    const png_byte type = png_get_color_type(png_, info_);
    const bool alpha =
        (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png_, info_, PNG_INFO_tRNS);
    grey_ = (type & PNG_COLOR_MASK_COLOR) == 0 && (!alpha || isGrey(background_));
    greyBits_ = alpha ? 8 : png_get_bit_depth(png_, info_);
    const uint64_t bits = uint64_t{png_get_bit_depth(png_, info_)} * png_get_channels(png_, info_);
    fileRowBytes = (uint64_t{width_} * bits + 7) / 8;
    interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    return true;
  }

  bool readTransforms() {
    if (setjmp(png_jmpbuf(png_))) return false;
    // Every kind of PNG arrives as 8-bit RGB, with alpha where it has any.
    png_set_expand(png_);
    png_set_scale_16(png_);
    png_set_gray_to_rgb(png_);
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    channels_ = png_get_channels(png_, info_);
    if (channels_ != 3 && channels_ != 4) {
      std::snprintf(errors_.message, sizeof errors_.message, "%u channels after expansion",
                    channels_);
      return false;
    }
    return true;
  }

  // An interlaced picture's rows as the file holds them, but whole: only
  // the passes are put together. What libpng's expansion would make of
  // them is done a row at a time by expandNative.
  bool readNativeTransforms() {
    if (setjmp(png_jmpbuf(png_))) return false;
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    native_.type = png_get_color_type(png_, info_);
    native_.depth = png_get_bit_depth(png_, info_);
    native_.rowBytes = png_get_rowbytes(png_, info_);
    // An index past the palette shows opaque black, as libpng makes it.
    native_.palette.fill({0, 0, 0, 255});
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png_, info_, &palette, &entries) != 0) {
      for (int i = 0; i < entries && i < 256; ++i) {
        native_.palette[size_t(i)] = {palette[i].red, palette[i].green, palette[i].blue, 255};
      }
    }
    png_bytep alpha = nullptr;
    int transparent = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png_, info_, &alpha, &transparent, &key) != 0) {
      native_.keyed = native_.type != PNG_COLOR_TYPE_PALETTE && key != nullptr;
      if (native_.keyed) native_.key = {key->gray, key->red, key->green, key->blue};
      for (int i = 0; alpha != nullptr && i < transparent && i < 256; ++i) {
        native_.palette[size_t(i)][3] = alpha[i];
      }
    }
    const bool hasAlpha = (native_.type & PNG_COLOR_MASK_ALPHA) != 0 || native_.keyed ||
                          (native_.type == PNG_COLOR_TYPE_PALETTE && transparent > 0);
    channels_ = hasAlpha ? 4 : 3;
    return true;
  }

  // Sample i of a native row: its bits at the file's depth.
  uint32_t nativeSample(const uint8_t* row, size_t i) const {
    const uint32_t depth = native_.depth;
    if (depth == 16) return uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
    if (depth == 8) return row[i];
    const size_t bit = i * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
  }

  // A sample of the file's depth at 8 bits, as libpng's expansion and its
  // scaling of 16 bits make it.
  uint8_t eightBits(uint32_t sample) const {
    switch (native_.depth) {
      case 1:
        return uint8_t(sample * 255);
      case 2:
        return uint8_t(sample * 0x55);
      case 4:
        return uint8_t(sample * 0x11);
      case 16: {
        int32_t high = int32_t(sample >> 8);
        high += ((int32_t(sample & 0xFF) - high + 128) * 65535) >> 24;
        return uint8_t(high);
      }
      default:
        return uint8_t(sample);
    }
  }

  // One native row as R, G, B (and alpha where the file has transparency).
  void expandNative(const uint8_t* row, uint8_t* out) const {
    const uint32_t type = native_.type;
    const size_t perPixel = (type & PNG_COLOR_MASK_COLOR) != 0 && type != PNG_COLOR_TYPE_PALETTE
                                ? ((type & PNG_COLOR_MASK_ALPHA) != 0 ? 4 : 3)
                                : ((type & PNG_COLOR_MASK_ALPHA) != 0 ? 2 : 1);
    for (uint32_t x = 0; x < width_; ++x, out += channels_) {
      const size_t first = size_t{x} * perPixel;
      if (type == PNG_COLOR_TYPE_PALETTE) {
        const std::array<uint8_t, 4>& c = native_.palette[nativeSample(row, first) & 0xFF];
        std::memcpy(out, c.data(), channels_);
        continue;
      }
      uint32_t samples[4] = {};
      for (size_t i = 0; i < perPixel; ++i) samples[i] = nativeSample(row, first + i);
      const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
      const uint32_t r = samples[0], g = colour ? samples[1] : r, b = colour ? samples[2] : r;
      out[0] = eightBits(r);
      out[1] = eightBits(g);
      out[2] = eightBits(b);
      if (channels_ == 4) {
        if ((type & PNG_COLOR_MASK_ALPHA) != 0) {
          out[3] = eightBits(samples[perPixel - 1]);
        } else {
          const bool clear = colour
                                 ? r == native_.key[1] && g == native_.key[2] && b == native_.key[3]
                                 : r == native_.key[0];
          out[3] = clear ? 0 : 255;
        }
      }
    }
  }

  bool readOneRow() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_row(png_, row_.data(), nullptr);
    return true;
  }

  bool readWhole() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rowPointers_.data());
    return true;
  }

  void stop() {
    strips_.reset();
    readOnAfterStrips_ = false;
    if (png_ != nullptr)
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    png_ = nullptr;
    info_ = nullptr;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    whole_.clear();
    whole_.shrink_to_fit();
    rowPointers_.clear();
    rowPointers_.shrink_to_fit();
    passes_ = 1;
  }

  std::string path_;
  Rgb background_;
  SourceLoss loss_;
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrors errors_;
  uint32_t width_ = 0, height_ = 0, channels_ = 0, next_ = 0;
  int passes_ = 1;
  // What an interlaced picture's rows hold as the file stores them.
  struct Native {
    uint32_t type = 0, depth = 8;
    uint64_t rowBytes = 0;
    std::array<std::array<uint8_t, 4>, 256> palette{};  // R, G, B, alpha
    bool keyed = false;                                 // a tRNS colour of grey or RGB
    std::array<uint32_t, 4> key{};                      // grey, red, green, blue
  } native_;
  std::vector<uint8_t> row_, whole_;
  std::vector<uint8_t*> rowPointers_;
  std::unique_ptr<png::StripReader> strips_;
  bool stripIndexed_ = false;                      // the strips hold indices into stripPalette_
  bool readOnAfterStrips_ = false;                 // libpng took over from strips that failed
  std::unordered_map<uint32_t, uint8_t> indexOf_;  // then: each colour's first index
  std::vector<uint8_t> fallbackRgb_;               // and a row of libpng's, as RGB
  bool grey_ = false;                              // the file's pixels are grey
  uint32_t greyBits_ = 8;                          // of which bits
  png::ColourType stripType_ = png::ColourType::Rgb;
  uint8_t stripDepth_ = 8;
  std::array<std::array<uint8_t, 4>, 256> stripColours_{};  // R, G, B, 0
  std::vector<Rgb> stripPalette_ = std::vector<Rgb>(256);   // the same, for indexedColours()
};

}  // namespace

std::unique_ptr<ImageWriter> makePngWriter(std::FILE* file) {
  return std::make_unique<PngWriter>(file);
}

static_assert(png::kLevelMax == kPngLevelMax, "the levels xwdtool offers are the encoder's");

bool setPngCompressionLevel(int level) {
  png::setCompressionLevel(level < 0 ? png::kAutomatic : level);
  return true;
}

std::unique_ptr<RowSource> openPngSource(const std::string& path, const ReadOptions& options,
                                         std::string& error) {
  auto source = std::make_unique<PngSource>(path, options);
  if (!source->start(error)) return nullptr;
  return source;
}

}  // namespace xwdhost
