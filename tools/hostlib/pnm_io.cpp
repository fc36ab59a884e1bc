// SPDX-License-Identifier: MIT
// The netpbm family: PBM (P1, P4), PGM (P2, P5), PPM (P3, P6) and PAM (P7).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/hostlib/image_io_internal.h"
#include "tools/hostlib/read_ahead.h"

namespace xwdhost {

namespace {

class PnmWriter : public ImageWriter {
 public:
  PnmWriter(FileKind kind, std::FILE* file) : kind_(kind), file_(file) {}

  // Tells which row layouts go out without a change of layout. Bitmaps ask for grey because
  // packBits thresholds grey levels.
  bool stores(PixelLayout layout) const override {
    switch (kind_) {
      case FileKind::Ppm:
        return layout == PixelLayout::Rgb;
      case FileKind::Pgm:
      case FileKind::Pbm:
        return layout == PixelLayout::Grey;
      default:
        return layout != PixelLayout::Indexed;
    }
  }

  bool begin(const ImageFormat& format, std::string& error) override {
    format_ = format;
    // A .pnm file is what netpbm would make of the picture.
    bits_ = kind_ == FileKind::Pbm || (kind_ == FileKind::Pnm && format.bilevel);
    grey_ =
        !bits_ && (kind_ == FileKind::Pgm || ((kind_ == FileKind::Pnm || kind_ == FileKind::Pam) &&
                                              format.layout == PixelLayout::Grey));
    int written = 0;
    if (kind_ == FileKind::Pam) {
      written = std::fprintf(
          file_, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
          format.width, format.height, grey_ ? 1 : 3, grey_ ? "GRAYSCALE" : "RGB");
    } else if (bits_) {
      written = std::fprintf(file_, "P4\n%u %u\n", format.width, format.height);
    } else {
      written =
          std::fprintf(file_, "%s\n%u %u\n255\n", grey_ ? "P5" : "P6", format.width, format.height);
    }
    if (bits_) {
      // Grey levels first, then packed eight pixels a byte.
      grey_ = true;
    }
    if (written < 0) {
      error = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool writeRow(const uint8_t* row, std::string& error) override {
    return writePiece(row, format_.width, error);
  }

  bool takesPieces() const override { return format_.layout != PixelLayout::Indexed; }

  bool writePiece(const uint8_t* pixels, uint32_t count, std::string& error) override {
    // Pixels already in the file's layout are written as given.
    const uint8_t* line = pixels;
    ImageFormat piece = format_;
    piece.width = count;
    if (grey_ && format_.layout != PixelLayout::Grey) {
      out_.resize(count);
      rowToGrey(piece, pixels, out_.data());
      line = out_.data();
    } else if (!grey_ && format_.layout != PixelLayout::Rgb) {
      out_.resize(size_t{count} * 3);
      rowToRgb(piece, pixels, out_.data());
      line = out_.data();
    }
    size_t bytes = size_t{count} * (grey_ ? 1 : 3);
    if (bits_) {
      line = packBits(line, count);
      bytes = bitRow_.size();
    }
    if (std::fwrite(line, 1, bytes, file_) != bytes) {
      error = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool finish(std::string& error) override {
    // Buffered rows may reach the disk only now, so a full disk can show up here after each
    // writeRow succeeded.
    if (std::fflush(file_) != 0) {
      error = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // packBits sets the flag while rows are written, so the answer is complete only after the last
  // row.
  std::string note() const override {
    return greysLost_ ? "colours reduced to black and white for PBM" : "";
  }

 private:
  // PBM: 1 is black; a grey below the middle goes black. A piece starts on
  // a byte of the row.
  const uint8_t* packBits(const uint8_t* grey, uint32_t count) {
    bitRow_.assign((size_t{count} + 7) / 8, 0);
    for (uint32_t x = 0; x < count; ++x) {
      const uint8_t g = grey[x];
      if (g != 0 && g != 255) greysLost_ = true;
      if (g < 128) bitRow_[x / 8] |= uint8_t(0x80u >> (x % 8));
    }
    return bitRow_.data();
  }

  FileKind kind_;
  std::FILE* file_;
  ImageFormat format_;
  bool grey_ = false;
  bool bits_ = false;  // PBM
  bool greysLost_ = false;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> bitRow_;
};

class PnmSource : public RowSource {
 public:
  PnmSource(std::string path, const ReadOptions& options)
      : path_(std::move(path)), background_(options.background) {}
  ~PnmSource() override {
    // The reader was given file_, so it must go before the stream is closed. Left to member
    // destruction, it would outlive the fclose.
    readAhead_.reset();
    if (file_ != nullptr) std::fclose(file_);
  }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  SourceLoss loss() const override { return loss_; }
  // Grey with alpha stays grey over a grey background.
  bool declaredGrey() const override { return depth_ == 1 || (depth_ == 2 && isGrey(background_)); }
  bool declaredBilevel() const override { return depth_ == 1 && maxval_ == 1; }

  // A failure at any step simply returns, since the destructor closes whatever was opened.
  bool start(std::string& error) {
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) {
      error = std::string("cannot open for reading: ") + std::strerror(errno);
      return false;
    }
    if (std::fgetc(file_) != 'P') {
      error = "not a netpbm file";
      return false;
    }
    int kind = std::fgetc(file_);
    // EOF is negative, so a file that stops after the P is refused here too.
    if (kind < '1' || kind > '7') {
      error = "not a netpbm file";
      return false;
    }
    magic_ = char(kind);
    if (!(magic_ == '7' ? readPamHeader(error) : readPnmHeader(error))) return false;
    if (width_ == 0 || height_ == 0) {
      error = "damaged netpbm file: the picture has no pixels";
      return false;
    }
    // scale divides by this value, so zero must not get through, and a sample has at most two
    // bytes to hold it.
    if (maxval_ < 1 || maxval_ > 65535) {
      error = "damaged netpbm file: maximum sample value out of range";
      return false;
    }
    sampleBytes_ = maxval_ > 255 ? 2 : 1;
    loss_.samplesReduced = maxval_ > 255;
    // The header readers stop just past the header, so this offset is the first pixel byte. rewind
    // comes back to it.
    dataStart_ = std::ftell(file_);
    // Every buffer a row goes through is as wide as the picture, so the
    // file must hold row 0 before any is made: a header alone cannot ask
    // for gigabytes. A text sample takes one character at least.
    const uint64_t rowBytes =
        binary() ? (bits_ ? (uint64_t{width_} + 7) / 8 : uint64_t{width_} * depth_ * sampleBytes_)
                 : uint64_t{width_} * depth_;
    // The sum above cannot overflow 64 bits: width is below 2^32 and a pixel takes at most 4 * 2
    // bytes. A 16-bit P6 row of 1000 pixels needs 1000 * 3 * 2 = 6000 bytes.
    const Available left = availableAfter(path_, dataStart_);
    if (rowBytes > left.bytes) {
      error = "the file ends before row 0 is complete: a row of " + std::to_string(width_) +
              " pixels takes " + (binary() ? "" : "at least ") + std::to_string(rowBytes) +
              " bytes, and the file has " + left.text() + " after its header";
      return false;
    }
    chunk_.assign(kChunkBytes, 0);
    next_ = 0;
    if (binary()) {
      dataBytes_ = left.bytes;
      // Made only once the header has been read through file_, because the data length and offset
      // must be known first.
      readAhead_ = std::make_unique<ReadAhead>(file_);
      readAhead_->start(dataBytes_);
    }
    return true;
  }

  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= height_) {
      error = "read past the last row";
      return false;
    }
    // The text test comes first because bits_ is also set for plain PBM, whose digits are not
    // packed.
    bool ok = !binary() ? readTextRow(rgb) : bits_ ? readBitRow(rgb) : readSampleRow(rgb);
    // next_ has not moved yet, so the message names the row that failed.
    if (!ok) return cutShort(error);
    ++next_;
    return true;
  }

  bool rewind(std::string& error) override {
    // A binary source has to restart its reader rather than seek the stream beneath it. Losses
    // already noted in loss_ are kept across the rewind.
    if (readAhead_ != nullptr ? !readAhead_->restart(dataStart_, dataBytes_)
                              : std::fseek(file_, dataStart_, SEEK_SET) != 0) {
      error = std::string("cannot read again: ") + std::strerror(errno);
      return false;
    }
    next_ = 0;
    return true;
  }

 private:
  // Binary rows are read through a buffer of this size, whatever their
  // length.
  static constexpr size_t kChunkBytes = size_t{1} << 16;
  // Longest header word kept; a longer one cannot be a keyword or number
  // this reader knows.
  static constexpr size_t kWordMax = 64;

  bool binary() const { return magic_ >= '4'; }

  // Maps 0..maxval_ onto 0..255, rounding to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
  // The clamp handles samples above the declared maximum and also keeps the product within 32
  // bits, as 65535 * 255 fits.
  uint32_t scale(uint32_t v) const {
    if (v > maxval_) v = maxval_;
    return (v * 255 + maxval_ / 2) / maxval_;
  }

  // Expects depth_ samples: grey, grey and alpha, RGB, or RGB and alpha. Alpha is the last sample
  // when depth_ is even.
  void putPixel(const uint32_t* s, uint8_t* out) {
    if (pbm_) {
      // PBM: 1 is black.
      out[0] = out[1] = out[2] = s[0] ? 0 : 255;
      return;
    }
    const bool withAlpha = depth_ == 2 || depth_ == 4;
    const uint32_t channels = depth_ >= 3 ? 3 : 1;
    const uint32_t alpha = withAlpha ? scale(s[depth_ - 1]) : 255;
    // Compared before scaling, so that 65534 of 65535 counts as transparency even though it scales
    // to 255.
    if (withAlpha && s[depth_ - 1] < maxval_) loss_.alphaFlattened = true;
    const uint8_t under[3] = {background_.r, background_.g, background_.b};
    for (uint32_t c = 0; c < 3; ++c) {
      // With a single colour channel, s[0] feeds all three outputs.
      out[c] = overBackground(scale(s[channels == 3 ? c : 0]), alpha, under[c]);
    }
  }

  bool readBitRow(uint8_t* rgb) {
    const size_t rowBytes = (size_t{width_} + 7) / 8;
    uint32_t x = 0;
    uint32_t s[4] = {};
    for (size_t done = 0; done < rowBytes;) {
      const size_t n = std::min(rowBytes - done, chunk_.size());
      if (!readAhead_->read(chunk_.data(), n)) return false;
      for (size_t i = 0; i < n; ++i) {
        // The width test ends the last byte early, dropping its padding. For 10 pixels, the second
        // byte yields only two.
        for (int bit = 7; bit >= 0 && x < width_; --bit, ++x) {
          s[0] = (chunk_[i] >> bit) & 1u;
          putPixel(s, rgb + size_t{x} * 3);
        }
      }
      done += n;
    }
    return true;
  }

  bool readSampleRow(uint8_t* rgb) {
    // 8-bit RGB as the rows are wanted: straight into place.
    if (depth_ == 3 && maxval_ == 255) {
      const size_t bytes = size_t{width_} * 3;
      return readAhead_->read(rgb, bytes);
    }
    const size_t pixelBytes = size_t{depth_} * sampleBytes_;
    // Whole pixels only, so none is split between two reads. At 6 bytes a pixel, 65536 / 6 gives
    // 10922 pixels a chunk.
    const size_t perChunk = chunk_.size() / pixelBytes;
    uint32_t s[4] = {};
    for (uint32_t x = 0; x < width_;) {
      const size_t pixels = std::min<size_t>(width_ - x, perChunk);
      if (!readAhead_->read(chunk_.data(), pixelBytes * pixels)) return false;
      const uint8_t* in = chunk_.data();
      for (size_t i = 0; i < pixels; ++i, ++x) {
        for (uint32_t c = 0; c < depth_; ++c, in += sampleBytes_) {
          // Two-byte samples have the high byte first.
          s[c] = sampleBytes_ == 2 ? (uint32_t{in[0]} << 8) | in[1] : in[0];
        }
        putPixel(s, rgb + size_t{x} * 3);
      }
    }
    return true;
  }

  // Line breaks in the file carry no meaning here: a row is simply the next width_ pixels' worth
  // of values.
  bool readTextRow(uint8_t* rgb) {
    uint32_t s[4] = {};
    for (uint32_t x = 0; x < width_; ++x) {
      if (bits_) {
        // Plain PBM digits need no space between them.
        const int c = skipSpace();
        // EOF fails this test as well, so a file that ends early is reported by cutShort.
        if (c != '0' && c != '1') return false;
        s[0] = uint32_t(c - '0');
      } else {
        for (uint32_t c = 0; c < depth_; ++c) {
          if (!readNumber(s[c])) return false;
        }
      }
      putPixel(s, rgb + size_t{x} * 3);
    }
    return true;
  }

  bool cutShort(std::string& error) {
    error = "the file ends before row " + std::to_string(next_) + " is complete";
    return false;
  }

  // Returns the first character that is neither whitespace nor in a comment, already consumed. A
  // comment runs from # through the end of its line.
  int skipSpace() {
    int c = std::fgetc(file_);
    while (c != EOF) {
      if (c == '#') {
        while (c != EOF && c != '\n') c = std::fgetc(file_);
      } else if (!std::isspace(c)) {
        return c;
      }
      c = std::fgetc(file_);
    }
    return EOF;
  }

  bool readNumber(uint32_t& out) {
    int c = skipSpace();
    if (c == EOF || !std::isdigit(c)) return false;
    uint64_t value = 0;
    while (c != EOF && std::isdigit(c)) {
      value = value * 10 + uint64_t(c - '0');
      // Checked after each digit, so the 64-bit value cannot wrap however many digits follow.
      if (value > 0xFFFFFFFFu) return false;
      c = std::fgetc(file_);
    }
    // The one whitespace after a number belongs to it; in a binary file it
    // is the last byte before the pixels.
    if (c != EOF && !std::isspace(c)) std::ungetc(c, file_);
    out = uint32_t(value);
    return true;
  }

  bool readPnmHeader(std::string& error) {
    pbm_ = bits_ = magic_ == '1' || magic_ == '4';
    depth_ = (magic_ == '3' || magic_ == '6') ? 3 : 1;
    // Bitmaps have no maximum in their header; 1 lets them pass the range check in start.
    maxval_ = 1;
    // Evaluation order matters: the numbers are consumed in file order, and the maximum is read
    // only when the format has one.
    if (!readNumber(width_) || !readNumber(height_) || (!bits_ && !readNumber(maxval_))) {
      error = "damaged netpbm header";
      return false;
    }
    return true;
  }

  // One PAM header line, however long, as its first two words (each kept
  // to kWordMax characters; long marks one cut). A comment line gives
  // none. False at the end of the file.
  bool readHeaderLine(std::string& key, std::string& value, bool& longWord) {
    key.clear();
    value.clear();
    longWord = false;
    int c = std::fgetc(file_);
    if (c == EOF) return false;
    bool comment = false, inWord = false;
    int words = 0;
    for (; c != EOF && c != '\n'; c = std::fgetc(file_)) {
      if (comment) continue;
      if (std::isspace(c)) {
        // A word is counted when whitespace ends it, so words stays 0 throughout the key and 1
        // throughout the value.
        if (inWord) ++words;
        inWord = false;
        continue;
      }
      // Only a # that starts the line's first word opens a comment; elsewhere it is an ordinary
      // character.
      if (words == 0 && !inWord && c == '#') {
        comment = true;
        continue;
      }
      inWord = true;
      // Further words are skipped, but reading goes on to the newline so that the next call starts
      // on a fresh line.
      if (words >= 2) continue;
      std::string& word = words == 0 ? key : value;
      if (word.size() < kWordMax) {
        word.push_back(char(c));
      } else {
        longWord = true;
      }
    }
    return true;
  }

  // The whole text must be digits: 64x is refused, whereas readNumber would take 64 and leave the
  // x.
  static bool parseNumber(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + uint64_t(c - '0');
      if (value > 0xFFFFFFFFu) return false;
    }
    out = uint32_t(value);
    return true;
  }

  bool readPamHeader(std::string& error) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMax = false;
    std::string key, value;
    bool longWord = false;
    // Fields may come in any order, a repeated one takes its last value, and unknown keys such as
    // TUPLTYPE are passed over.
    while (readHeaderLine(key, value, longWord)) {
      if (key.empty()) continue;
      if (key == "ENDHDR") {
        // ENDHDR before all four fields leads to the same error as a header that runs out.
        if (!haveWidth || !haveHeight || !haveDepth || !haveMax) break;
        // The row readers hold a pixel in four samples, so a greater depth would overrun them.
        if (depth_ < 1 || depth_ > 4) {
          error = "PAM of " + std::to_string(depth_) + " channels is not supported";
          return false;
        }
        // BLACKANDWHITE in a PAM is 0 black and 1 white, unlike PBM.
        pbm_ = false;
        bits_ = false;
        return true;
      }
      uint32_t number = 0;
      // A cut word must not be parsed, since its first 64 characters could read as a different
      // number.
      const bool numeric = !longWord && parseNumber(value, number);
      if (key == "WIDTH" && numeric) {
        width_ = number;
        haveWidth = true;
      } else if (key == "HEIGHT" && numeric) {
        height_ = number;
        haveHeight = true;
      } else if (key == "DEPTH" && numeric) {
        depth_ = number;
        haveDepth = true;
      } else if (key == "MAXVAL" && numeric) {
        maxval_ = number;
        haveMax = true;
      }
    }
    error = "damaged PAM header";
    return false;
  }

  std::string path_;
  Rgb background_;
  SourceLoss loss_;
  std::FILE* file_ = nullptr;
  char magic_ = 0;
  bool pbm_ = false;   // 1 is black
  bool bits_ = false;  // one bit per sample
  uint32_t width_ = 0, height_ = 0, depth_ = 1, maxval_ = 255, sampleBytes_ = 1, next_ = 0;
  long dataStart_ = 0;
  uint64_t dataBytes_ = 0;  // what the file holds past its header
  // Binary samples come through it; text ones through the stdio buffer.
  std::unique_ptr<ReadAhead> readAhead_;
  std::vector<uint8_t> chunk_;
};

}  // namespace

std::unique_ptr<ImageWriter> makePnmWriter(FileKind kind, std::FILE* file) {
  return std::make_unique<PnmWriter>(kind, file);
}

// Returns null with error filled in when the header is refused; otherwise the source is ready for
// its first row.
std::unique_ptr<RowSource> openPnmSource(const std::string& path, const ReadOptions& options,
                                         std::string& error) {
  auto source = std::make_unique<PnmSource>(path, options);
  if (!source->start(error)) return nullptr;
  return source;
}

}  // namespace xwdhost
