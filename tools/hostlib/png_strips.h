// SPDX-License-Identifier: MIT
// The reader of the PNG files the strip encoder writes (png_deflate.h):
// their strips are inflated (libdeflate) and unfiltered apart on the
// encoder's pool of threads and handed out in order, so that reading one
// takes a fraction of libpng's serial inflate. Any other PNG is left to
// libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/hostlib/png_deflate.h"

namespace xwdhost::png {

struct StripLayout {
  Header header;  // the palette is the PLTE chunk's, of 1 to 256 entries
  uint32_t rowsPerStrip = 0;
};

// Reads the chunks after the signature up to the first IDAT. True, with
// the file at that IDAT's start, when they say the strip reader can read
// the picture: one that the strip encoder writes (a type and depth of
// Header, not interlaced, no transparency), sides at most sideMax, and
// the strip chunk. False otherwise, the file then anywhere: libpng reads
// it, and reports what is wrong with it.
bool readStripLayout(std::FILE* file, uint32_t sideMax, StripLayout& layout);

class StripReader {
 public:
  // Reads the IDAT chunks from where readStripLayout left file.
  StripReader(std::FILE* file, const StripLayout& layout);
  ~StripReader();  // waits for the strips still being decoded
  StripReader(const StripReader&) = delete;
  StripReader& operator=(const StripReader&) = delete;

  // The next row, unfiltered (rowBytes(header) bytes, valid until the
  // next call), or null with a sentence in error.
  const uint8_t* nextRow(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xwdhost::png
