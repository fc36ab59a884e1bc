// SPDX-License-Identifier: MIT
// Describes, loads and saves through whichever kernel it is linked with and
// prints a line for each: results, sizes and hashes of the rows, the
// palette and the saved bytes. Two kernels' outputs are compared line by
// line (compare_probes.cmake); a palette the kernel made for a depth is
// printed as "kernel", since its colours are that kernel's own.
// Usage: kernel_probe OUTDIR FILE_OR_DIR...
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/xwd_size.h"
#include "host/imgcore_host.h"
#include "host/xwdfilter.h"
#include "tests/kernel/probe_host.h"
#ifdef KERNEL_PROBE_FOREIGN
#include "tests/kernel/foreign_kernel.h"
#endif

namespace {

uint64_t fnv(uint64_t hash, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}
constexpr uint64_t FNV_START = 0xCBF29CE484222325ull;

struct Rows {
  uint64_t hash = FNV_START;
  uint32_t count = 0;
  size_t length = 0;
};

int32_t XWD_CALL onRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t, uint32_t,
                       uint32_t, void*) {
  auto* rows = static_cast<Rows*>(userData);
  rows->hash = fnv(rows->hash, row, rows->length);
  ++rows->count;
  return SUCCESS;
}

std::string paletteText(CorePalette palette) {
  if (palette == CORE_PALETTE_NONE) return "none";
#ifdef KERNEL_PROBE_FOREIGN
  foreignkernel::PaletteKind kind = foreignkernel::kindOf(palette);
  if (kind == foreignkernel::PaletteKind::Gray || kind == foreignkernel::PaletteKind::Fixed) {
    coreReleasePalette(palette);
    return "kernel";
  }
#endif
  const int32_t n = coreGetPaletteColors(palette, nullptr, 0);
  std::vector<RGBQuad> colours(static_cast<size_t>(std::max(n, 0)));
  if (n > 0) coreGetPaletteColors(palette, colours.data(), n);
  coreReleasePalette(palette);
  char text[48];
  std::snprintf(
      text, sizeof text, "%d:%016llx", n,
      static_cast<unsigned long long>(fnv(FNV_START, colours.data(), colours.size() * 4)));
  return text;
}

void probeFile(const std::filesystem::path& path) {
  CoreFile handle = coreOpenFile(path.string().c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (handle == CORE_FILE_INVALID) {
    std::printf("%s open failed\n", path.filename().string().c_str());
    return;
  }
  FileInfo info{};
  InfoRequest describe{};
  describe.fileHandle = handle;
  describe.info = &info;
  const int32_t described = fltInfo(&describe);
  coreCloseFile(handle);
  std::printf("%s info=%d", path.filename().string().c_str(), described);
  const uint64_t rowLength = xwdPaddedRow(info.width, info.bitsPerPixel);
  // The largest pictures of the corpus are left to the fuzz replay.
  if (described != SUCCESS || rowLength == 0 || rowLength * info.height > (uint64_t{64} << 20)) {
    std::printf("\n");
    return;
  }
  BitmapRecord bitmap{};
  bitmap.width = info.width;
  bitmap.height = info.height;
  bitmap.bitsPerPixel = info.bitsPerPixel;
  bitmap.bytesPerLine = static_cast<uint32_t>(rowLength);
  Rows rows;
  rows.length = static_cast<size_t>(rowLength);
  LoadRequest request{};
  const std::string name = path.string();
  request.fileName = name.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.userData = &rows;
  const int32_t loaded = fltLoad(&request);
  std::printf(" %ux%ux%u load=%d rows=%u:%016llx count=%d palette=%s\n", info.width, info.height,
              info.bitsPerPixel, loaded, rows.count, static_cast<unsigned long long>(rows.hash),
              bitmap.paletteCount, paletteText(bitmap.palette).c_str());
}

void probeSave(const std::filesystem::path& outDir, uint32_t format, int32_t depth) {
  const std::filesystem::path path =
      outDir / ("save-v" + std::to_string(format == FORMAT_XWD11 ? 7 : 6) + "-" +
                std::to_string(depth) + ".xwd");
  const int32_t saved = probehost::saveSample(path.string(), format, depth);
  const std::vector<uint8_t> bytes = probehost::fileBytes(path.string());
  std::printf("%s save=%d bytes=%zu:%016llx\n", path.filename().string().c_str(), saved,
              bytes.size(),
              static_cast<unsigned long long>(fnv(FNV_START, bytes.data(), bytes.size())));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kernel_probe OUTDIR FILE_OR_DIR...\n");
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  std::filesystem::create_directories(outDir);
  size_t probed = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.emplace_back(argv[i]);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) probeFile(file);
    probed += files.size();
  }
  for (uint32_t format : {FORMAT_XWD11, FORMAT_XWD10}) {
    for (int32_t depth : {1, 4, 8, 24}) probeSave(outDir, format, depth);
  }
  // No input is no comparison: an empty run must not pass.
  return probed > 0 ? 0 : 1;
}
