// SPDX-License-Identifier: MIT
#include "tests/kernel/probe_host.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "format/xwd_size.h"
#include "host/xwdfilter.h"

namespace probehost {
namespace {

struct SaveHost {
  BitmapRecord source{};
  BitmapRecord converted{};
  PaletteRecord palette{};
  std::vector<uint8_t> row;
};

int32_t XWD_CALL onConvert(BitmapRecord* bitmap, BitmapRecord** converted, int32_t depth, uint32_t*,
                           uint8_t** rowBuffer, int32_t, void* hostArgA, void*,
                           PaletteRecord** palette) {
  auto* host = static_cast<SaveHost*>(hostArgA);
  host->converted = *bitmap;
  host->converted.bitsPerPixel = static_cast<uint32_t>(depth);
  host->converted.bytesPerLine =
      static_cast<uint32_t>(xwdPaddedRow(bitmap->width, static_cast<uint64_t>(depth)));
  host->row.assign(host->converted.bytesPerLine, 0);
  host->palette.count = depth <= 8 ? 1u << depth : 0;
  for (uint32_t i = 0; i < 256; ++i) {
    host->palette.entries[i] = RGBQuad{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5), 0};
  }
  *converted = &host->converted;
  *rowBuffer = host->row.data();
  *palette = &host->palette;
  return SUCCESS;
}

int32_t XWD_CALL onRelease(BitmapRecord*, BitmapRecord** converted, uint32_t*, uint8_t** rowBuffer,
                           PaletteRecord** palette) {
  *converted = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  return SUCCESS;
}

int32_t XWD_CALL onGetRow(BitmapRecord*, BitmapRecord* converted, uint8_t* rowBuffer,
                          uint32_t index, int32_t, uint32_t, void*, void*, PaletteRecord*) {
  for (uint32_t k = 0; k < converted->bytesPerLine; ++k) {
    rowBuffer[k] = static_cast<uint8_t>(index * 29 + k * 11 + 1);
  }
  return SUCCESS;
}

}  // namespace

int32_t saveSample(const std::string& path, uint32_t format, int32_t depth) {
  std::remove(path.c_str());
  SaveHost host;
  host.source.width = 13;
  host.source.height = 5;
  host.source.bitsPerPixel = 32;
  host.source.bytesPerLine = 13 * 4;
  SaveRequest request{};
  request.fileName = path.c_str();
  request.bitmap = &host.source;
  request.bitsPerPixel = depth;
  request.format = format;
  request.hostArgA = &host;
  request.convertCallback = onConvert;
  request.releaseCallback = onRelease;
  request.getRowCallback = onGetRow;
  return fltSave(&request);
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace probehost
