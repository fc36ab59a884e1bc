// PNG through libpng. libpng reports errors by longjmp, so every function
// that calls into it sets the jump point first and keeps no object with a
// destructor of its own between that point and the calls.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/hostlib/image_io_internal.h"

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

class PngWriter : public ImageWriter {
 public:
  explicit PngWriter(std::FILE* file) : file_(file) {}
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  }

  bool stores(PixelLayout) const override { return true; }

  bool begin(const ImageFormat& format, std::string& error) override {
    format_ = format;
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error = "out of memory for the PNG writer";
      return false;
    }
    // The palette is padded so that every index a row can hold is covered.
    png_color palette[256] = {};
    int entries = 0;
    if (format.layout == PixelLayout::Indexed) {
      entries = 1 << format.indexBits;
      for (size_t i = 0; i < format.palette.size() && i < 256; ++i) {
        palette[i].red = format.palette[i].r;
        palette[i].green = format.palette[i].g;
        palette[i].blue = format.palette[i].b;
      }
    }
    if (!writeHeader(palette, entries)) {
      error = std::string("cannot write PNG: ") + errors_.message;
      return false;
    }
    return true;
  }

  bool writeRow(const uint8_t* row, std::string& error) override {
    if (setjmp(png_jmpbuf(png_))) {
      error = std::string("cannot write PNG: ") + errors_.message;
      return false;
    }
    png_write_row(png_, row);
    return true;
  }

  bool finish(std::string& error) override {
    if (setjmp(png_jmpbuf(png_))) {
      error = std::string("cannot write PNG: ") + errors_.message;
      return false;
    }
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  bool writeHeader(png_color* palette, int entries) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_user_limits(png_, kPngSideMax, kPngSideMax);
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    if (format_.layout == PixelLayout::Grey) {
      colorType = PNG_COLOR_TYPE_GRAY;
    } else if (format_.layout == PixelLayout::Indexed) {
      colorType = PNG_COLOR_TYPE_PALETTE;
      bitDepth = int(format_.indexBits);
    }
    png_set_IHDR(png_, info_, format_.width, format_.height, bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (entries > 0) png_set_PLTE(png_, info_, palette, entries);
    png_write_info(png_, info_);
    return true;
  }

  std::FILE* file_;
  ImageFormat format_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrors errors_;
};

class PngSource : public RowSource {
 public:
  explicit PngSource(std::string path) : path_(std::move(path)) {}
  ~PngSource() override { stop(); }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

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
    if (!readTransforms()) {
      error = std::string("damaged PNG file: ") + errors_.message;
      return false;
    }
    const uint64_t rowBytes = uint64_t{width_} * channels_;
    next_ = 0;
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
    if (passes_ > 1) {
      row = rowPointers_[next_];
    } else {
      if (!readOneRow()) {
        error = "damaged PNG file at row " + std::to_string(next_) + ": " + errors_.message;
        return false;
      }
      row = row_.data();
    }
    ++next_;
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* in = row + size_t{x} * channels_;
      uint8_t* out = rgb + size_t{x} * 3;
      if (channels_ == 4) {
        // Transparent parts are laid over white, as a viewer shows them.
        uint32_t a = in[3];
        for (int c = 0; c < 3; ++c) out[c] = uint8_t((in[c] * a + 255 * (255 - a) + 127) / 255);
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

 private:
  // The most bytes deflate makes of one.
  static constexpr uint64_t kDeflateRatio = 1032;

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
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrors errors_;
  uint32_t width_ = 0, height_ = 0, channels_ = 0, next_ = 0;
  int passes_ = 1;
  std::vector<uint8_t> row_, whole_;
  std::vector<uint8_t*> rowPointers_;
};

}  // namespace

std::unique_ptr<ImageWriter> makePngWriter(std::FILE* file) {
  return std::make_unique<PngWriter>(file);
}

std::unique_ptr<RowSource> openPngSource(const std::string& path, std::string& error) {
  auto source = std::make_unique<PngSource>(path);
  if (!source->start(error)) return nullptr;
  return source;
}

}  // namespace xwdhost
