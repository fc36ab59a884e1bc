// One file to another: XWD to PNG, PAM, PPM, PGM or PNM and back, and XWD
// to XWD, through the filter. The output is written beside its target and
// renamed over it only when everything succeeded.
#pragma once

#include <string>

#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/image_io.h"
#include "tools/hostlib/xwd_host.h"

namespace xwdhost {

struct ConvertOptions {
  uint32_t xwdFormat = FORMAT_XWD11;  // for XWD output
  int32_t depth = 0;                  // for XWD output; 0 picks the smallest lossless
  bool dither = true;
  Progress progress;
};

struct ConvertReport {
  bool ok = false;
  std::string file;     // the file the message is about
  std::string message;  // why it failed
  std::string note;     // something worth telling on success (colours reduced)
};

// outputKind Unknown takes the kind from the output's extension. Running
// out of memory is a failure that names the input.
ConvertReport convertFile(const FilterModule& module, const std::string& input,
                          const std::string& output, FileKind outputKind,
                          const ConvertOptions& options);

}  // namespace xwdhost
