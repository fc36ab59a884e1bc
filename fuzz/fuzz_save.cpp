// SPDX-License-Identifier: MIT
// Save with fuzzed sizes, depths, requested depths, formats, orientations
// and callback results, as a strict host would run it, then a load of what
// was written. The host checks every callback against the save protocol
// and, where the save completed, that the file loads back to the rows and
// colours it gave.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_host.h"
#include "host/imgcore.h"
#include "host/xwdfilter.h"

namespace xwdfuzz {

namespace {

// Takes the input a byte at a time; past its end every byte is 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t take32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | take();
    return v;
  }
  // The rest of the input, for pixel and colour bytes (never empty).
  std::vector<uint8_t> rest() {
    std::vector<uint8_t> out(data_ + (at_ < size_ ? at_ : size_), data_ + size_);
    // The callers index with a remainder by size(), so an empty vector would divide by zero.
    if (out.empty()) out.push_back(0x3C);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Wraps the byte to the table, so any byte is a valid choice and an entry listed twice comes up
// about twice as often. With the six FORMATS, byte 200 picks entry 2.
template <class T, size_t N>
T pick(const T (&table)[N], uint8_t byte) {
  return table[byte % N];
}

constexpr int32_t SAVE_DEPTHS[] = {1, 4, 8, 16, 24, 32};
bool savable(int32_t depth) {
  for (int32_t d : SAVE_DEPTHS) {
    if (d == depth) return true;
  }
  return false;
}

struct SaveHost {
  SaveRequest request{};
  BitmapRecord bitmap{};
  // What the conversion made; owned here, handed out through the slots.
  BitmapRecord converted{};
  std::unique_ptr<uint8_t[]> rowBuffer;
  std::unique_ptr<PaletteRecord> palette;
  std::vector<std::vector<uint8_t>> rows;  // converted rows, top first
  // Below 1 the conversion fails and this value must become the save's result; 1 or more is
  // success.
  int32_t convertResult = 1;
  uint32_t extraRowBytes = 0;
  int64_t stopFetch = -1;  // the fetch (counted from 0) whose result is stopValue
  int32_t stopValue = 1;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> colours;

  int converts = 0;
  int releases = 0;
  int32_t targetDepth = 0;
  std::vector<uint32_t> fetched;  // row indices in fetch order
  BitmapRecord** convertedSlot = nullptr;
  uint32_t* flagsSlot = nullptr;
  uint8_t** rowSlot = nullptr;
  PaletteRecord** paletteSlot = nullptr;
  uint32_t flagsOnEntry = 0;
  int argA = 0;
  int argB = 0;
};

SaveHost* hostOf(void* argA) { return static_cast<SaveHost*>(argA); }

// Plays the host's conversion and makes the rows, the one-row buffer and the palette that onGetRow
// serves from. The picture comes from the fuzz bytes, not from bitmap, whose pixels field points
// to the SaveHost.
int32_t XWD_CALL onConvert(BitmapRecord* bitmap, BitmapRecord** converted, int32_t targetDepth,
                           uint32_t* flagsCopy, uint8_t** rowBuffer, int32_t one, void* hostArgA,
                           void* hostArgB, PaletteRecord** palette) {
  SaveHost* host = hostOf(hostArgA);
  if (hostArgB != &host->argB) fail("hostArgB not passed through");
  if (bitmap != &host->bitmap) fail("Convert: not the host's bitmap");
  if (host->converts != 0) fail("Convert called twice");
  if (one != 1) fail("Convert: the constant is not 1", one);
  if (*converted != nullptr || *rowBuffer != nullptr || *palette != nullptr) {
    fail("Convert: slots not empty");
  }
  if (*flagsCopy != host->flagsOnEntry) fail("Convert: flags copy", *flagsCopy, host->flagsOnEntry);
  // Counted and recorded ahead of the failure returns, because a failed Convert must still be
  // followed by one Release with these slots.
  ++host->converts;
  host->targetDepth = targetDepth;
  host->convertedSlot = converted;
  host->flagsSlot = flagsCopy;
  host->rowSlot = rowBuffer;
  host->paletteSlot = palette;
  if (host->convertResult < 1) return host->convertResult;
  // The host converts to any depth of 1 to 32 bits; rows are padded to 32
  // bits, at 32 bits exactly four bytes a pixel.
  if (targetDepth < 1 || targetDepth > 32) return 0;
  const uint32_t width = host->bitmap.width;
  const uint32_t height = host->bitmap.height;
  const uint32_t bits = static_cast<uint32_t>(targetDepth);
  const uint32_t extra = bits == 32 ? 0 : host->extraRowBytes;
  // Five pixels of 4 bits take 20 bits, padded to 4 bytes; with 8 extra bytes the row is 12 long.
  const uint32_t length = static_cast<uint32_t>(xwdtest::paddedRowBytes(width, bits)) + extra;
  host->converted = host->bitmap;
  host->converted.bitsPerPixel = bits;
  host->converted.bytesPerLine = length;
  host->rows.clear();
  size_t k = 0;
  for (uint32_t r = 0; r < height; ++r) {
    std::vector<uint8_t> row(length);
    for (uint8_t& byte : row) byte = host->pixels[k++ % host->pixels.size()];
    host->rows.push_back(std::move(row));
  }
  // Exactly one row: a writer that reads past it shows under ASan.
  host->rowBuffer.reset(new uint8_t[length == 0 ? 1 : length]);
  host->palette = std::make_unique<PaletteRecord>();
  for (uint32_t i = 0; i < 256; ++i) {
    RGBQuad& entry = host->palette->entries[i];
    // With five colour bytes, entry 1 takes bytes 3, 4 and 0. fuzzSave repeats this arithmetic to
    // check the loaded palette, so the two must change together.
    entry.blue = host->colours[(3 * i) % host->colours.size()];
    entry.green = host->colours[(3 * i + 1) % host->colours.size()];
    entry.red = host->colours[(3 * i + 2) % host->colours.size()];
    entry.reserved = 0x77;
  }
  host->palette->count = 256;
  *converted = &host->converted;
  *rowBuffer = host->rowBuffer.get();
  *palette = host->palette.get();
  return host->convertResult;
}

// Release gets no host argument, so the SaveHost is found through bitmap->pixels. It must come
// once, after Convert, with the slots Convert was given, and it empties them.
int32_t XWD_CALL onRelease(BitmapRecord* bitmap, BitmapRecord** converted, uint32_t* flagsCopy,
                           uint8_t** rowBuffer, PaletteRecord** palette) {
  SaveHost* host = hostOf(bitmap == nullptr ? nullptr : bitmap->pixels);
  if (host == nullptr || bitmap != &host->bitmap) fail("Release: not the host's bitmap");
  if (host->converts != 1 || host->releases != 0) {
    fail("Release without its Convert", host->converts, host->releases);
  }
  if (converted != host->convertedSlot || flagsCopy != host->flagsSlot ||
      rowBuffer != host->rowSlot || palette != host->paletteSlot) {
    fail("Release: not the slots Convert filled");
  }
  ++host->releases;
  host->rowBuffer.reset();
  host->palette.reset();
  *converted = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  return 1;
}

// Hands out one prepared row per call, in file order, and logs its index in fetched for the later
// check of the file.
int32_t XWD_CALL onGetRow(BitmapRecord* bitmap, BitmapRecord* converted, uint8_t* rowBuffer,
                          uint32_t rowIndex, int32_t one, uint32_t flags, void* hostArgA,
                          void* hostArgB, PaletteRecord* palette) {
  SaveHost* host = hostOf(hostArgA);
  if (hostArgB != &host->argB) fail("GetRow: hostArgB");
  if (bitmap != &host->bitmap || converted != &host->converted) fail("GetRow: bitmaps");
  if (rowBuffer != host->rowBuffer.get() || palette != host->palette.get()) {
    fail("GetRow: row buffer or palette");
  }
  if (host->converts != 1 || host->releases != 0) fail("GetRow outside Convert and Release");
  if (one != 1) fail("GetRow: the constant is not 1", one);
  // The module must have set its own bit in SaveRequest.flags before the first fetch, and pass on
  // the same flags as stand there now.
  if ((flags & SAVE_FLAG_BY_FILTER) == 0 || flags != host->request.flags) {
    fail("GetRow: flags", flags, host->request.flags);
  }
  const uint32_t height = host->bitmap.height;
  const size_t n = host->fetched.size();
  // Bottom-up with five rows expects 4, 3, 2, 1, 0. Past the last fetch the subtraction wraps,
  // which does no harm because n >= height fails first.
  const uint32_t expected = host->bitmap.orientation == ORIENTATION_BOTTOM_UP
                                ? height - 1 - static_cast<uint32_t>(n)
                                : static_cast<uint32_t>(n);
  if (n >= height || rowIndex != expected) fail("GetRow: row order", rowIndex, expected);
  host->fetched.push_back(rowIndex);
  const std::vector<uint8_t>& row = host->rows[rowIndex];
  // The whole converted row is copied, extra bytes included, since the file must hold it byte for
  // byte.
  if (!row.empty()) std::memcpy(rowBuffer, row.data(), row.size());
  if (static_cast<int64_t>(n) == host->stopFetch) return host->stopValue;
  return 1;
}

// What a version-7 or version-6 file at the requested depth holds: the
// depth of its pixels as loaded and its colour entries.
uint32_t loadedBits(uint32_t format, int32_t requested) {
  // A request for 16, 24 or 32 bits ends as 32 with FORMAT_XWD11 and as 8 with FORMAT_XWD10; 1, 4
  // and 8 stay as they are.
  if (requested <= 8) return static_cast<uint32_t>(requested);
  return format == FORMAT_XWD11 ? 32 : 8;
}

}  // namespace

// Reads the case from the bytes, runs the save, then checks the outcome from the earliest refusal
// to the complete file, returning at the stage where the save had to end. The order of the take
// calls is the input format: moving one gives stored inputs another meaning.
int fuzzSave(const uint8_t* data, size_t size) {
  static MemoryFile file("xwdfuzz-save");
  // The memory file is reused between runs, and without this the checks for an empty file would
  // see the last run's bytes.
  file.replace(nullptr, 0);
  setLastResult(NOT_RUN);

  Bytes in(data, size);
  static constexpr uint32_t FORMATS[] = {FORMAT_XWD11, FORMAT_XWD11, FORMAT_XWD10,
                                         FORMAT_XWD10, 134,          0};
  // 2, 12, 33 and 255 get through Convert, the last three as 32 or 8 bits, and are refused
  // afterwards; 0 and -1 give a target that onConvert turns down.
  static constexpr int32_t REQUESTED[] = {1, 4, 8, 16, 24, 32, 1, 4, 8, 24, 2, 0, -1, 33, 255, 12};
  static constexpr uint32_t HOST_DEPTHS[] = {1, 4, 8, 16, 24, 32, 24, 32, 2, 0};
  static constexpr int32_t CONVERT_RESULTS[] = {1, 1, 1, 1, 1, 2, 7, 0, -1, -27};
  // All of these end the save; 2 and 1000 still leave it a SUCCESS, while 0 and -5 become its
  // result.
  static constexpr int32_t STOP_VALUES[] = {0, 2, -5, 1000};

  SaveHost host;
  const uint8_t formatByte = in.take();
  const uint32_t format = pick(FORMATS, formatByte);
  const uint8_t requestedByte = in.take();
  const int32_t requested =
      requestedByte >= 0xF0 ? static_cast<int32_t>(in.take32()) : pick(REQUESTED, requestedByte);
  const uint32_t hostDepth = pick(HOST_DEPTHS, in.take());
  const uint32_t width = in.take() % 41;
  const uint32_t height = in.take() % 13;
  const uint8_t orientationByte = in.take();
  const uint32_t orientation = orientationByte % 3 == 0   ? ORIENTATION_BOTTOM_UP
                               : orientationByte % 3 == 1 ? 0
                                                          : orientationByte;
  host.convertResult = pick(CONVERT_RESULTS, in.take());
  // 0xC0 gives no extra bytes, 0xC1 gives 4 and 0xC2 gives 8; multiples of 4 keep the rows padded
  // to 32 bits.
  const uint8_t paddingByte = in.take();
  // Extra row bytes only where the file's header says how long a row is.
  host.extraRowBytes = format == FORMAT_XWD11 && paddingByte >= 0xC0 ? 4 * (paddingByte % 3) : 0;
  const uint8_t stopByte = in.take();
  // The height test keeps the remainder from dividing by zero. Byte 0xD0 with five rows stops at
  // fetch 3 (208 % 5).
  if (stopByte >= 0xD0 && height > 0) {
    host.stopFetch = stopByte % height;
    host.stopValue = pick(STOP_VALUES, in.take());
  }
  // The module's own bit starts clear, so finding it set later shows that the save set it.
  const uint32_t flagsOnEntry = in.take32() & ~SAVE_FLAG_BY_FILTER;
  std::vector<uint8_t> rest = in.rest();
  host.pixels = rest;
  host.colours.assign(rest.rbegin(), rest.rend());

  host.bitmap.width = width;
  host.bitmap.height = height;
  host.bitmap.bitsPerPixel = hostDepth;
  host.bitmap.bytesPerLine = static_cast<uint32_t>(xwdtest::paddedRowBytes(width, hostDepth));
  host.bitmap.orientation = orientation;
  // The host finds itself again from its bitmap in Release.
  host.bitmap.pixels = reinterpret_cast<uint8_t*>(&host);
  host.flagsOnEntry = flagsOnEntry;

  SaveRequest& request = host.request;
  request.fileName = file.path();
  request.bitmap = &host.bitmap;
  request.bitsPerPixel = requested;
  request.format = format;
  request.flags = flagsOnEntry;
  request.hostArgA = &host;
  request.hostArgB = &host.argB;
  request.convertCallback = onConvert;
  request.releaseCallback = onRelease;
  request.getRowCallback = onGetRow;

  const int32_t result = fltSave(&request);
  setLastResult(result);
  expectNoOpenHandles();
  const std::vector<uint8_t> written = file.contents();

  // The documented result of each stage.
  if (!savable(static_cast<int32_t>(hostDepth))) {
    // This refusal comes before all others: even with an unknown format the depth error is due,
    // and the flags must be untouched.
    if (result != ERROR_BITS_PER_PIXEL || host.converts != 0 || request.flags != flagsOnEntry) {
      fail("a host bitmap of an unsavable depth", result, host.converts);
    }
    if (!written.empty()) fail("a file written for an unsavable bitmap");
    return 0;
  }
  // From here on the module's bit must be set, even when the format or the conversion is then
  // refused, and the host's other bits kept.
  if ((request.flags & SAVE_FLAG_BY_FILTER) == 0 ||
      (request.flags & ~SAVE_FLAG_BY_FILTER) != flagsOnEntry) {
    fail("SaveRequest.flags after the save", request.flags, flagsOnEntry);
  }
  if (format != FORMAT_XWD10 && format != FORMAT_XWD11) {
    if (result != ERROR_FILE_FORMAT || host.converts != 0 || !written.empty()) {
      fail("an unknown format", result, host.converts);
    }
    return 0;
  }
  if (host.converts != 1 || host.releases != 1) {
    fail("Convert and Release not paired", host.converts, host.releases);
  }
  const int32_t target = requested > 8 ? (format == FORMAT_XWD11 ? 32 : 8) : requested;
  if (host.targetDepth != target) fail("target depth", host.targetDepth, target);
  const bool converted = host.convertResult >= 1 && target >= 1 && target <= 32;
  if (!converted) {
    // With a convertResult of 1 or more the failure came from a target outside 1 to 32, for which
    // onConvert returns 0.
    const int32_t expected = host.convertResult < 1 ? host.convertResult : 0;
    if (result != expected || !host.fetched.empty() || !written.empty()) {
      fail("a failed conversion", result, expected);
    }
    return 0;
  }
  if (!savable(requested)) {
    if (result != ERROR_BITS_PER_PIXEL || !host.fetched.empty() || !written.empty()) {
      fail("a requested depth the writer has no layout for", result, requested);
    }
    return 0;
  }

  const bool stopped = host.stopFetch >= 0 && host.stopValue != 1;
  // The row whose fetch asks for the stop is fetched but not written: a stop at fetch 3 means four
  // fetches and three rows in the file.
  const size_t rowsFetched = stopped ? static_cast<size_t>(host.stopFetch) + 1 : height;
  if (host.fetched.size() != rowsFetched) {
    fail("rows fetched", static_cast<long long>(host.fetched.size()),
         static_cast<long long>(rowsFetched));
  }
  const int32_t expected = stopped && host.stopValue < 1 ? host.stopValue : SUCCESS;
  if (result != expected) fail("the save's result", result, expected);

  // The file: header, colormap, then the rows written before any stop.
  const uint32_t bits = loadedBits(format, requested);
  const uint32_t entries = format == FORMAT_XWD11 ? (bits <= 8 ? 1u << bits : 0u) : 1u << bits;
  // FORMAT_XWD11 at 4 bits has 16 entries, so rows start at 110 + 192 = 302; FORMAT_XWD10 at 1 bit
  // has 2, so they start at 40 + 16 = 56.
  const size_t dataStart =
      // Version 7: the header and its 10-byte window name.
      format == FORMAT_XWD11 ? 110 + 12 * size_t{entries} : 40 + 8 * size_t{entries};
  const size_t rowBytes = host.converted.bytesPerLine;
  const size_t rowsWritten = stopped ? static_cast<size_t>(host.stopFetch) : height;
  if (written.size() != dataStart + rowsWritten * rowBytes) {
    fail("file size", static_cast<long long>(written.size()),
         static_cast<long long>(dataStart + rowsWritten * rowBytes));
  }
  for (size_t n = 0; n < rowsWritten; ++n) {
    const std::vector<uint8_t>& row = host.rows[host.fetched[n]];
    if (rowBytes != 0 &&
        std::memcmp(written.data() + dataStart + n * rowBytes, row.data(), rowBytes) != 0) {
      fail("a row not written as fetched", static_cast<long long>(n));
    }
  }

  // Load the file back: a whole save gives back its rows and colours.
  if (width == 0 || height == 0) {
    LoadCheck load = checkedLoad(file.path(), 1, 1, 8, false);
    if (load.result != ERROR_FILE_FORMAT || load.rowsDelivered != 0) {
      fail("an empty picture loaded", load.result);
    }
    expectNoOpenHandles();
    return 0;
  }
  LoadCheck load = checkedLoad(file.path(), width, height, bits, true);
  expectNoOpenHandles();
  // A stopped save leaves fewer rows than the load asks for, so the load must deliver those and
  // then report a read error.
  if (rowsWritten < height) {
    if (load.result != ERROR_FILE_READ || load.rowsDelivered != rowsWritten) {
      fail("a cut-short file loaded", load.result, load.rowsDelivered);
    }
  } else if (load.result != SUCCESS) {
    fail("a saved file does not load", load.result);
  }
  // The load's rows have the plain padded length, so extra bytes of the saved row are left out of
  // the comparison.
  const size_t hostLength = static_cast<size_t>(xwdtest::paddedRowBytes(width, bits));
  for (uint32_t j = 0; j < load.rowsDelivered; ++j) {
    // Rows come back in file order, so with five bottom-up rows the first one loaded is row 4.
    const uint32_t source = orientation == ORIENTATION_BOTTOM_UP ? height - 1 - j : j;
    if (std::memcmp(load.rows[j].data(), host.rows[source].data(), hostLength) != 0) {
      fail("a row loaded back differs", j, source);
    }
  }
  // Checked for a cut-short file as well, since the colormap is written ahead of the rows.
  if (bits <= 8) {
    if (load.palette.size() != entries) {
      fail("palette size loaded back", static_cast<long long>(load.palette.size()), entries);
    }
    // The colours the host gave, each the high byte of the 16-bit value.
    for (uint32_t i = 0; i < entries; ++i) {
      const RGBQuad& got = load.palette[i];
      RGBQuad want{};
      // Release has dropped the table; rebuild it the way Convert did.
      want.blue = host.colours[(3 * i) % host.colours.size()];
      want.green = host.colours[(3 * i + 1) % host.colours.size()];
      want.red = host.colours[(3 * i + 2) % host.colours.size()];
      if (got.blue != want.blue || got.green != want.green || got.red != want.red) {
        fail("a palette colour loaded back differs", i);
      }
    }
  } else if (!load.palette.empty()) {
    fail("a palette loaded for a deep file", static_cast<long long>(load.palette.size()));
  }
  return 0;
}

}  // namespace xwdfuzz
