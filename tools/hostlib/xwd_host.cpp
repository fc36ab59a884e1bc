// SPDX-License-Identifier: MIT
#include "tools/hostlib/xwd_host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define XWDHOST_SAVE_X86 1
#else
#define XWDHOST_SAVE_X86 0
#endif

#include "host/imgcore.h"
#include "tools/hostlib/batch_memory.h"
#include "tools/hostlib/colour_table.h"
#include "tools/hostlib/header_fault.h"
#include "tools/hostlib/image_io_internal.h"
#include "tools/hostlib/quantize.h"
#include "tools/hostlib/result_text.h"

namespace xwdhost {

namespace {

Outcome failure(int32_t result, std::string message) { return Outcome{result, std::move(message)}; }

// ERROR_FILE_OPEN says only that the kernel could not open the file; the
// system usually knows why.
std::string openMessage(const std::string& path, int32_t result) {
  std::string text = resultMessage(result);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    text += std::string(": ") + std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    text += ": it is a folder";
  } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    text += std::string(": ") + std::strerror(errno);  // permissions, most often
  }
  return text;
}

// Why path cannot be read through, or "" when it can: a filter that read
// too little then met the file's end.
std::string readProblem(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return std::string("cannot open the file for reading: ") + std::strerror(errno);
  std::vector<char> buffer(size_t{64} << 10);
  while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
  }
  const int why = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? std::string("cannot read the file: ") + std::strerror(why) : "";
}

std::string filterMessage(const std::string& path, int32_t result, const std::string& hostError) {
  if (result == HOST_ERROR && !hostError.empty()) return hostError;
  if (result == ERROR_FILE_OPEN) return openMessage(path, result);
  if (result == ERROR_FILE_READ) {
    std::string why = readProblem(path);
    if (!why.empty()) return why;
  }
  if (result == ERROR_FILE_FORMAT) {
    const std::string rule = headerFault(path);
    if (!rule.empty()) return resultMessage(result) + ": " + rule;
  }
  return resultMessage(result);
}

std::string pictureSize(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The module is built without exceptions, so nothing may unwind through
// its frames: a callback that throws returns HOST_ERROR instead, and the
// request that made the call tells why once the module has returned.
template <class Body>
int32_t guarded(bool& outOfMemory, std::string& error, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::exception& e) {
    try {
      error = e.what();
    } catch (...) {
      outOfMemory = true;
    }
  } catch (...) {
  }
  return HOST_ERROR;
}

}  // namespace

std::string formatName(uint32_t format) {
  if (format == FORMAT_XWD11) return "XWD11";
  if (format == FORMAT_XWD10) return "XWD10";
  return "format " + std::to_string(format);
}

std::string compressionName(const FileInfo& info) {
  std::string text;
  for (uint16_t c : info.compression) {
    if (c == 0) break;
    text += c < 0x80 ? char(c) : '?';
  }
  return text;
}

