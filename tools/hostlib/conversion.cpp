// SPDX-License-Identifier: MIT
#include "tools/hostlib/conversion.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define XWDHOST_X86 1
#else
#define XWDHOST_X86 0
#endif

#include "tools/hostlib/atomic_file.h"
#include "tools/hostlib/input_file.h"
#include "tools/hostlib/result_text.h"

namespace xwdhost {

namespace {

// Pixels of a row converted at once for a writer that takes pieces: wider
// than any screen, and a multiple of 8.
constexpr uint32_t kRowPiecePixels = uint32_t{1} << 16;

bool allGrey(const std::vector<RGBQuad>& palette) {
  for (const RGBQuad& q : palette) {
    if (q.red != q.green || q.green != q.blue) return false;
  }
  return true;
}

// Only black and white: what netpbm writes as PBM.
bool blackAndWhite(const std::vector<Rgb>& colours) {
  for (const Rgb& c : colours) {
    if (c != Rgb{0, 0, 0} && c != Rgb{255, 255, 255}) return false;
  }
  return true;
}

uint32_t pngIndexBits(uint32_t bits) { return bits <= 1 ? 1 : bits <= 2 ? 2 : bits <= 4 ? 4 : 8; }

static_assert(sizeof(Rgb) == 3, "colour tables are copied three bytes a pixel");

#if XWDHOST_X86
// Four pixels a shuffle. Each store writes 16 bytes of which 12 are kept,
// so out needs 4 bytes of room past the row.
__attribute__((target("ssse3"))) uint32_t bgrxToRgbShuffled(const uint8_t* in, uint32_t width,
                                                            uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t{x} * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 3),
                     _mm_shuffle_epi8(pixels, order));
  }
  return x;
}
#endif

