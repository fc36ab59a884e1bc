// SPDX-License-Identifier: MIT
// The picture files the host reads and writes besides XWD: PNG (through
// libpng, or on Windows the system's Imaging Component), and the netpbm
// family (PBM, PGM, PPM, PAM). Readers hand out rows of 8-bit RGB, alpha
// laid over a background (white unless asked otherwise); writers take rows
// one at a time, so a conversion never holds more than a row.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/pixels.h"
#include "tools/hostlib/row_source.h"

namespace xwdhost {

enum class FileKind { Unknown, Xwd, Png, Pam, Ppm, Pgm, Pbm, Pnm };

// By the name's extension, case ignored: .xwd, .png, .pam, .ppm, .pgm,
// .pbm, .pnm. On Windows a backslash also ends a folder's name.
FileKind kindFromName(const std::string& path);
// By the first bytes of the file: PNG signature, netpbm magic, else XWD
// when the second big-endian word is 6 or 7. Unknown when it cannot be read.
FileKind sniffKind(const std::string& path);
// The same, with why it could not be read in error (left empty when the
// bytes were read but are of no kind known here).
FileKind sniffKind(const std::string& path, std::string& error);
// What a file of no kind these tools read is called.
inline constexpr const char* kNotAPicture = "neither an XWD, PNG nor netpbm file";
// The kind the first size bytes of a file show (8 tell every kind).
FileKind kindOfHead(const unsigned char* head, size_t size);
// Whether kind can be written: every kind but Unknown.
bool writableKind(FileKind kind);
// "png", "xwd", ... for a kind; "" for Unknown.
const char* kindExtension(FileKind kind);
// Parses a --to value ("png", "PNG", ".png").
FileKind kindFromWord(const std::string& word);

enum class PixelLayout { Grey, Rgb, Indexed };

struct ImageFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  // Indexed only: bits per index (1, 2, 4 or 8), packed from the most
  // significant bit, and a palette covering every index in the rows.
  uint32_t indexBits = 8;
  std::vector<Rgb> palette;
  // Every pixel is black or white, as in a 1-bit picture of those two:
  // what a .pnm output writes as PBM.
  bool bilevel = false;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // Whether rows of this layout are stored as they are; any layout may be
  // given, and a writer that cannot store it converts each row.
  virtual bool stores(PixelLayout layout) const = 0;
  virtual bool begin(const ImageFormat& format, std::string& error) = 0;
  // Grey: width bytes; Rgb: width x 3 bytes; Indexed: packed indices.
  virtual bool writeRow(const uint8_t* row, std::string& error) = 0;
  // Whether a row may come in pieces, through writePiece: the next count
  // pixels of the row in the Grey or Rgb layout given to begin, count a
  // multiple of 8 but for a row's last piece. A very wide row then needs no
  // buffer of its whole width.
  virtual bool takesPieces() const { return false; }
  virtual bool writePiece(const uint8_t* pixels, uint32_t count, std::string& error) {
    (void)pixels;
    (void)count;
    error = "this writer takes whole rows";
    return false;
  }
  virtual bool finish(std::string& error) = 0;
  // What the file could not keep, once finished ("" when nothing).
  virtual std::string note() const { return ""; }
};

// A writer of kind (Png, Pam, Ppm, Pgm, Pbm, Pnm) onto file, which stays
// the caller's to close. Pnm writes as netpbm's tools do: PBM for a
// bilevel picture, PGM for grey rows and PPM otherwise. Pbm makes every
// pixel black or white by its brightness, with a note when that loses any.
std::unique_ptr<ImageWriter> makeImageWriter(FileKind kind, std::FILE* file);

// The deflate level of every PNG written after the call, from 0 (fastest,
// largest) to kPngLevelMax (slowest, smallest); -1 gives back the default
// of each picture type. False, and nothing changed, where the system's
// codec writes PNG and takes no level (Windows).
constexpr int kPngLevelMax = 12;
bool setPngCompressionLevel(int level);

// How readers make 8-bit RGB of what they read.
struct ReadOptions {
  Rgb background{255, 255, 255};  // laid under what is not opaque
};

// Opens a PNG or netpbm file (kind Png, Pam, Ppm, Pgm, Pbm or Pnm) as a
// row source; null with a sentence in error when it cannot be read. What a
// header asks for must fit the file before anything is sized from it: a
// netpbm file must hold its first row; a PNG one row (an interlaced one,
// held whole up to 4 GiB, all of it) at deflate's best of 1032 to 1. PNG
// sides are at most 1000000 pixels, and only the chunks a picture needs
// are read. Input whose size cannot be told (a pipe) counts as 16 MiB.
std::unique_ptr<RowSource> openImageSource(FileKind kind, const std::string& path,
                                           std::string& error);
std::unique_ptr<RowSource> openImageSource(FileKind kind, const std::string& path,
                                           const ReadOptions& options, std::string& error);

// Row helpers for writers that store another layout than they are given.
void rowToRgb(const ImageFormat& format, const uint8_t* row, uint8_t* rgb);
void rowToGrey(const ImageFormat& format, const uint8_t* row, uint8_t* grey);

}  // namespace xwdhost
