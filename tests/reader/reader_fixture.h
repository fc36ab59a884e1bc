// SPDX-License-Identifier: MIT
// Small XWD files and a recording RowCallback for the reader tests. The
// files come from the shared builders, written byte by byte independently
// of the module's own conversions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/xwd_format.h"
#include "reader/xwd_reader.h"
#include "tests/double/imgcore_double.h"
#include "tests/support/xwd_file_builder.h"

namespace readertest {

using xwdtest::Bytes;

using xwdtest::color10;
using xwdtest::color11;
using xwdtest::file10;
using xwdtest::file11;
using xwdtest::header10;
using xwdtest::header11;

// A bitmap row of bytesPerLine bytes (a whole number of units) with the
// set pixels of bits placed as X11 places them: pixel x in unit x / unit,
// at the bit of the unit's value that bitOrder names, in the stored byte
// that byteOrder names.
Bytes encodeBitmap(const std::vector<int>& bits, uint32_t bytesPerLine, uint32_t unit,
                   uint32_t byteOrder, uint32_t bitOrder);

// The host's row length for width pixels at bits each.
inline uint32_t hostRow(uint32_t width, uint32_t bits) {
  return static_cast<uint32_t>(xwdtest::paddedRowBytes(width, bits));
}

struct Delivered {
  uint32_t index;
  uint32_t flags;
  uint32_t count;
  Bytes bytes;        // the host's row length of the row handed over
  size_t callsSoFar;  // service calls recorded when the row arrived
};

struct Outcome {
  int32_t result = 0;
  std::vector<Delivered> rows;
  CorePalette palette = CORE_PALETTE_NONE;  // as attached to the bitmap
  int32_t paletteCount = -12345;
  int attachCalls = 0;
  size_t leftBlocks = 0;  // blocks not freed by the reader
};

struct Stop {
  int atRow = -1;  // the row whose callback returns value
  int32_t value = 0;
};

// Runs xwdLoad11 / xwdLoad10 on the bytes served as an in-memory file. The
// callback copies rowLength bytes of every row it gets, so a row buffer
// shorter than the host's row shows under AddressSanitizer. Does not reset
// the double: faults set before the call apply.
Outcome load11(const XWDFileHeader& header, const Bytes& file, uint32_t rowLength, Stop stop = {});
Outcome load10(const X10Header& header, const Bytes& file, uint32_t rowLength, Stop stop = {});

// Expected flags of row j of h.
uint32_t flagsOf(uint32_t j, uint32_t h);

// Every test starts from a clean double.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { coredouble::reset(); }
};

}  // namespace readertest