namespace {

int32_t describeOpen(const FilterModule& module, CoreFile file, FileInfo& info) {
  FileInfo answer{};
  InfoRequest request{};
  request.fileHandle = file;
  request.info = &answer;
  int32_t result = module.info(&request);
  if (result == SUCCESS) info = answer;
  return result;
}

int32_t readStoredOpen(CoreFile file, StoredHeader& header) {
  StoredHeader read;
  uint8_t start[8] = {};
  // A describe through the same handle has moved on.
  int32_t result =
      coreSeekFile(file, 0, 0) == 0 && coreReadFile(file, start, sizeof start) == sizeof start
          ? SUCCESS
          : ERROR_FILE_READ;
  uint32_t size = 0, base = 0;
  if (result == SUCCESS) {
    // file_version stands at offset 4 in both layouts.
    read.version =
        uint32_t{start[4]} << 24 | uint32_t{start[5]} << 16 | uint32_t{start[6]} << 8 | start[7];
    if (read.version == XWD_FILE_VERSION_11) {
      result = xwdReadHeader(&read.v7, XWD_HEADER_SIZE_11, file);
      size = read.v7.header_size;
      base = XWD_HEADER_SIZE_11;
    } else if (read.version == XWD_FILE_VERSION_10) {
      result = xwdReadHeader(&read.v6, XWD_HEADER_SIZE_10, file);
      size = read.v6.header_size;
      base = XWD_HEADER_SIZE_10;
    } else {
      result = ERROR_FILE_FORMAT;
    }
  }
  if (result == SUCCESS && size > base) {
    // Only what the file holds is read, and at most kWindowNameMax.
    char name[kWindowNameMax];
    const uint32_t wanted = std::min(size - base, kWindowNameMax);
    coreSeekFile(file, base, 0);
    const uint32_t got = std::min(coreReadFile(file, name, wanted), wanted);
    read.windowName.assign(name, strnlen(name, got));
  }
  if (result == SUCCESS) header = std::move(read);
  return result;
}

// fltInfo on path, then, when header is given, the header as stored, both
// through one open of the file.
Outcome describeThroughOneOpen(const FilterModule& module, const std::string& path, FileInfo& info,
                               StoredHeader* header) {
  CoreFile file = coreOpenFile(path.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (file == CORE_FILE_INVALID)
    return failure(ERROR_FILE_OPEN, openMessage(path, ERROR_FILE_OPEN));
  int32_t result = describeOpen(module, file, info);
  if (result == SUCCESS && header != nullptr) result = readStoredOpen(file, *header);
  coreCloseFile(file);
  if (result != SUCCESS) return failure(result, filterMessage(path, result, ""));
  return Outcome{};
}

}  // namespace

Outcome describeXwd(const FilterModule& module, const std::string& path, FileInfo& info) {
  return describeThroughOneOpen(module, path, info, nullptr);
}

Outcome describeStored(const FilterModule& module, const std::string& path, FileInfo& info,
                       StoredHeader& header) {
  return describeThroughOneOpen(module, path, info, &header);
}

std::string layoutName(const StoredHeader& header) {
  if (header.version == XWD_FILE_VERSION_10) {
    const uint32_t f = header.v6.pixmap_format;
    return f == XWD10_XY_FORMAT ? "XYFormat" : f == XWD10_Z_FORMAT ? "ZFormat" : std::to_string(f);
  }
  switch (header.v7.pixmap_format) {
    case XWD_XY_BITMAP:
      return "XYBitmap";
    case XWD_XY_PIXMAP:
      return "XYPixmap";
    case XWD_Z_PIXMAP:
      return "ZPixmap";
    default:
      return std::to_string(header.v7.pixmap_format);
  }
}

std::string visualClassName(uint32_t visualClass) {
  static const char* const kNames[] = {"StaticGray",  "GrayScale", "StaticColor",
                                       "PseudoColor", "TrueColor", "DirectColor"};
  return visualClass <= XWD_DIRECT_COLOR ? kNames[visualClass] : std::to_string(visualClass);
}

std::string orderName(uint32_t order) {
  return order == XWD_LSB_FIRST   ? "LSBFirst"
         : order == XWD_MSB_FIRST ? "MSBFirst"
                                  : std::to_string(order);
}

// ---------------------------------------------------------------- loading

namespace {

struct LoadContext {
  HostBitmap* bitmap = nullptr;
  LoadSink* sink = nullptr;
  bool keep = false;
  const Progress* progress = nullptr;
  uint32_t nextRow = 0;
  bool began = false;
  bool sinkFailed = false;
  bool outOfMemory = false;
  std::string error;
};

int32_t deliverRow(LoadContext* ctx, BitmapRecord* bitmap, const uint8_t* row, uint32_t rowIndex,
                   uint32_t rowCount) {
  HostBitmap& own = *ctx->bitmap;
  if (bitmap != own.record() || row == nullptr || rowCount != 1) {
    ctx->error = "the filter delivered a row the host did not ask for";
    return HOST_ERROR;
  }
  if (rowIndex != ctx->nextRow || rowIndex >= own.height()) {
    ctx->error = "the filter delivered row " + std::to_string(rowIndex) + " where row " +
                 std::to_string(ctx->nextRow) + " was due";
    return HOST_ERROR;
  }
  if (!ctx->began) {
    // The palette is attached before the first row, so it is known now.
    ctx->began = true;
    if (ctx->sink != nullptr) {
      LoadedFormat format;
      format.width = own.width();
      format.height = own.height();
      format.bits = own.bits();
      format.bytesPerLine = own.bytesPerLine();
      format.palette = own.paletteColours();
      if (!ctx->sink->begin(format, ctx->error)) {
        ctx->sinkFailed = true;
        return HOST_ERROR;
      }
    }
  }
  if (ctx->keep) std::memcpy(own.memoryRow(rowIndex), row, own.bytesPerLine());
  if (ctx->sink != nullptr && !ctx->sink->row(rowIndex, row, ctx->error)) {
    ctx->sinkFailed = true;
    return HOST_ERROR;
  }
  ++ctx->nextRow;
  if (ctx->progress != nullptr && *ctx->progress) (*ctx->progress)(ctx->nextRow, own.height());
  return SUCCESS;
}

int32_t XWD_CALL onLoadRow(void* userData, BitmapRecord* bitmap, const uint8_t* row,
                           uint32_t /*flags*/, uint32_t rowIndex, uint32_t rowCount,
                           void* /*callbackInfo*/) noexcept {
  auto* ctx = static_cast<LoadContext*>(userData);
  if (ctx == nullptr) return HOST_ERROR;
  return guarded(ctx->outOfMemory, ctx->error,
                 [&] { return deliverRow(ctx, bitmap, row, rowIndex, rowCount); });
}

Outcome loadChecked(const FilterModule& module, const std::string& path, LoadSink* sink,
                    HostBitmap* keep, const Progress& progress) {
  FileInfo info{};
  Outcome described = describeXwd(module, path, info);
  if (!described.ok()) return described;
  uint32_t bits = info.bitsPerPixel;
  if (!((bits >= 1 && bits <= 8) || bits == 32)) {
    return failure(HOST_ERROR, "pixels of " + std::to_string(bits) +
                                   " bits are not something this program can show");
  }
  // The description is only what the header claims. Every pixel takes a
  // bit of the file at least, so a file too small for that cannot load,
  // and nothing is sized from the claim until the file can back it.
  const Available file = availableAfter(path, 0);
  const uint64_t least = uint64_t{info.height} * ((uint64_t{info.width} + 7) / 8);
  if (least > file.bytes) {
    return failure(ERROR_FILE_READ, resultMessage(ERROR_FILE_READ) + " (its " +
                                        pictureSize(info.width, info.height) +
                                        " picture takes at least " + std::to_string(least) +
                                        " bytes; the file has " + file.text() + ")");
  }
  HostBitmap bitmap;
  std::string error;
  if (!bitmap.create(info.width, info.height, bits, false, keep != nullptr, error)) {
    return failure(HOST_ERROR, error);
  }

  LoadContext ctx;
  ctx.bitmap = &bitmap;
  ctx.sink = sink;
  ctx.keep = keep != nullptr;
  ctx.progress = &progress;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.bitmap = bitmap.record();
  request.rowCallback = onLoadRow;
  request.callbackInfo = &ctx;
  request.userData = &ctx;
  int32_t result = module.loadFile(&request);
  if (ctx.outOfMemory) {
    return failure(HOST_ERROR, "out of memory while loading its " +
                                   pictureSize(info.width, info.height) + " picture");
  }
  if (result != SUCCESS) {
    std::string message = filterMessage(path, result, ctx.error);
    if (result != HOST_ERROR && ctx.nextRow > 0) {
      message +=
          " (after row " + std::to_string(ctx.nextRow) + " of " + std::to_string(info.height) + ")";
    }
    Outcome outcome = failure(result, message);
    outcome.hostSide = result == HOST_ERROR && ctx.sinkFailed;
    return outcome;
  }
  if (ctx.nextRow != bitmap.height()) {
    return failure(HOST_ERROR, "the filter delivered " + std::to_string(ctx.nextRow) + " of " +
                                   std::to_string(bitmap.height()) + " rows");
  }
  if (sink != nullptr && !sink->finish(error)) {
    Outcome outcome = failure(HOST_ERROR, error);
    outcome.hostSide = true;
    return outcome;
  }
  if (keep != nullptr) *keep = std::move(bitmap);
  return Outcome{};
}

}  // namespace

Outcome loadXwd(const FilterModule& module, const std::string& path, LoadSink* sink,
                HostBitmap* keep, const Progress& progress) {
  try {
    return loadChecked(module, path, sink, keep, progress);
  } catch (const std::bad_alloc&) {
    return failure(HOST_ERROR, "out of memory while loading the file");
  }
}

// ----------------------------------------------------------------- saving

int32_t losslessDepth(size_t colours, bool countedExactly) {
  if (!countedExactly) return 24;
  if (colours <= 2) return 1;
  if (colours <= 16) return 4;
  if (colours <= 256) return 8;
  return 24;
}

namespace {

// A row source read for its colours, its rows kept as one index a pixel
// while the picture has at most 256 colours and the indices fit
// kKeptPixels: going back to the top then replays them, and the source is
// read once. The row that brings colour 257 (or passes the limit) is kept
// whole and ends the keeping, so a picture of many colours whose count
// stops there is read once too.
class KeptRows : public RowSource {
 public:
  static constexpr uint64_t kKeptPixels = uint64_t{16} << 20;

