// SPDX-License-Identifier: MIT
// The host side of the filter's three requests: describe a file through an
// open kernel handle, load it row by row into a host bitmap or straight on
// to a sink, and save a picture through the convert, get-row and release
// callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/xwd_format.h"
#include "host/xwdhost.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/host_bitmap.h"
#include "tools/hostlib/row_source.h"

namespace xwdhost {

// What a request came to: the filter's result code (or HOST_ERROR) and a
// plain-words message when it failed.
struct Outcome {
  int32_t result = SUCCESS;
  std::string message;
  // The failure was the sink's (a load) or the source's (a save), not the
  // filter's or the XWD file's.
  bool hostSide = false;
  bool ok() const { return result == SUCCESS; }
};

// Rows done so far out of the total; called as the work goes on.
using Progress = std::function<void(uint32_t done, uint32_t total)>;

// fltInfo on path, opened by the host for the call.
Outcome describeXwd(const FilterModule& module, const std::string& path, FileInfo& info);
// An XWD file's header as it is stored, read with the module's own
// definitions (format/xwd_format.h) and held in host order.
struct StoredHeader {
  uint32_t version = 0;    // XWD_FILE_VERSION_11 (7) or XWD_FILE_VERSION_10 (6)
  XWDFileHeader v7{};      // version 7
  X10Header v6{};          // version 6
  std::string windowName;  // the name after the header, up to its first NUL
};
// The most of a window name that is read.
constexpr uint32_t kWindowNameMax = 4096;
// fltInfo on path and then its header as stored, which must pass the checks
// describe and load make, through one open of the file.
Outcome describeStored(const FilterModule& module, const std::string& path, FileInfo& info,
                       StoredHeader& header);
// Names of stored values: "ZPixmap", "XYFormat" (version 6), "TrueColor",
// "MSBFirst"; for a value with no name, the number.
std::string layoutName(const StoredHeader& header);
std::string visualClassName(uint32_t visualClass);
std::string orderName(uint32_t order);

// "XWD11", "XWD10", or the number for another format.
std::string formatName(uint32_t format);
// FileInfo.compression as text.
std::string compressionName(const FileInfo& info);

// What a load delivers, known before the first row.
struct LoadedFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;  // bits per pixel of the host bitmap
  uint32_t bytesPerLine = 0;
  std::vector<RGBQuad> palette;  // the attached palette; empty when none
};

class LoadSink {
 public:
  virtual ~LoadSink() = default;
  virtual bool begin(const LoadedFormat& format, std::string& error) = 0;
  // One row as the filter delivered it: bytesPerLine bytes, top row first.
  virtual bool row(uint32_t index, const uint8_t* row, std::string& error) = 0;
  virtual bool finish(std::string& error) = 0;
};

// Describes path, makes a host bitmap of the depth the filter reports and
// loads the file into it (keep given) and/or on to sink (either may be
// null). The palette the filter attaches stays with the bitmap. A file
// smaller than a bit for every pixel described is refused
// (ERROR_FILE_READ) before anything is sized from the description. An
// exception from the sink or progress during the load ends it with
// HOST_ERROR and never crosses the filter's frames; running out of memory
// anywhere in a load or a save is a HOST_ERROR result, not an exception.
Outcome loadXwd(const FilterModule& module, const std::string& path, LoadSink* sink,
                HostBitmap* keep, const Progress& progress = {});

struct SaveOptions {
  uint32_t format = FORMAT_XWD11;  // FORMAT_XWD11 or FORMAT_XWD10
  int32_t depth = 0;               // requested bits per pixel; 0 picks one
  bool dither = true;              // when colours must be reduced
  Progress progress;
};

struct SaveResult : Outcome {
  int32_t depth = 0;         // the depth requested of the filter
  int32_t targetDepth = 0;   // the depth the filter asked the host for
  bool reduced = false;      // colours were merged to fit the depth
  size_t colours = 0;        // distinct colours of the source, when counted
  bool manyColours = false;  // more than could be counted exactly
};

// The smallest depth that holds colours distinct colours without loss
// (1, 4 or 8), else 24.
int32_t losslessDepth(size_t colours, bool countedExactly);

// Saves the rows of source as path, reading the source once where the
// picture allows: for a depth of 0 its colours are counted until one past
// 256 shows, and the rows counted are kept (as one index a pixel, up to
// 16 Mi pixels) for the filter to fetch; a depth over 8 needs no count. A
// palette for more colours than it holds (or a picture too large to keep)
// reads the source again from the top. The filter must fetch rows top to
// bottom.
SaveResult saveXwd(const FilterModule& module, const std::string& path, RowSource& source,
                   const SaveOptions& options);
// Saves a host bitmap: the converted copy is made whole, in the bitmap's
// own orientation, and rows are fetched in the order the filter asks.
SaveResult saveXwdBitmap(const FilterModule& module, const std::string& path,
                         const HostBitmap& bitmap, const SaveOptions& options);

}  // namespace xwdhost
