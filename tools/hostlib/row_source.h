// SPDX-License-Identifier: MIT
// A picture that a save reads row by row, top row first, as 8-bit R, G, B.
// A save may read it twice (once to learn its colours, once to convert),
// so every source can start again from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/pixels.h"

namespace xwdhost {

// What a source gave up to hand out 8-bit RGB, complete once every row has
// been read.
struct SourceLoss {
  bool alphaFlattened = false;  // a pixel that was not opaque was laid over the background
  bool samplesReduced = false;  // samples of more than 8 bits were reduced to 8
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Fills width() * 3 bytes with the next row; false with a sentence in
  // error when the row cannot be had.
  virtual bool readRow(uint8_t* rgb, std::string& error) = 0;
  // Goes back to the top row.
  virtual bool rewind(std::string& error) = 0;
  // A source whose pixels are indices into at most 256 colours (a palette
  // or grey PNG of ours) gives those colours, else null; readIndices then
  // fills width() bytes with the next row's indices, in place of readRow.
  virtual const std::vector<Rgb>* indexedColours() const { return nullptr; }
  virtual bool readIndices(uint8_t* indices, std::string& error) {
    (void)indices;
    error = "this picture has no indices";
    return false;
  }
  virtual SourceLoss loss() const { return {}; }
  // What the file says its pixels are, known before a row is read: grey
  // (R = G = B in every row), and of grey only black and white. An output
  // of netpbm's choosing (.pnm) or a PAM keeps that.
  virtual bool declaredGrey() const { return false; }
  virtual bool declaredBilevel() const { return false; }
};

}  // namespace xwdhost