  explicit KeptRows(RowSource& source) : source_(source), width_(source.width()) {
    // Room for every row that may be kept, made at once: growing it would
    // copy the rows kept so far and touch twice the memory. Address space
    // only, until the rows come.
    if (width_ > 0) {
      indices_.reserve(
          size_t(std::min(kKeptPixels / width_ * width_, uint64_t{width_} * source.height())));
      // Past the first rows only: a picture of many colours stops keeping
      // within them, and should not fault in a large page for that.
      constexpr size_t kFirstRows = size_t{2} << 20;
      if (indices_.capacity() > kFirstRows) {
        adviseLargePages(indices_.data() + kFirstRows, indices_.capacity() - kFirstRows);
      }
    }
  }
  uint32_t width() const override { return source_.width(); }
  uint32_t height() const override { return source_.height(); }

  bool readRow(uint8_t* rgb, std::string& error) override {
    if (replaying_ && next_ < kept_) {
      const uint8_t* in = indices_.data() + size_t{next_} * width_;
      const std::vector<Rgb>& colours = table_.colours();
      for (uint32_t x = 0; x < width_; ++x, rgb += 3) std::memcpy(rgb, &colours[in[x]], 3);
      ++next_;
      return true;
    }
    if (replaying_ && next_ == kept_ && !whole_.empty()) {
      std::memcpy(rgb, whole_.data(), whole_.size());
      ++next_;
      return true;
    }
    // Past what is kept the source stands where the replay left it.
    if (!source_.readRow(rgb, error)) return false;
    ++next_;
    ++sourceRow_;
    if (!replaying_ && !reread_ && (keeping_ || !many_)) observe(rgb);
    return true;
  }