// 32-bit host pixels (B, G, R, X) to R, G, B bytes; out has 4 bytes of room
// past the row. Four pixels go as one byte shuffle where the processor has
// one (SSSE3), else on a little-endian machine as three 32-bit words.
void bgrxToRgb(const uint8_t* in, uint32_t width, uint8_t* out) {
  uint32_t x = 0;
#if XWDHOST_X86
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) {
    x = bgrxToRgbShuffled(in, width, out);
    in += size_t{x} * 4;
    out += size_t{x} * 3;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
      // Byte-swapped and shifted, a pixel's low three bytes are R, G, B.
      // Word by word: a store gathered into a whole and read back at
      // another width would stall.
      uint32_t p0, p1, p2, p3;
      std::memcpy(&p0, in, 4);
      std::memcpy(&p1, in + 4, 4);
      std::memcpy(&p2, in + 8, 4);
      std::memcpy(&p3, in + 12, 4);
      p0 = __builtin_bswap32(p0) >> 8;
      p1 = __builtin_bswap32(p1) >> 8;
      p2 = __builtin_bswap32(p2) >> 8;
      p3 = __builtin_bswap32(p3) >> 8;
      const uint32_t w0 = p0 | p1 << 24, w1 = p1 >> 8 | p2 << 16, w2 = p2 >> 16 | p3 << 8;
      std::memcpy(out, &w0, 4);
      std::memcpy(out + 4, &w1, 4);
      std::memcpy(out + 8, &w2, 4);
    }
  }
  for (; x < width; ++x, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

// Rows as the filter delivers them, turned into the output's layout and
// written at once. Pixels of up to 8 bits go through a table of what each
// value shows, made once per picture.
class ImageSink : public LoadSink {
 public:
  explicit ImageSink(ImageWriter& writer) : writer_(writer) {}

  bool begin(const LoadedFormat& format, std::string& error) override {
    in_ = format;
    out_.width = format.width;
    out_.height = format.height;
    const bool grey = format.palette.empty() || allGrey(format.palette);
    if (format.bits <= 8) {
      // An index past the palette's end shows black.
      const uint32_t values = 1u << format.bits;
      colours_.assign(values, Rgb{});
      for (uint32_t v = 0; v < values; ++v) {
        if (format.palette.empty()) {
          const uint8_t g = greyRampValue(v, format.bits);
          colours_[v] = Rgb{g, g, g};
        } else if (v < format.palette.size()) {
          const RGBQuad& q = format.palette[v];
          colours_[v] = Rgb{q.red, q.green, q.blue};
        }
      }
    }
    if (format.bits > 8) {
      out_.layout = PixelLayout::Rgb;
    } else if (writer_.stores(PixelLayout::Indexed) && (format.bits < 8 || !grey)) {
      // Pixels keep their depth; the writer tells a grey ramp from a
      // palette.
      out_.layout = PixelLayout::Indexed;
      out_.indexBits = pngIndexBits(format.bits);
      out_.palette = colours_;
    } else if (grey && writer_.stores(PixelLayout::Grey)) {
      // No palette means the pixel values are greys.
      out_.layout = PixelLayout::Grey;
    } else {
      out_.layout = PixelLayout::Rgb;
    }
    words_.clear();
    spread_.clear();
    if (format.bits == 8) {
      for (const Rgb& c : colours_) {
        words_.push_back(uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16);
      }
    } else if (format.bits == 1 || format.bits == 2 || format.bits == 4) {
      const uint32_t perByte = 8 / format.bits;
      spread_.resize(size_t{256} * 3 * perByte);
      uint8_t* run = spread_.data();
      for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t i = 0; i < perByte; ++i, run += 3) {
          const uint8_t value[2] = {uint8_t(byte), 0};
          std::memcpy(run, &colours_[packedPixel(value, i, format.bits)], 3);
        }
      }
    }
    // A row far wider than a screen goes to a writer that takes pieces a
    // piece at a time, so that no buffer is as wide as the row.
    piece_ = writer_.takesPieces() && out_.layout != PixelLayout::Indexed
                 ? std::min(format.width, kRowPiecePixels)
                 : format.width;
    size_t bytes = out_.layout == PixelLayout::Rgb ? size_t{piece_} * 3 : piece_;
    buffer_.assign(bytes + 4, 0);
    out_.bilevel = format.bits == 1 && blackAndWhite(colours_);
    return writer_.begin(out_, error);
  }

  bool row(uint32_t, const uint8_t* row, std::string& error) override {
    if (piece_ < in_.width) {
      for (uint32_t x = 0; x < in_.width; x += piece_) {
        const uint32_t count = std::min(piece_, in_.width - x);
        convert(row, x, count);
        if (!writer_.writePiece(buffer_.data(), count, error)) return false;
      }
      return true;
    }
    if (out_.layout == PixelLayout::Indexed) {
      // Rows of 1, 2, 4 and 8 bits are packed as PNG packs them.
      if (out_.indexBits == in_.bits) return writer_.writeRow(row, error);
      std::memset(buffer_.data(), 0, buffer_.size());
      for (uint32_t x = 0; x < in_.width; ++x) {
        setPackedPixel(buffer_.data(), x, out_.indexBits, packedPixel(row, x, in_.bits));
      }
      return writer_.writeRow(buffer_.data(), error);
    }
    convert(row, 0, in_.width);
    return writer_.writeRow(buffer_.data(), error);
  }

  bool finish(std::string& error) override { return writer_.finish(error); }

 private:
  // Pixels first to first + count of a host row into buffer_, in the Rgb or
  // Grey layout; first is a multiple of 8, so packed pixels start on a byte.
  void convert(const uint8_t* row, uint32_t first, uint32_t count) {
    if (out_.layout == PixelLayout::Grey) {
      for (uint32_t x = 0; x < count; ++x) {
        const uint32_t at = first + x;
        buffer_[x] = colours_[in_.bits == 8 ? row[at] : packedPixel(row, at, in_.bits)].r;
      }
      return;
    }
    const uint8_t* from = row + uint64_t{first} * in_.bits / 8;
    if (in_.bits == 32) {
      bgrxToRgb(from, count, buffer_.data());
    } else if (in_.bits <= 8) {
      tabledRgb(from, count);
    } else {
      decodeRow(from, count, in_.bits, in_.palette, buffer_.data());
    }
  }

  void tabledRgb(const uint8_t* row, uint32_t width) {
    uint8_t* out = buffer_.data();
    const Rgb* colours = colours_.data();
    uint32_t x = 0;
    if (in_.bits == 8) {
      if constexpr (std::endian::native == std::endian::little) {
        // Four bytes stored, three kept: the next pixel overwrites the
        // fourth, and the buffer has room past the row's end.
        const uint32_t* words = words_.data();
        for (; x < width; ++x, out += 3) std::memcpy(out, &words[row[x]], 4);
      } else {
        for (; x < width; ++x, out += 3) std::memcpy(out, &colours[row[x]], 3);
      }
      return;
    }
    if (!spread_.empty()) {
      // Every byte of a row of 1, 2 or 4 bits spreads to a fixed run of
      // R, G, B bytes.
      const uint32_t perByte = 8 / in_.bits;
      const size_t run = size_t{3} * perByte;
      for (; x + perByte <= width; x += perByte, out += run) {
        std::memcpy(out, &spread_[row[x / perByte] * run], run);
      }
    }
    for (; x < width; ++x, out += 3) std::memcpy(out, &colours[packedPixel(row, x, in_.bits)], 3);
  }

  ImageWriter& writer_;
  LoadedFormat in_;
  ImageFormat out_;
  std::vector<Rgb> colours_;     // what each pixel value shows, for up to 8 bits
  std::vector<uint32_t> words_;  // the same as R | G << 8 | B << 16, for 8 bits
  std::vector<uint8_t> spread_;  // for 1, 2 and 4 bits: the R, G, B bytes of each byte
  std::vector<uint8_t> buffer_;
  uint32_t piece_ = 0;  // pixels converted and written at once
};

