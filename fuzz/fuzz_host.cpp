// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "fuzz/fuzz_entry.h"
#include "host/xwdfilter.h"
#include "imgcore/imgcore_host.h"

namespace xwdfuzz {

void fail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "xwdfuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

namespace {
int memoryFiles = 0;  // MemoryFile objects alive
}  // namespace

// The label must begin with xwdfuzz-, since expectNoOpenHandles recognises a memory file by that
// name while the constructor counts it whatever it is called. Opening path_ gives a descriptor of
// its own, but only while fd_ is open.
MemoryFile::MemoryFile(const char* label) {
  fd_ = memfd_create(label, MFD_CLOEXEC);
  if (fd_ < 0) fail("memfd_create failed", errno);
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  ++memoryFiles;
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
  --memoryFiles;
}

// Truncating first keeps the tail of a longer earlier input out of a shorter one. Explicit offsets
// leave the file position alone, and the loop carries on after a short write; with size 0 data is
// never read, so null will do.
void MemoryFile::replace(const uint8_t* data, size_t size) {
  if (ftruncate(fd_, 0) != 0) fail("ftruncate failed", errno);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) fail("pwrite failed", errno);
    done += static_cast<size_t>(n);
  }
}

std::vector<uint8_t> MemoryFile::contents() const {
  std::vector<uint8_t> out;
  uint8_t chunk[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd_, chunk, sizeof chunk, at);
    if (n < 0) fail("pread failed", errno);
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
    at += n;
  }
  return out;
}

void expectNoOpenHandles() {
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[256];
    // readlink adds no terminator, so one byte of the buffer is kept for it.
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strstr(target, "memfd:xwdfuzz-") != nullptr) ++open;
  }
  if (open != memoryFiles) fail("a file handle was left open", open, memoryFiles);
}

namespace {
int32_t theLastResult = NOT_RUN;
}  // namespace

void setLastResult(int32_t result) { theLastResult = result; }
int32_t lastResult() { return theLastResult; }

namespace {

struct RowState {
  BitmapRecord* bitmap = nullptr;
  uint32_t height = 0;
  size_t rowLength = 0;       // at most HOST_ROW_MAX
  uint64_t fileRowBytes = 0;  // the fewest bytes a row takes in the file
  uint64_t fileBytes = 0;
  // The index the next row must have, which is also the number of rows accepted so far.
  uint32_t next = 0;
  bool keep = false;
  int64_t stopRow = -1;
  int32_t stopValue = 1;
  std::vector<std::vector<uint8_t>> rows;
  int infoTag = 0;
};

int32_t XWD_CALL onRow(void* userData, BitmapRecord* bitmap, const uint8_t* row, uint32_t flags,
                       uint32_t index, uint32_t count, void* callbackInfo) {
  auto* state = static_cast<RowState*>(userData);
  if (callbackInfo != &state->infoTag) fail("callbackInfo not passed through");
  if (bitmap != state->bitmap) fail("another bitmap passed to the RowCallback");
  if (row == nullptr) fail("null row", index);
  if (count != 1) fail("row count not 1", count);
  if (index != state->next) fail("row out of order", index, state->next);
  if (index >= state->height) fail("row past the last", index, state->height);
  // A picture one row high gets both the first and the last flag on row 0.
  uint32_t expected = ROW_FLAGS_ALWAYS;
  if (index == 0) expected |= ROW_FLAG_FIRST;
  if (index == state->height - 1) expected |= ROW_FLAG_LAST;
  if (flags != expected) fail("wrong row flags", flags, expected);
  // At 20 pixels wide a row takes at least 3 bytes, so a 10-byte file may yield row 2 (9 bytes)
  // but not row 3 (12 bytes).
  if ((uint64_t{index} + 1) * state->fileRowBytes > state->fileBytes) {
    fail("a row delivered that the file is too small to hold", index,
         static_cast<long long>(state->fileBytes));
  }
  // An exact-size copy of the host's row: a row buffer shorter than the
  // row the host was promised is an overread AddressSanitizer reports.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[state->rowLength]);
  std::memcpy(copy.get(), row, state->rowLength);
  if (state->keep) state->rows.emplace_back(copy.get(), copy.get() + state->rowLength);
  // Counted before the stop is returned, so stopping at row 2 leaves next at 3, the stopRow + 1
  // that checkedLoad looks for.
  ++state->next;
  if (static_cast<int64_t>(index) == state->stopRow) return state->stopValue;
  return 1;
}

}  // namespace

LoadCheck checkedLoad(const char* path, uint32_t width, uint32_t height, uint32_t bits,
                      bool keepRows, int64_t stopRow, int32_t stopValue) {
  const uint64_t rowLength = xwdtest::paddedRowBytes(width, bits);
  if (rowLength == 0 || rowLength > HOST_ROW_MAX)
    fail("checkedLoad: no such host row", width, bits);

  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = bits;
  bitmap.bytesPerLine = static_cast<uint32_t>(rowLength);
  bitmap.palette = CORE_PALETTE_NONE;
  // A marker: if it is still there after the load, no palette count was written.
  bitmap.paletteCount = -12345;

  struct stat file {};
  if (stat(path, &file) != 0) fail("cannot stat the file to load", errno);

  RowState state;
  state.bitmap = &bitmap;
  state.height = height;
  state.rowLength = static_cast<size_t>(rowLength);
  state.fileRowBytes = (uint64_t{width} + 7) / 8;
  state.fileBytes = static_cast<uint64_t>(file.st_size);
  state.keep = keepRows;
  state.stopRow = stopRow;
  state.stopValue = stopValue;

  LoadRequest request{};
  request.fileName = path;
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.callbackInfo = &state.infoTag;
  request.userData = &state;

  LoadCheck check;
  check.result = fltLoad(&request);
  check.rowsDelivered = state.next;
  check.rows = std::move(state.rows);
  if (check.result == SUCCESS && state.next != height) {
    fail("SUCCESS with rows missing", state.next, height);
  }
  const bool stopped = stopRow >= 0 && static_cast<int64_t>(state.next) == stopRow + 1;
  // A stopValue of 1 means carry on, so it promises nothing about the result.
  if (stopped && stopValue != 1 && check.result != stopValue) {
    fail("the RowCallback's value was not passed on", check.result, stopValue);
  }
  if (check.result != SUCCESS && !stopped && state.next >= height) {
    fail("every row delivered, then a failure", check.result);
  }
  check.paletteAttached = bitmap.paletteCount != -12345;
  check.paletteCount = bitmap.paletteCount;
  if (bitmap.palette != CORE_PALETTE_NONE) {
    // The first call, with no buffer, gives the count that sizes the vector for the second.
    const int32_t n = coreGetPaletteColors(bitmap.palette, nullptr, 0);
    if (n < 0) fail("attached a palette the kernel does not know", bitmap.palette);
    check.palette.resize(static_cast<size_t>(n));
    coreGetPaletteColors(bitmap.palette, check.palette.data(), n);
    // The host is done with the bitmap and releases what was attached.
    coreReleasePalette(bitmap.palette);
  }
  return check;
}

}  // namespace xwdfuzz