  bool rewind(std::string& error) override {
    if (covers()) {
      replaying_ = true;
      next_ = 0;
      return true;
    }
    // The source has gone past what is kept: read it again.
    replaying_ = false;
    keeping_ = false;
    reread_ = true;
    drop();
    if (!source_.rewind(error)) return false;
    next_ = sourceRow_ = 0;
    return true;
  }

  // For the count, the next row: a source that gives indices has them kept
  // through its colours with no RGB made, while its rows can be kept.
  bool countRow(std::string& error) {
    const std::vector<Rgb>* colours = source_.indexedColours();
    const bool store = colours != nullptr && !replaying_ && !reread_ && keeping_ &&
                       whole_.empty() && !many_ && uint64_t{kept_ + 1} * width_ <= kKeptPixels;
    if (!store) {
      scratchRgb_.resize(size_t{width_} * 3);
      return readRow(scratchRgb_.data(), error);
    }
    const size_t start = indices_.size();
    indices_.resize(start + width_);
    uint8_t* out = indices_.data() + start;
    if (!source_.readIndices(out, error)) {
      indices_.resize(start);
      return false;
    }
    ++next_;
    ++sourceRow_;
    // The row before is no longer the last one counted as RGB.
    previous_.clear();
    // Most rows bring no colour not seen before: those are mapped whole.
    scratch_.resize(width_);
    mapBytes(out, width_, sourceSeen_, scratch_.data());
    if (std::memchr(scratch_.data(), 0, width_) == nullptr) {
      mapBytes(out, width_, sourceToTable_, out);
      ++kept_;
      return true;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t source = out[x];
      if (!sourceSeen_[source]) {
        const int index = table_.indexOf((*colours)[source]);
        if (index < 0) {
          // More colours than a table holds: counted no further.
          indices_.resize(start);
          many_ = true;
          keeping_ = false;
          return true;
        }
        sourceToTable_[source] = uint8_t(index);
        sourceSeen_[source] = 1;
      }
      out[x] = sourceToTable_[source];
    }
    ++kept_;
    return true;
  }

  // The next row as indices into colours(), when it is a kept one.
  const uint8_t* nextKeptIndices() {
    if (!replaying_ || next_ >= kept_) return nullptr;
    return indices_.data() + size_t{next_++} * width_;
  }

  // Whether every row read so far has at most 256 colours between them.
  bool fewColours() const { return !many_; }
  const std::vector<Rgb>& colours() const { return table_.colours(); }

 private:
  bool covers() const { return sourceRow_ == kept_ + (whole_.empty() ? 0u : 1u); }

  // Counts the row's colours while there are at most 256, and keeps it.
  void observe(const uint8_t* rgb) {
    const size_t start = indices_.size();
    const bool store =
        keeping_ && whole_.empty() && uint64_t{kept_ + 1} * width_ <= kKeptPixels && !many_;
    const size_t rowBytes = size_t{width_} * 3;
    // A row like the one before (common in screens) has its colours.
    const bool again = !many_ && sourceRow_ > 1 && previous_.size() == rowBytes &&
                       std::memcmp(previous_.data(), rgb, rowBytes) == 0;
    if (again && store && kept_ > 0) {
      indices_.resize(start + width_);
      std::memcpy(indices_.data() + start, indices_.data() + start - width_, width_);
      ++kept_;
      return;
    }
    if (again && (!keeping_ || !whole_.empty())) return;
    previous_.assign(rgb, rgb + rowBytes);
    // Indices that are not kept go to scratch, so the loop has no test.
    uint8_t* out;
    if (store) {
      indices_.resize(start + width_);
      out = indices_.data() + start;
    } else {
      scratch_.resize(width_);
      out = scratch_.data();
    }
    if (!table_.indexRow(rgb, width_, out)) many_ = true;
    if (store && !many_) {
      ++kept_;
      return;
    }
    if (store) indices_.resize(start);
    if (keeping_ && whole_.empty()) whole_.assign(rgb, rgb + size_t{width_} * 3);
    keeping_ = false;
  }

  void drop() {
    indices_.clear();
    indices_.shrink_to_fit();
    whole_.clear();
    whole_.shrink_to_fit();
    kept_ = 0;
  }

