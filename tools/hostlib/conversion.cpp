#include "tools/hostlib/conversion.h"

#include <cstring>
#include <filesystem>

#include "tools/hostlib/atomic_file.h"
#include "tools/hostlib/result_text.h"

namespace xwdhost {

namespace {

bool allGrey(const std::vector<RGBQuad>& palette) {
  for (const RGBQuad& q : palette) {
    if (q.red != q.green || q.green != q.blue) return false;
  }
  return true;
}

uint32_t pngIndexBits(uint32_t bits) { return bits <= 1 ? 1 : bits <= 2 ? 2 : bits <= 4 ? 4 : 8; }

// Rows as the filter delivers them, turned into the output's layout and
// written at once.
class ImageSink : public LoadSink {
 public:
  explicit ImageSink(ImageWriter& writer) : writer_(writer) {}

  bool begin(const LoadedFormat& format, std::string& error) override {
    in_ = format;
    out_.width = format.width;
    out_.height = format.height;
    if (format.bits > 8) {
      out_.layout = PixelLayout::Rgb;
    } else if (format.palette.empty() || allGrey(format.palette)) {
      // No palette means the pixel values are greys.
      out_.layout = PixelLayout::Grey;
    } else if (writer_.stores(PixelLayout::Indexed)) {
      out_.layout = PixelLayout::Indexed;
      out_.indexBits = pngIndexBits(format.bits);
      for (const RGBQuad& q : format.palette) out_.palette.push_back(Rgb{q.red, q.green, q.blue});
      if (out_.palette.size() > (size_t{1} << out_.indexBits)) {
        out_.palette.resize(size_t{1} << out_.indexBits);
      }
    } else {
      out_.layout = PixelLayout::Rgb;
    }
    size_t bytes = out_.layout == PixelLayout::Rgb ? size_t{format.width} * 3 : format.width;
    buffer_.assign(bytes + 4, 0);
    return writer_.begin(out_, error);
  }

  bool row(uint32_t, const uint8_t* row, std::string& error) override {
    const uint8_t* line = buffer_.data();
    switch (out_.layout) {
      case PixelLayout::Rgb:
        decodeRow(row, in_.width, in_.bits, in_.palette, buffer_.data());
        break;
      case PixelLayout::Grey:
        for (uint32_t x = 0; x < in_.width; ++x) {
          uint32_t v = packedPixel(row, x, in_.bits);
          if (in_.palette.empty()) {
            buffer_[x] = greyRampValue(v, in_.bits);
          } else {
            buffer_[x] = v < in_.palette.size() ? in_.palette[v].red : 0;
          }
        }
        break;
      case PixelLayout::Indexed:
        // Rows of 1, 2, 4 and 8 bits are packed as PNG packs them.
        if (out_.indexBits == in_.bits) {
          line = row;
        } else {
          std::memset(buffer_.data(), 0, buffer_.size());
          for (uint32_t x = 0; x < in_.width; ++x) {
            setPackedPixel(buffer_.data(), x, out_.indexBits, packedPixel(row, x, in_.bits));
          }
        }
        break;
    }
    return writer_.writeRow(line, error);
  }

  bool finish(std::string& error) override { return writer_.finish(error); }

 private:
  ImageWriter& writer_;
  LoadedFormat in_;
  ImageFormat out_;
  std::vector<uint8_t> buffer_;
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

}  // namespace

ConvertReport convertFile(const FilterModule& module, const std::string& input,
                          const std::string& output, FileKind outputKind,
                          const ConvertOptions& options) {
  std::error_code ec;
  if (std::filesystem::is_directory(input, ec)) return failed(input, "is a folder, not a file");
  FileKind inKind = kindFromName(input);
  if (inKind == FileKind::Unknown) inKind = sniffKind(input);
  if (inKind == FileKind::Unknown) {
    FILE* probe = std::fopen(input.c_str(), "rb");
    if (probe == nullptr)
      return failed(input,
                    std::string("cannot open the file for reading: ") + std::strerror(errno));
    std::fclose(probe);
    return failed(input, "neither an XWD, PNG nor netpbm file");
  }
  FileKind outKind = outputKind != FileKind::Unknown ? outputKind : kindFromName(output);
  if (outKind == FileKind::Unknown || outKind == FileKind::Pbm) {
    return failed(output,
                  "cannot tell what to write from the name; use .xwd, .png, .pam, .ppm, "
                  ".pgm or .pnm");
  }

  AtomicFile file;
  std::string error;
  if (!file.create(output, error)) return failed(output, error);

  ConvertReport report;
  if (inKind == FileKind::Xwd && outKind != FileKind::Xwd) {
    std::FILE* stream = file.stream(error);
    if (stream == nullptr) return failed(output, error);
    std::unique_ptr<ImageWriter> writer = makeImageWriter(outKind, stream);
    ImageSink sink(*writer);
    Outcome loaded = loadXwd(module, input, &sink, nullptr, options.progress);
    if (!loaded.ok()) {
      // A failure of the sink is one of writing the output.
      return failed(loaded.hostSide ? output : input, loaded.message);
    }
  } else if (outKind == FileKind::Xwd) {
    SaveOptions save;
    save.format = options.xwdFormat;
    save.depth = options.depth;
    save.dither = options.dither;
    save.progress = options.progress;
    SaveResult saved;
    if (inKind == FileKind::Xwd) {
      HostBitmap bitmap;
      Outcome loaded = loadXwd(module, input, nullptr, &bitmap, {});
      if (!loaded.ok()) return failed(input, loaded.message);
      saved = saveXwdBitmap(module, file.tempPath(), bitmap, save);
    } else {
      std::unique_ptr<RowSource> source = openImageSource(inKind, input, error);
      if (!source) return failed(input, error);
      saved = saveXwd(module, file.tempPath(), *source, save);
    }
    if (!saved.ok()) {
      // Only a failing source is about the input; the filter's results
      // of a save are about the file it writes.
      return failed(saved.hostSide ? input : output, saved.message);
    }
    report.note = saveNote(saved, options);
  } else {
    std::unique_ptr<RowSource> source = openImageSource(inKind, input, error);
    if (!source) return failed(input, error);
    std::FILE* stream = file.stream(error);
    if (stream == nullptr) return failed(output, error);
    std::unique_ptr<ImageWriter> writer = makeImageWriter(outKind, stream);
    ImageFormat format;
    format.width = source->width();
    format.height = source->height();
    format.layout = PixelLayout::Rgb;
    if (!writer->begin(format, error)) return failed(output, error);
    std::vector<uint8_t> rgb(size_t{format.width} * 3);
    for (uint32_t y = 0; y < format.height; ++y) {
      if (!source->readRow(rgb.data(), error)) return failed(input, error);
      if (!writer->writeRow(rgb.data(), error)) return failed(output, error);
      if (options.progress) options.progress(y + 1, format.height);
    }
    if (!writer->finish(error)) return failed(output, error);
  }
  if (!file.commit(error)) return failed(output, error);
  report.ok = true;
  report.file = output;
  return report;
}

}  // namespace xwdhost
