// A picture that a save reads row by row, top row first, as 8-bit R, G, B.
// A save reads it twice (once to learn its colours, once to convert), so
// every source can start again from the top.
#pragma once

#include <cstdint>
#include <string>

namespace xwdhost {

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
};

}  // namespace xwdhost