  RowSource& source_;
  uint32_t width_;
  bool replaying_ = false;
  bool keeping_ = true;
  bool many_ = false;
  bool reread_ = false;     // read again from the top: counted already
  uint32_t next_ = 0;       // the row the next read gives
  uint32_t sourceRow_ = 0;  // rows read from the source since it began
  uint32_t kept_ = 0;       // rows kept as indices, from the top
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> whole_;     // the row after them, kept as it was
  std::vector<uint8_t> previous_;  // the last row counted
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> scratchRgb_;  // a counted row not kept as indices
  ColourTable table_;
  // The table's index of each of the source's own indices, once seen.
  uint8_t sourceToTable_[256] = {};
  uint8_t sourceSeen_[256] = {};
};

struct SaveContext {
  RowSource* source = nullptr;
  bool wholeCopy = false;  // the converted copy is made whole
  BitmapRecord sourceRecord{};
  const SaveOptions* options = nullptr;
  ColourAnalysis analysis;
  bool analysed = false;     // analysis holds every row
  KeptRows* kept = nullptr;  // the rows of a row-by-row source, when counted
  bool fewColours = false;   // the count ended with at most 256 colours
  // For an exact palette: the palette index of each of kept's colours.
  bool keptMapped = false;
  uint8_t keptToPalette[256] = {};
  SaveResult* result = nullptr;

  // What the ConvertCallback made, until the ReleaseCallback.
  BitmapRecord converted{};
  std::vector<uint8_t> convertedPixels;
  std::vector<uint8_t> rowBuffer;
  PaletteRecord palette{};
  std::unique_ptr<RowQuantizer> quantizer;
  std::vector<uint8_t> rgb;
  std::vector<uint32_t> indices;

  int conversions = 0;
  int releases = 0;
  uint32_t nextRow = 0;  // the next source row, for a copy made row by row
  uint32_t fetched = 0;
  bool sourceFailed = false;
  bool outOfMemory = false;
  std::string error;
};

// The filter calls back on the thread that called it and names the host's
// context only in the convert and get-row calls; the release call finds it
// here.
thread_local SaveContext* currentSave = nullptr;

void reportProgress(SaveContext& ctx, uint32_t done) {
  const Progress& progress = ctx.options->progress;
  if (progress) progress(done, ctx.sourceRecord.height * 2);
}

#if XWDHOST_SAVE_X86
// Four pixels a shuffle; each load reads 16 bytes of which 12 are used, so
// in needs 4 bytes of room past the row.
__attribute__((target("ssse3"))) uint32_t rgbToBgrxShuffled(const uint8_t* in, uint32_t width,
                                                            uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t{x} * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 4),
                     _mm_shuffle_epi8(pixels, order));
  }
  return x;
}
#endif

bool convertRow(SaveContext& ctx, uint8_t* out) {
  const BitmapRecord& c = ctx.converted;
  if (ctx.keptMapped) {
    // A kept row of an exact palette needs no colour search.
    if (const uint8_t* in = ctx.kept->nextKeptIndices()) {
      if (c.bitsPerPixel == 8) {
        mapBytes(in, c.width, ctx.keptToPalette, out);
        std::memset(out + c.width, 0, c.bytesPerLine - c.width);
      } else {
        const uint8_t* map = ctx.keptToPalette;
        std::memset(out, 0, c.bytesPerLine);
        for (uint32_t x = 0; x < c.width; ++x) setPackedPixel(out, x, c.bitsPerPixel, map[in[x]]);
      }
      return true;
    }
  }
  if (!ctx.source->readRow(ctx.rgb.data(), ctx.error)) {
    ctx.sourceFailed = true;
    return false;
  }
  if (c.bitsPerPixel == 32) {
    const uint8_t* in = ctx.rgb.data();
    uint32_t x = 0;
#if XWDHOST_SAVE_X86
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
      x = rgbToBgrxShuffled(in, c.width, out);
      in += size_t{x} * 3;
      out += size_t{x} * 4;
    }
#endif
    for (; x < c.width; ++x, in += 3, out += 4) {
      // B, G, R, 0 as one store.
      const uint32_t pixel = uint32_t{in[2]} | uint32_t{in[1]} << 8 | uint32_t{in[0]} << 16;
      const uint8_t bytes[4] = {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16), 0};
      std::memcpy(out, bytes, 4);
    }
    return true;
  }
  ctx.quantizer->mapRow(ctx.rgb.data(), ctx.indices.data());
  std::memset(out, 0, c.bytesPerLine);
  if (c.bitsPerPixel == 8) {
    for (uint32_t x = 0; x < c.width; ++x) out[x] = uint8_t(ctx.indices[x]);
  } else {
    for (uint32_t x = 0; x < c.width; ++x) setPackedPixel(out, x, c.bitsPerPixel, ctx.indices[x]);
  }
  return true;
}

