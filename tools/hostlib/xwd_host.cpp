#include "tools/hostlib/xwd_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "host/imgcore.h"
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
  }
  return text;
}

std::string filterMessage(const std::string& path, int32_t result, const std::string& hostError) {
  if (result == HOST_ERROR && !hostError.empty()) return hostError;
  if (result == ERROR_FILE_OPEN) return openMessage(path, result);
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

Outcome describeXwd(const FilterModule& module, const std::string& path, FileInfo& info) {
  CoreFile file = coreOpenFile(path.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (file == CORE_FILE_INVALID)
    return failure(ERROR_FILE_OPEN, openMessage(path, ERROR_FILE_OPEN));
  FileInfo answer{};
  InfoRequest request{};
  request.fileHandle = file;
  request.info = &answer;
  int32_t result = module.info(&request);
  coreCloseFile(file);
  if (result != SUCCESS) return failure(result, filterMessage(path, result, ""));
  info = answer;
  return Outcome{};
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
      format.palette = own.paletteColors();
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

struct SaveContext {
  RowSource* source = nullptr;
  bool wholeCopy = false;  // the converted copy is made whole
  BitmapRecord sourceRecord{};
  const SaveOptions* options = nullptr;
  ColourAnalysis analysis;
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

bool convertRow(SaveContext& ctx, uint8_t* out) {
  const BitmapRecord& c = ctx.converted;
  if (!ctx.source->readRow(ctx.rgb.data(), ctx.error)) {
    ctx.sourceFailed = true;
    return false;
  }
  if (c.bitsPerPixel == 32) {
    for (uint32_t x = 0; x < c.width; ++x) {
      out[4 * size_t{x}] = ctx.rgb[3 * size_t{x} + 2];
      out[4 * size_t{x} + 1] = ctx.rgb[3 * size_t{x} + 1];
      out[4 * size_t{x} + 2] = ctx.rgb[3 * size_t{x}];
      out[4 * size_t{x} + 3] = 0;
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
  }
  ctx->rgb.assign(size_t{width} * 3, 0);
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

  // First pass: the colours, to choose the depth and the palette.
  std::vector<uint8_t> rgb(size_t{ctx.sourceRecord.width} * 3);
  std::string error;
  for (uint32_t y = 0; y < height; ++y) {
    if (!ctx.source->readRow(rgb.data(), error)) {
      result.result = HOST_ERROR;
      result.message = error;
      result.hostSide = true;
      return result;
    }
    ctx.analysis.addRow(rgb.data(), ctx.sourceRecord.width);
    reportProgress(ctx, y + 1);
  }
  result.colours = ctx.analysis.distinctColours();
  result.manyColours = !ctx.analysis.exact();
  result.depth =
      options.depth != 0 ? options.depth : losslessDepth(result.colours, ctx.analysis.exact());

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
  ctx.source = &source;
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
    std::vector<RGBQuad> colours = bitmap.paletteColors();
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
