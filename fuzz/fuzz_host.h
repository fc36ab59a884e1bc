// SPDX-License-Identifier: MIT
// A strict host for the fuzz targets: files in memory behind a path the
// real imgcore can open, and a load that checks every row the module
// delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/xwdhost.h"
#include "tests/support/xwd_file_builder.h"

namespace xwdfuzz {

// Stops the run with a message: the module broke a rule.
[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0);

// A file held in memory (memfd) and reachable by name through
// /proc/self/fd, so coreOpenFile reaches it the way it reaches any file.
class MemoryFile {
 public:
  explicit MemoryFile(const char* label);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const char* path() const { return path_.c_str(); }
  void replace(const uint8_t* data, size_t size);
  std::vector<uint8_t> contents() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// The longest row a host bitmap record can describe.
constexpr uint64_t HOST_ROW_MAX = 0xFFFFFFFFu;

struct LoadCheck {
  int32_t result = 0;
  uint32_t rowsDelivered = 0;
  std::vector<std::vector<uint8_t>> rows;  // kept only when asked
  std::vector<RGBQuad> palette;            // colours of the attached palette
  bool paletteAttached = false;
  int32_t paletteCount = 0;
};

// fltLoad of path into a bitmap of width x height at bits, with a
// RowCallback that checks each row's index, flags and count, that the file
// is large enough to have held the rows so far (a pixel takes a bit at
// least, so a file of N bytes backs no more than 8N pixels), reads exactly
// the host's row length of it (an overread shows under AddressSanitizer)
// and returns stopValue for row stopRow. The host holds one row at a time,
// so what the load costs it is bounded by the file.
LoadCheck checkedLoad(const char* path, uint32_t width, uint32_t height, uint32_t bits,
                      bool keepRows, int64_t stopRow = -1, int32_t stopValue = 1);

// What lastResult() reports.
void setLastResult(int32_t result);

// Fails when a handle that imgcore opened on a memory file outlived the
// call: every descriptor open on one is a MemoryFile's own.
void expectNoOpenHandles();

}  // namespace xwdfuzz