int32_t makeCopy(SaveContext* ctx, BitmapRecord* bitmap, BitmapRecord** converted,
                 int32_t targetDepth, uint32_t* flagsCopy, uint8_t** rowBuffer,
                 PaletteRecord** palette) {
  ++ctx->conversions;
  if (bitmap != &ctx->sourceRecord || converted == nullptr || rowBuffer == nullptr ||
      palette == nullptr || flagsCopy == nullptr) {
    ctx->error = "the filter asked to convert a bitmap the host did not give it";
    return HOST_ERROR;
  }
  bool indexed = targetDepth >= 1 && targetDepth <= 8;
  if (!indexed && targetDepth != 32) {
    ctx->error = "the filter asked for a copy at " + std::to_string(targetDepth) +
                 " bits per pixel, which this host cannot make";
    return HOST_ERROR;
  }
  const uint32_t width = bitmap->width, height = bitmap->height;
  const uint32_t depth = uint32_t(targetDepth);
  BitmapRecord& c = ctx->converted;
  c = BitmapRecord{};
  c.width = width;
  c.height = height;
  c.bitsPerPixel = depth;
  c.bytesPerLine = uint32_t(paddedRowBytes(width, depth));
  c.orientation = bitmap->orientation;
  ctx->result->targetDepth = targetDepth;

  ctx->palette = PaletteRecord{};
  if (indexed && !ctx->analysed) {
    // The count stopped at 256 colours, or no count was needed for the
    // depth asked: a palette needs the picture's colours after all.
    if (ctx->fewColours && ctx->kept != nullptr) {
      for (const Rgb& colour : ctx->kept->colours()) ctx->analysis.addRow(&colour.r, 1);
    } else {
      if (!ctx->source->rewind(ctx->error)) {
        ctx->sourceFailed = true;
        return HOST_ERROR;
      }
      std::vector<uint8_t> rgb(size_t{width} * 3);
      for (uint32_t y = 0; y < height; ++y) {
        if (!ctx->source->readRow(rgb.data(), ctx->error)) {
          ctx->sourceFailed = true;
          return HOST_ERROR;
        }
        ctx->analysis.addRow(rgb.data(), width);
      }
    }
    ctx->analysed = true;
    ctx->result->colours = ctx->analysis.distinctColours();
    ctx->result->manyColours = !ctx->analysis.exact();
  }
  if (indexed) {
    bool exact = false;
    std::vector<Rgb> colours = choosePalette(ctx->analysis, size_t{1} << depth, &exact);
    if (colours.empty()) colours.push_back(Rgb{});
    ctx->result->reduced = !exact;
    ctx->palette.count = uint32_t(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
      ctx->palette.entries[i] = RGBQuad{colours[i].b, colours[i].g, colours[i].r, 0};
    }
    ctx->quantizer = std::make_unique<RowQuantizer>(width, colours, ctx->options->dither && !exact);
    ctx->indices.assign(width, 0);
    ctx->keptMapped = exact && ctx->kept != nullptr && ctx->fewColours;
    if (ctx->keptMapped) {
      const std::vector<Rgb>& kept = ctx->kept->colours();
      for (size_t i = 0; i < kept.size(); ++i) {
        const auto at = std::find(colours.begin(), colours.end(), kept[i]);
        ctx->keptToPalette[i] = uint8_t(at - colours.begin());
      }
    }
  }
  // Room past the row for the four-pixel shuffle.
  ctx->rgb.assign(size_t{width} * 3 + 4, 0);
  try {
    ctx->rowBuffer.assign(c.bytesPerLine, 0);
    if (ctx->wholeCopy) ctx->convertedPixels.assign(size_t{c.bytesPerLine} * height, 0);
  } catch (const std::bad_alloc&) {
    ctx->error = "out of memory for the converted copy";
    ctx->sourceFailed = true;
    return HOST_ERROR;
  }
  if (!ctx->source->rewind(ctx->error)) {
    ctx->sourceFailed = true;
    return HOST_ERROR;
  }
  if (ctx->wholeCopy) {
    // The copy keeps the bitmap's orientation: memory row r of the copy is
    // memory row r of the bitmap.
    bool bottomUp = c.orientation == ORIENTATION_BOTTOM_UP;
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t r = bottomUp ? height - 1 - y : y;
      if (!convertRow(*ctx, ctx->convertedPixels.data() + size_t{r} * c.bytesPerLine)) {
        return HOST_ERROR;
      }
    }
    c.pixels = ctx->convertedPixels.data();
  }
  *converted = &c;
  *rowBuffer = ctx->rowBuffer.data();
  *palette = &ctx->palette;
  return SUCCESS;
}

int32_t XWD_CALL onConvert(BitmapRecord* bitmap, BitmapRecord** converted, int32_t targetDepth,
                           uint32_t* flagsCopy, uint8_t** rowBuffer, int32_t /*one*/,
                           void* hostArgA, void* /*hostArgB*/, PaletteRecord** palette) noexcept {
  auto* ctx = static_cast<SaveContext*>(hostArgA);
  if (ctx == nullptr) return HOST_ERROR;
  return guarded(ctx->outOfMemory, ctx->error, [&] {
    return makeCopy(ctx, bitmap, converted, targetDepth, flagsCopy, rowBuffer, palette);
  });
}

