// SPDX-License-Identifier: MIT
// One file to another: XWD to PNG, PAM, PPM, PGM, PBM or PNM and back, and
// XWD to XWD, through the filter. The output is written beside its target
// and renamed over it only when everything succeeded. "-" is standard
// input or output.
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
  Rgb background{255, 255, 255};  // laid under transparent parts of the input
  Progress progress;
};

struct ConvertReport {
  bool ok = false;
  std::string file;     // the file the message is about
  std::string message;  // why it failed
  std::string note;     // what was lost on success (colours reduced, alpha flattened)
};

// outputKind Unknown takes the kind from the output's extension; output
// "-" needs one. An input that cannot seek (standard input as "-", a pipe)
// is copied first (input_file.h). Messages call "-" standard input or
// output. Running out of memory is a failure that names the input.
ConvertReport convertFile(const FilterModule& module, const std::string& input,
                          const std::string& output, FileKind outputKind,
                          const ConvertOptions& options);

}  // namespace xwdhost
