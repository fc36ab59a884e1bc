// SPDX-License-Identifier: MIT
// The writers and readers behind image_io.h, one source file per family.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/image_io.h"

namespace xwdhost {

// What a reader may take the file at path to hold past offset before it
// sizes anything from a header: its size, or for input whose size cannot
// be told (a pipe, a device) kUnsizedBytes.
struct Available {
  uint64_t bytes = 0;
  bool known = false;
  // "N bytes", or what is taken for input of unknown size.
  std::string text() const;
};
constexpr uint64_t kUnsizedBytes = uint64_t{16} << 20;
Available availableAfter(const std::string& path, long offset);

std::unique_ptr<ImageWriter> makePngWriter(std::FILE* file);
std::unique_ptr<ImageWriter> makePnmWriter(FileKind kind, std::FILE* file);
std::unique_ptr<RowSource> openPngSource(const std::string& path, const ReadOptions& options,
                                         std::string& error);
std::unique_ptr<RowSource> openPnmSource(const std::string& path, const ReadOptions& options,
                                         std::string& error);

// One channel of colour at alpha laid over the same channel of background.
inline uint8_t overBackground(uint32_t colour, uint32_t alpha, uint32_t background) {
  return uint8_t((colour * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace xwdhost
