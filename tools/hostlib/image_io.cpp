// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/hostlib/image_io_internal.h"

namespace xwdhost {

namespace {

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can give.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct KindName {
  FileKind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {FileKind::Xwd, "xwd"}, {FileKind::Png, "png"}, {FileKind::Pam, "pam"}, {FileKind::Ppm, "ppm"},
    {FileKind::Pgm, "pgm"}, {FileKind::Pbm, "pbm"}, {FileKind::Pnm, "pnm"},
};

}  // namespace

// Counts the bytes from offset to the end of a regular file: size 100 and offset 20 give 80, and
// an offset at or past the end gives 0 instead of wrapping. A negative offset, a pipe or a failed
// size query gives kUnsizedBytes, without the flag that marks the count as known.
Available availableAfter(const std::string& path, long offset) {
  std::error_code ec;
  if (offset < 0 || !std::filesystem::is_regular_file(path, ec)) return Available{kUnsizedBytes};
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Available{kUnsizedBytes};
  return Available{size > uintmax_t(offset) ? uint64_t(size - uintmax_t(offset)) : 0, true};
}

std::string Available::text() const {
  if (known) return std::to_string(bytes) + " bytes";
  return "at most " + std::to_string(bytes) + " bytes (its size cannot be told)";
}

FileKind kindFromWord(const std::string& word) {
  std::string w = lower(word);
  // Just one leading dot is dropped: ".PNG" becomes "png" and matches, while "..png" matches
  // nothing.
  if (!w.empty() && w[0] == '.') w.erase(0, 1);
  for (const KindName& k : kKinds) {
    if (w == k.name) return k.kind;
  }
  return FileKind::Unknown;
}

FileKind kindFromName(const std::string& path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a folder: in "v1.2/image" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return FileKind::Unknown;
  }
  return kindFromWord(path.substr(dot + 1));
}

const char* kindExtension(FileKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

bool writableKind(FileKind kind) { return kind != FileKind::Unknown; }

FileKind sniffKind(const std::string& path) {
  std::string ignored;
  return sniffKind(path, ignored);
}

FileKind sniffKind(const std::string& path, std::string& error) {
  error.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::string("cannot open the file for reading: ") + std::strerror(errno);
    return FileKind::Unknown;
  }
  unsigned char head[8] = {};
  size_t got = std::fread(head, 1, sizeof head, file);
  const int why = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = std::string("cannot read the file: ") + std::strerror(why);
    return FileKind::Unknown;
  }
  return kindOfHead(head, got);
}

FileKind kindOfHead(const unsigned char* head, size_t size) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(head, kPng, 8) == 0) return FileKind::Png;
  if (size >= 2 && head[0] == 'P') {
    switch (head[1]) {
      case '1':
      case '4':
        return FileKind::Pbm;
      case '2':
      case '5':
        return FileKind::Pgm;
      case '3':
      case '6':
        return FileKind::Ppm;
      case '7':
        return FileKind::Pam;
      default:
        break;
    }
  }
  if (size >= 8 && head[4] == 0 && head[5] == 0 && head[6] == 0 && (head[7] == 6 || head[7] == 7)) {
    return FileKind::Xwd;
  }
  return FileKind::Unknown;
}

void rowToRgb(const ImageFormat& format, const uint8_t* row, uint8_t* rgb) {
  for (uint32_t x = 0; x < format.width; ++x) {
    // Widened before multiplying: in 32 bits, x * 3 would wrap from x = 1431655766 on.
    uint8_t* out = rgb + size_t{x} * 3;
    switch (format.layout) {
      case PixelLayout::Grey:
        out[0] = out[1] = out[2] = row[x];
        break;
      case PixelLayout::Rgb:
        std::memcpy(out, row + size_t{x} * 3, 3);
        break;
      case PixelLayout::Indexed: {
        uint32_t i = packedPixel(row, x, format.indexBits);
        // An index past the palette takes Rgb{} instead of reading beyond the vector: with three
        // entries and 2-bit indices, index 3 does.
        Rgb c = i < format.palette.size() ? format.palette[i] : Rgb{};
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        break;
      }
    }
  }
}

void rowToGrey(const ImageFormat& format, const uint8_t* row, uint8_t* grey) {
  for (uint32_t x = 0; x < format.width; ++x) {
    switch (format.layout) {
      case PixelLayout::Grey:
        grey[x] = row[x];
        break;
      case PixelLayout::Rgb:
        grey[x] = luma(Rgb{row[3 * size_t{x}], row[3 * size_t{x} + 1], row[3 * size_t{x} + 2]});
        break;
      case PixelLayout::Indexed: {
        uint32_t i = packedPixel(row, x, format.indexBits);
        // The same bound as in rowToRgb; an index without a colour becomes 0.
        grey[x] = i < format.palette.size() ? luma(format.palette[i]) : 0;
        break;
      }
    }
  }
}

// One writer serves the whole netpbm family and is told which kind to produce. Xwd and Unknown
// give null with no message, so the caller has to test the result.
std::unique_ptr<ImageWriter> makeImageWriter(FileKind kind, std::FILE* file) {
  switch (kind) {
    case FileKind::Png:
      return makePngWriter(file);
    case FileKind::Pam:
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pnm:
      return makePnmWriter(kind, file);
    default:
      return nullptr;
  }
}

std::unique_ptr<RowSource> openImageSource(FileKind kind, const std::string& path,
                                           std::string& error) {
  return openImageSource(kind, path, ReadOptions{}, error);
}

std::unique_ptr<RowSource> openImageSource(FileKind kind, const std::string& path,
                                           const ReadOptions& options, std::string& error) {
  // The kind only chooses between the two readers. The netpbm reader is not told which member of
  // the family was asked for.
  switch (kind) {
    case FileKind::Png:
      return openPngSource(path, options, error);
    case FileKind::Pam:
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pnm:
      return openPnmSource(path, options, error);
    default:
      error = "not a PNG or netpbm file";
      return nullptr;
  }
}

}  // namespace xwdhost
