// SPDX-License-Identifier: MIT
// The host's readers and sinks: the bytes after the first are read as a
// PNG, netpbm or XWD file and converted as xwdtool converts them, to XWD
// (through the real module and imgcore), PNG, PAM, PPM, PGM or PNM, with
// the depth, version and dithering the first byte picks. What was written
// is read back and must be the picture the input gives; a failure must
// say why, name one of the two files and leave no output behind.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_host.h"
#include "host/xwdfilter.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/host_bitmap.h"
#include "tools/hostlib/image_io.h"
#include "tools/hostlib/xwd_host.h"

namespace xwdfuzz {

namespace {

namespace fs = std::filesystem;
using xwdhost::FileKind;

struct Target {
  FileKind kind;
  uint32_t xwdFormat;
};
constexpr Target kTargets[8] = {
    {FileKind::Xwd, FORMAT_XWD11}, {FileKind::Xwd, FORMAT_XWD10}, {FileKind::Png, FORMAT_XWD11},
    {FileKind::Pam, FORMAT_XWD11}, {FileKind::Ppm, FORMAT_XWD11}, {FileKind::Pgm, FORMAT_XWD11},
    {FileKind::Pnm, FORMAT_XWD11}, {FileKind::Xwd, FORMAT_XWD11},
};
constexpr int32_t kDepths[8] = {0, 1, 4, 8, 24, 0, 24, 0};

// Pictures up to this many pixels are decoded whole to be compared.
constexpr uint64_t kComparedPixels = uint64_t{1} << 20;

const xwdhost::FilterModule& module() {
  static const xwdhost::FilterModule filter(xwdhost::FilterEntryPoints{fltInfo, fltLoad, fltSave});
  return filter;
}

// A conversion writes beside its target and renames, so the outputs go to
// a real folder, removed when the run ends.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/xwdfuzz-image-XXXXXX";
    if (mkdtemp(name) == nullptr) fail("mkdtemp failed", errno);
    path_ = name;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }

 private:
  std::string path_;
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // empty when too large to compare
};

bool readRows(xwdhost::RowSource& source, Picture& picture) {
  picture.width = source.width();
  picture.height = source.height();
  if (uint64_t{picture.width} * picture.height > kComparedPixels) return true;
  picture.rgb.resize(size_t{picture.width} * picture.height * 3);
  std::string error;
  for (uint32_t y = 0; y < picture.height; ++y) {
    if (!source.readRow(picture.rgb.data() + size_t{y} * picture.width * 3, error)) return false;
  }
  return true;
}

// The picture of a file as the host reads it: XWD through a whole-bitmap
// load, the others through their readers.
bool decode(const std::string& path, FileKind kind, Picture& picture) {
  if (kind == FileKind::Xwd) {
    xwdhost::HostBitmap bitmap;
    if (!xwdhost::loadXwd(module(), path, nullptr, &bitmap).ok()) return false;
    return readRows(*bitmap.rows(), picture);
  }
  std::string error;
  std::unique_ptr<xwdhost::RowSource> source = xwdhost::openImageSource(kind, path, error);
  return source != nullptr && readRows(*source, picture);
}

std::vector<uint8_t> lumaOf(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(rgb.size());
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    out[i] = out[i + 1] = out[i + 2] = xwdhost::luma(xwdhost::Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
  }
  return out;
}

}  // namespace

int fuzzImage(const uint8_t* data, size_t size) {
  setLastResult(NOT_RUN);
  if (size < 1) return 0;
  static MemoryFile input("xwdfuzz-image");
  static Scratch scratch;
  input.replace(data + 1, size - 1);
  const Target target = kTargets[data[0] & 7];
  xwdhost::ConvertOptions options;
  options.xwdFormat = target.xwdFormat;
  options.depth = kDepths[(data[0] >> 3) & 7];
  options.dither = (data[0] & 0x40) != 0;
  const std::string output = scratch.path() + "/out." + xwdhost::kindExtension(target.kind);

  const xwdhost::ConvertReport report =
      xwdhost::convertFile(module(), input.path(), output, target.kind, options);
  const std::vector<std::string> left = scratch.names();
  if (!report.ok) {
    if (report.message.empty()) fail("a conversion failed without a message");
    if (report.file != input.path() && report.file != output) {
      fail("a failure names neither the input nor the output");
    }
    if (!left.empty()) fail("a failed conversion left a file behind", long(left.size()));
    setLastResult(0);
    expectNoOpenHandles();
    return 0;
  }
  if (left.size() != 1) fail("a conversion left other files than its output", long(left.size()));
  setLastResult(SUCCESS);

  // What was converted reads back as the picture the input gives.
  const FileKind inKind = xwdhost::sniffKind(input.path());
  Picture in, out;
  if (!decode(input.path(), inKind, in)) fail("converted, yet the input does not read again");
  const FileKind outKind = target.kind == FileKind::Pnm ? xwdhost::sniffKind(output) : target.kind;
  if (!decode(output, outKind, out)) fail("the output does not read back");
  if (out.width != in.width || out.height != in.height) {
    fail("the output's size is not the input's", out.width, out.height);
  }
  // A save that merged colours says so; one that did not keeps them all.
  const bool exact = target.kind != FileKind::Xwd || report.note.empty();
  if (exact && !in.rgb.empty()) {
    const std::vector<uint8_t> want = target.kind == FileKind::Pgm ? lumaOf(in.rgb) : in.rgb;
    const std::vector<uint8_t> got = target.kind == FileKind::Pgm ? lumaOf(out.rgb) : out.rgb;
    if (got != want) {
      size_t at = 0;
      while (at < got.size() && got[at] == want[at]) ++at;
      fail("the output is not the input's picture at byte", long(at), long(got.size()));
    }
  }
  fs::remove(output);
  expectNoOpenHandles();
  return 0;
}

}  // namespace xwdfuzz
