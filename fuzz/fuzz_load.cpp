// SPDX-License-Identifier: MIT
// Describe and load of arbitrary bytes through the real imgcore, as a
// strict host would run them: describe the file through a handle of its
// own, make the bitmap record the answer calls for and load into it,
// checking every row.
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_host.h"
#include "host/imgcore.h"
#include "host/xwdfilter.h"

namespace xwdfuzz {

namespace {

bool knownLoadResult(int32_t result) {
  return result == SUCCESS || result == ERROR_FILE_READ || result == ERROR_FILE_FORMAT;
}

}  // namespace

int fuzzLoad(const uint8_t* data, size_t size) {
  static MemoryFile file("xwdfuzz-load");
  file.replace(data, size);
  setLastResult(NOT_RUN);

  // Describe through a handle the host opened and closes.
  FileInfo info;
  std::memset(&info, 0x5C, sizeof info);
  FileInfo untouched = info;
  CoreFile handle = coreOpenFile(file.path(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (handle == CORE_FILE_INVALID) fail("the host cannot open its own file");
  InfoRequest describe{};
  describe.fileHandle = handle;
  describe.info = &info;
  const int32_t described = fltInfo(&describe);
  coreCloseFile(handle);
  if (described != SUCCESS && described != ERROR_FILE_READ && described != ERROR_FILE_FORMAT) {
    fail("fltInfo gave an undocumented result", described);
  }
  if (described != SUCCESS && std::memcmp(&info, &untouched, sizeof info) != 0) {
    fail("fltInfo failed and still wrote FileInfo", described);
  }

  // A stop asked of the RowCallback, chosen by the last bytes so that the
  // fuzzer can reach it.
  int64_t stopRow = -1;
  int32_t stopValue = 1;
  if (size >= 3 && data[size - 1] == 0xA7) {
    stopRow = data[size - 2] % 4;
    stopValue = data[size - 3] % 2 == 0 ? 0 : -42;
  }

  if (described != SUCCESS) {
    // Nothing describable loads: the load fails the same early way, with
    // no row (a bitmap of one pixel stands in; it must not be touched).
    LoadCheck load = checkedLoad(file.path(), 1, 1, 8, false);
    if (load.result == SUCCESS || load.rowsDelivered != 0) {
      fail("a file that cannot be described loaded", load.result, load.rowsDelivered);
    }
    if (!knownLoadResult(load.result)) fail("fltLoad gave an undocumented result", load.result);
    expectNoOpenHandles();
    return 0;
  }

  if (info.format != FORMAT_XWD10 && info.format != FORMAT_XWD11) {
    fail("fltInfo answered another format", info.format);
  }
  const uint64_t rowLength = xwdtest::paddedRowBytes(info.width, info.bitsPerPixel);
  // Only a row no bitmap record can describe is refused: any other load is
  // tried, and must fail within what the file's size accounts for (the
  // fuzzer's memory limits catch one that does not).
  if (info.width == 0 || info.height == 0 || rowLength == 0 || rowLength > HOST_ROW_MAX) {
    expectNoOpenHandles();
    return 0;
  }
  LoadCheck load = checkedLoad(file.path(), info.width, info.height, info.bitsPerPixel, false,
                               stopRow, stopValue);
  setLastResult(load.result);
  const bool stopped = stopRow >= 0 && load.rowsDelivered == stopRow + 1;
  if (!(stopped && load.result == stopValue) && !knownLoadResult(load.result)) {
    fail("fltLoad gave an undocumented result", load.result);
  }
  if (load.result == SUCCESS || load.rowsDelivered > 0) {
    // A loaded file was a version-7 or version-6 file of the depth that
    // the description gave; palettes come only for 8 bits or less.
    if (info.bitsPerPixel > 8 && load.paletteAttached && !load.palette.empty()) {
      fail("a palette for a deep image", info.bitsPerPixel,
           static_cast<long long>(load.palette.size()));
    }
    if (!load.paletteAttached) fail("rows delivered without a palette attached first");
  }
  expectNoOpenHandles();
  return 0;
}

}  // namespace xwdfuzz
