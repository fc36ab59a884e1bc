// SPDX-License-Identifier: MIT
// The PNG encoder behind the PNG writer: rows are filtered and compressed
// in strips of about 512 KiB on a pool of threads shared by every writer
// (and strip reader, png_strips.h) of the process, and written in order as
// one zlib stream. Each strip is a
// deflate stream of its own (libdeflate) whose last block is made
// non-final and ended on a byte by an empty stored block; the Adler-32
// values of the strips are joined (zlib's adler32_combine). Only a few
// strips are in flight at a time, whatever the size of the picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/pixels.h"

namespace xwdhost::png {

enum class ColourType : uint8_t { Grey = 0, Rgb = 2, Palette = 3 };

// A private chunk, before the first IDAT, that tells our reader how the
// IDAT data was made, so that it can inflate the strips apart: every IDAT
// chunk holds one strip of rowsPerStrip rows (the last may have fewer), a
// deflate stream that refers to no earlier strip and ends on a byte. Its
// data: a version byte (kStripVersion), then rowsPerStrip, most
// significant byte first. Unsafe to copy: a program that writes other IDAT
// data drops it.
constexpr char kStripChunk[5] = "stRP";
constexpr uint8_t kStripVersion = 1;
constexpr uint32_t kStripChunkBytes = 5;

// libdeflate's levels: 0 stores, 1 is fastest, 12 smallest.
constexpr int kLevelMin = 0;
constexpr int kLevelMax = 12;
// The default: kRgbLevel for RGB and 8-bit grey, kIndexLevel for palettes
// and greys under 8 bits, whose rows are a third of the bytes or less and
// compress faster at any level.
constexpr int kAutomatic = -1;
constexpr int kRgbLevel = 2;
constexpr int kIndexLevel = 6;

// For every PNG written after the call: kAutomatic, or a level (clamped to
// kLevelMin to kLevelMax) for every type.
void setCompressionLevel(int level);
int compressionLevel();
// The level a picture of this type is written at.
int levelFor(ColourType type, uint8_t bitDepth);
// Threads of the shared pool; 0 (the default) takes the processors this
// process may run on, up to 16. Takes effect before the pool's first use.
void setThreads(unsigned threads);
unsigned threads();  // what the pool has or will have

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  ColourType type = ColourType::Rgb;
  uint8_t bitDepth = 8;      // 1, 2, 4 or 8
  std::vector<Rgb> palette;  // Palette only: 1 to 2^bitDepth entries
};

// Bytes in one PNG row of header's pictures, without the filter byte.
uint64_t rowBytes(const Header& header);

// Which filter each row gets.
enum class FilterChoice {
  None,      // every row unfiltered (palettes, depths under 8)
  Adaptive,  // per row, the one of the five whose bytes sum smallest as signed values;
             // for a row given none above, the smaller of None and Sub
};

// The pool of threads the encoder compresses on, shared with the strip
// reader. poolWorkers() is 0 when callers do their work themselves. A job
// is run only in a place that poolReserve() gave, which its caller gives
// back with poolUnreserve() once it has taken the job's result.
unsigned poolWorkers();
bool poolReserve();
void poolUnreserve();
void poolRun(std::function<void()> job);  // may throw std::bad_alloc

class StripEncoder {
 public:
  StripEncoder(std::FILE* file, int level);
  ~StripEncoder();  // waits for the strips still in flight
  StripEncoder(const StripEncoder&) = delete;
  StripEncoder& operator=(const StripEncoder&) = delete;

  // Writes the signature, IHDR and PLTE.
  bool begin(const Header& header, FilterChoice filter, std::string& error);
  // Where the next row goes: rowBytes(header) bytes to fill, then commit.
  uint8_t* row();
  bool commitRow(std::string& error);
  // The last IDAT and IEND; every row must have been committed.
  bool finish(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bits of a stream of deflate blocks: where the final block's header
// starts and where the stream ends, or false when data is not one whole
// stream that ends within size bytes. data must be readable kWalkSlack
// bytes past size.
constexpr size_t kWalkSlack = 16;
bool findFinalBlock(const uint8_t* data, size_t size, uint64_t& finalHeaderBit, uint64_t& endBit);

// Filters one row into out (the filter byte, then the filtered bytes):
// cur and prev (null for none above: the top row, or a strip's first) are
// rowBytes long, bpp is the bytes
// per pixel rounded up to 1. Returns the filter type chosen.
uint8_t filterRow(FilterChoice choice, const uint8_t* cur, const uint8_t* prev, size_t rowBytes,
                  uint32_t bpp, uint8_t* out);
// A strip's first row: None or Sub, which read nothing above, so that a
// reader can unfilter the strip while others are unfiltered; one of the
// other three only where its bytes sum to less than half of theirs (a
// smooth picture, whose strips are then unfiltered in turn).
uint8_t filterStripStart(FilterChoice choice, const uint8_t* cur, const uint8_t* prev,
                         size_t rowBytes, uint32_t bpp, uint8_t* out);
// One of the five filters, for tests: type 0 to 4.
void applyFilter(uint8_t type, const uint8_t* cur, const uint8_t* prev, size_t rowBytes,
                 uint32_t bpp, uint8_t* out);

}  // namespace xwdhost::png