int32_t fetchRow(SaveContext* ctx, BitmapRecord* bitmap, BitmapRecord* converted,
                 uint8_t* rowBuffer, uint32_t rowIndex) {
  if (bitmap != &ctx->sourceRecord || converted != &ctx->converted ||
      rowBuffer != ctx->rowBuffer.data() || rowIndex >= converted->height) {
    ctx->error = "the filter asked for a row the host did not give it";
    return HOST_ERROR;
  }
  if (ctx->wholeCopy) {
    std::memcpy(rowBuffer, ctx->convertedPixels.data() + size_t{rowIndex} * converted->bytesPerLine,
                converted->bytesPerLine);
  } else {
    if (rowIndex != ctx->nextRow) {
      ctx->error = "the filter asked for row " + std::to_string(rowIndex) +
                   ", but this source gives its rows top to bottom";
      return HOST_ERROR;
    }
    if (!convertRow(*ctx, rowBuffer)) return HOST_ERROR;
    ++ctx->nextRow;
  }
  ++ctx->fetched;
  reportProgress(*ctx, converted->height + ctx->fetched);
  return SUCCESS;
}

int32_t XWD_CALL onGetRow(BitmapRecord* bitmap, BitmapRecord* converted, uint8_t* rowBuffer,
                          uint32_t rowIndex, int32_t /*one*/, uint32_t /*flags*/, void* hostArgA,
                          void* /*hostArgB*/, PaletteRecord* /*palette*/) noexcept {
  auto* ctx = static_cast<SaveContext*>(hostArgA);
  if (ctx == nullptr) return HOST_ERROR;
  return guarded(ctx->outOfMemory, ctx->error,
                 [&] { return fetchRow(ctx, bitmap, converted, rowBuffer, rowIndex); });
}

// Frees only; nothing here can throw.
int32_t XWD_CALL onRelease(BitmapRecord* /*bitmap*/, BitmapRecord** converted,
                           uint32_t* /*flagsCopy*/, uint8_t** rowBuffer,
                           PaletteRecord** palette) noexcept {
  SaveContext* ctx = currentSave;
  if (ctx != nullptr) {
    ++ctx->releases;
    ctx->convertedPixels.clear();
    ctx->convertedPixels.shrink_to_fit();
    ctx->rowBuffer.clear();
    ctx->rowBuffer.shrink_to_fit();
    ctx->quantizer.reset();
  }
  if (converted != nullptr) *converted = nullptr;
  if (rowBuffer != nullptr) *rowBuffer = nullptr;
  if (palette != nullptr) *palette = nullptr;
  return SUCCESS;
}

// What the input's picture drove, so the input is the file to name.
SaveResult outOfMemoryForSave(uint32_t width, uint32_t height) {
  SaveResult result;
  result.result = HOST_ERROR;
  result.message = "out of memory while saving its " + pictureSize(width, height) + " picture";
  result.hostSide = true;
  return result;
}

SaveResult runSave(const FilterModule& module, const std::string& path, SaveContext& ctx,
                   const SaveOptions& options) {
  SaveResult result;
  ctx.result = &result;
  ctx.options = &options;
  const uint32_t height = ctx.sourceRecord.height;

  // The colours, to choose the depth and the palette. A depth of more than
  // 8 bits needs none; a row-by-row source chosen a depth for is counted
  // only until a colour past 256 shows, its rows kept for the convert.
  const uint32_t width = ctx.sourceRecord.width;
  const bool counted = options.depth == 0 && ctx.kept != nullptr;
  const bool analysed = !counted && options.depth <= 8;
  std::vector<uint8_t> rgb(size_t{width} * 3);
  std::string error;
  for (uint32_t y = 0; (counted || analysed) && y < height; ++y) {
    const bool read = counted ? ctx.kept->countRow(error) : ctx.source->readRow(rgb.data(), error);
    if (!read) {
      result.result = HOST_ERROR;
      result.message = error;
      result.hostSide = true;
      return result;
    }
    if (analysed) ctx.analysis.addRow(rgb.data(), width);
    if (counted && !ctx.kept->fewColours()) {
      reportProgress(ctx, height);
      break;
    }
    reportProgress(ctx, y + 1);
  }
  ctx.analysed = analysed;
  if (analysed) {
    result.colours = ctx.analysis.distinctColours();
    result.manyColours = !ctx.analysis.exact();
    result.depth =
        options.depth != 0 ? options.depth : losslessDepth(result.colours, ctx.analysis.exact());
  } else if (counted) {
    ctx.fewColours = ctx.kept->fewColours();
    result.colours = ctx.kept->colours().size();
    result.manyColours = !ctx.fewColours;
    result.depth = losslessDepth(result.colours, ctx.fewColours);
  } else {
    result.depth = options.depth;
  }

  SaveRequest request{};
  request.fileName = path.c_str();
  request.bitmap = &ctx.sourceRecord;
  request.bitsPerPixel = result.depth;
  request.format = options.format;
  request.flags = 0;
  request.hostArgA = &ctx;
  request.hostArgB = nullptr;
  request.convertCallback = onConvert;
  request.releaseCallback = onRelease;
  request.getRowCallback = onGetRow;
  SaveContext* outer = currentSave;
  currentSave = &ctx;
  int32_t code = module.save(&request);
  currentSave = outer;

  if (ctx.outOfMemory) {
    SaveResult failed = outOfMemoryForSave(ctx.sourceRecord.width, height);
    failed.depth = result.depth;
    return failed;
  }
  result.result = code;
  if (code != SUCCESS) {
    result.message = code == HOST_ERROR && !ctx.error.empty() ? ctx.error : resultMessage(code);
    result.hostSide = code == HOST_ERROR && ctx.sourceFailed;
  } else if (ctx.conversions != 1 || ctx.releases != 1) {
    result.result = HOST_ERROR;
    result.message = "the filter saved without asking for a converted copy";
  } else if (ctx.fetched != height) {
    result.result = HOST_ERROR;
    result.message = "the filter wrote " + std::to_string(ctx.fetched) + " of " +
                     std::to_string(height) + " rows";
  }
  return result;
}