ConvertReport failed(const std::string& file, const std::string& message) {
  ConvertReport report;
  report.file = file;
  report.message = message;
  return report;
}

std::string saveNote(const SaveResult& saved, const ConvertOptions& options) {
  if (!saved.reduced) return "";
  std::string colours = saved.manyColours ? "more than 65536" : std::to_string(saved.colours);
  std::string why = options.xwdFormat == FORMAT_XWD10 && saved.depth > 8
                        ? " (version 6 holds at most 256 colours)"
                        : "";
  return "colours reduced from " + colours + " to " +
         std::to_string(1u << uint32_t(saved.targetDepth)) + " to fit " +
         std::to_string(saved.targetDepth) + (saved.targetDepth == 1 ? " bit" : " bits") + why;
}

std::string hexColour(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// What a reader gave up, in words.
std::string lossNote(const SourceLoss& loss, const ConvertOptions& options) {
  std::string note;
  if (loss.alphaFlattened) {
    const Rgb b = options.background;
    note = b == Rgb{255, 255, 255} ? "transparency laid over white (--background to choose)"
           : b == Rgb{0, 0, 0}     ? "transparency laid over black"
                                   : "transparency laid over " + hexColour(b);
  }
  if (loss.samplesReduced) {
    note += std::string(note.empty() ? "" : "; ") + "16-bit samples reduced to 8 bits";
  }
  return note;
}

void addNote(std::string& notes, const std::string& note) {
  if (note.empty()) return;
  notes += (notes.empty() ? "" : "; ") + note;
}

ConvertReport convert(const FilterModule& module, const std::string& input,
                      const std::string& output, FileKind outputKind,
                      const ConvertOptions& options) {
  const std::string inName = shownInputName(input);
  const std::string outName = output == "-" ? "standard output" : output;
  std::string error;
  InputFile in;
  if (!in.open(input, error)) return failed(inName, error);
  const std::string& path = in.path();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return failed(inName, "is a folder, not a file");
  // An input that cannot be opened is named before any output is made.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    return failed(inName, std::string("cannot open the file for reading: ") + std::strerror(errno));
  }
  std::fclose(probe);
  // What the file holds decides; its name only where its first bytes say
  // nothing (a damaged file is then read as what it was named for, whose
  // reader says what is wrong).
  FileKind inKind = sniffKind(path, error);
  if (inKind == FileKind::Unknown && error.empty()) inKind = kindFromName(input);
  if (inKind == FileKind::Unknown) {
    return failed(inName, error.empty() ? kNotAPicture : error);
  }
  FileKind outKind = outputKind != FileKind::Unknown ? outputKind : kindFromName(output);
  if (!writableKind(outKind)) {
    return failed(outName,
                  "cannot tell what to write from the name; use .xwd, .png, .pam, .ppm, "
                  ".pgm, .pbm or .pnm");
  }

  AtomicFile file;
  if (!(output == "-" ? file.createStandardOutput(error) : file.create(output, error))) {
    return failed(outName, error);
  }

  ReadOptions reading;
  reading.background = options.background;
  ConvertReport report;
  if (inKind == FileKind::Xwd && outKind != FileKind::Xwd) {
    std::FILE* stream = file.stream(error);
    if (stream == nullptr) return failed(outName, error);
    std::unique_ptr<ImageWriter> writer = makeImageWriter(outKind, stream);
    ImageSink sink(*writer);
    Outcome loaded = loadXwd(module, path, &sink, nullptr, options.progress);
    if (!loaded.ok()) {
      // A failure of the sink is one of writing the output.
      return failed(loaded.hostSide ? outName : inName, loaded.message);
    }
    addNote(report.note, writer->note());
  } else if (outKind == FileKind::Xwd) {
    SaveOptions save;
    save.format = options.xwdFormat;
    save.depth = options.depth;
    save.dither = options.dither;
    save.progress = options.progress;
    SaveResult saved;
    const std::string& target = file.tempPath();
    if (target.empty()) return failed(outName, file.error());
    std::unique_ptr<RowSource> source;
    if (inKind == FileKind::Xwd) {
      HostBitmap bitmap;
      Outcome loaded = loadXwd(module, path, nullptr, &bitmap, {});
      if (!loaded.ok()) return failed(inName, loaded.message);
      saved = saveXwdBitmap(module, target, bitmap, save);
    } else {
      source = openImageSource(inKind, path, reading, error);
      if (!source) return failed(inName, error);
      saved = saveXwd(module, target, *source, save);
    }
    if (!saved.ok()) {
      // Only a failing source is about the input; the filter's results
      // of a save are about the file it writes, or the scratch copy it
      // writes first.
      const std::string scratch = file.scratchFolder();
      if (!saved.hostSide && saved.result == ERROR_FILE_WRITE && !scratch.empty()) {
        return failed(outName, "the copy made first in the temporary folder " + scratch +
                                   " could not be written in full (is that folder full?)");
      }
      return failed(saved.hostSide ? inName : outName, saved.message);
    }
    if (source) addNote(report.note, lossNote(source->loss(), options));
    addNote(report.note, saveNote(saved, options));
  } else {
    std::unique_ptr<RowSource> source = openImageSource(inKind, path, reading, error);
    if (!source) return failed(inName, error);
    std::FILE* stream = file.stream(error);
    if (stream == nullptr) return failed(outName, error);
    std::unique_ptr<ImageWriter> writer = makeImageWriter(outKind, stream);
    ImageFormat format;
    format.width = source->width();
    format.height = source->height();
    // A grey file stays grey where the output chooses by the picture
    // (.pnm, PAM, PNG), as it does from XWD.
    const bool grey = source->declaredGrey() && writer->stores(PixelLayout::Grey);
    format.layout = grey ? PixelLayout::Grey : PixelLayout::Rgb;
    format.bilevel = grey && source->declaredBilevel();
    if (!writer->begin(format, error)) return failed(outName, error);
    std::vector<uint8_t> rgb(size_t{format.width} * 3);
    for (uint32_t y = 0; y < format.height; ++y) {
      if (!source->readRow(rgb.data(), error)) return failed(inName, error);
      if (grey) {
        for (uint32_t x = 0; x < format.width; ++x) rgb[x] = rgb[size_t{x} * 3];
      }
      if (!writer->writeRow(rgb.data(), error)) return failed(outName, error);
      if (options.progress) options.progress(y + 1, format.height);
    }
    if (!writer->finish(error)) return failed(outName, error);
    addNote(report.note, lossNote(source->loss(), options));
    addNote(report.note, writer->note());
  }
  if (!file.commit(error)) return failed(outName, error);
  report.ok = true;
  report.file = outName;
  return report;
}

}  // namespace

ConvertReport convertFile(const FilterModule& module, const std::string& input,
                          const std::string& output, FileKind outputKind,
                          const ConvertOptions& options) {
  try {
    return convert(module, input, output, outputKind, options);
  } catch (const std::bad_alloc&) {
    // What the input asked for; the unfinished output was removed on the
    // way out.
    return failed(shownInputName(input), "out of memory while converting the file");
  }
}

}  // namespace xwdhost