SaveResult saveRows(const FilterModule& module, const std::string& path, RowSource& source,
                    const SaveOptions& options) {
  SaveContext ctx;
  KeptRows kept(source);
  ctx.source = &kept;
  ctx.kept = &kept;
  ctx.wholeCopy = false;
  // The host bitmap a row-by-row source stands for: 32-bit, top row first,
  // its rows made as they are fetched.
  ctx.sourceRecord.width = source.width();
  ctx.sourceRecord.height = source.height();
  ctx.sourceRecord.bitsPerPixel = 32;
  ctx.sourceRecord.bytesPerLine = uint32_t(paddedRowBytes(source.width(), 32));
  ctx.sourceRecord.orientation = 0;
  if (paddedRowBytes(source.width(), 32) > 0xFFFFFFFFu) {
    SaveResult result;
    result.result = HOST_ERROR;
    result.message = "the picture is too wide for an XWD file";
    return result;
  }
  return runSave(module, path, ctx, options);
}

SaveResult saveBitmap(const FilterModule& module, const std::string& path, const HostBitmap& bitmap,
                      const SaveOptions& options) {
  uint32_t bits = bitmap.bits();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    // The filter takes host bitmaps of the usual depths only; a bitmap of
    // 2, 3, 5, 6 or 7 bits is widened to 8 first.
    HostBitmap wide;
    std::string error;
    SaveResult result;
    if (bits > 8 ||
        !wide.create(bitmap.width(), bitmap.height(), 8, bitmap.bottomUp(), true, error)) {
      result.result = HOST_ERROR;
      result.message =
          bits > 8 ? "a host bitmap of " + std::to_string(bits) + " bits cannot be saved" : error;
      return result;
    }
    for (uint32_t r = 0; r < bitmap.height(); ++r) {
      for (uint32_t x = 0; x < bitmap.width(); ++x) {
        wide.memoryRow(r)[x] = uint8_t(packedPixel(bitmap.memoryRow(r), x, bits));
      }
    }
    std::vector<RGBQuad> colours = bitmap.paletteColours();
    if (colours.empty()) {
      for (uint32_t v = 0; v < (1u << bits); ++v) {
        uint8_t g = greyRampValue(v, bits);
        colours.push_back(RGBQuad{g, g, g, 0});
      }
    }
    if (!wide.setPalette(colours)) {
      result.result = HOST_ERROR;
      result.message = "the kernel made no palette for the widened bitmap";
      return result;
    }
    return saveBitmap(module, path, wide, options);
  }
  std::unique_ptr<RowSource> rows = bitmap.rows();
  SaveContext ctx;
  ctx.source = rows.get();
  ctx.wholeCopy = true;
  ctx.sourceRecord = bitmap.rec();
  return runSave(module, path, ctx, options);
}

}  // namespace

SaveResult saveXwd(const FilterModule& module, const std::string& path, RowSource& source,
                   const SaveOptions& options) {
  try {
    return saveRows(module, path, source, options);
  } catch (const std::bad_alloc&) {
    return outOfMemoryForSave(source.width(), source.height());
  }
}

SaveResult saveXwdBitmap(const FilterModule& module, const std::string& path,
                         const HostBitmap& bitmap, const SaveOptions& options) {
  try {
    return saveBitmap(module, path, bitmap, options);
  } catch (const std::bad_alloc&) {
    return outOfMemoryForSave(bitmap.width(), bitmap.height());
  }
}

}  // namespace xwdhost
