// The xwdtool command line: what a person asked for, or why it cannot be
// done as asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/xwdhost.h"
#include "tools/hostlib/image_io.h"

namespace xwdtool {

enum class Command { Help, Info, Convert };

struct Options {
  Command command = Command::Help;
  std::vector<std::string> files;  // info: the files; convert: IN OUT, or the batch's inputs
  bool json = false;
  bool quiet = false;
  bool dither = true;
  uint32_t xwdFormat = FORMAT_XWD11;
  int32_t depth = 0;  // 0: the smallest that holds the picture
  bool xwdOptionGiven = false;
  unsigned jobs = 1;
  bool batch = false;
  xwdhost::FileKind to = xwdhost::FileKind::Unknown;
  std::string outDir;
  std::string modulePath;  // empty: beside the program
};

struct Parsed {
  bool ok = false;
  Options options;
  std::string error;  // one sentence, for "xwdtool: <error>"
};

// args are the words after the program name.
Parsed parseArguments(const std::vector<std::string>& args);

// The text of xwdtool --help.
std::string usageText();

// The output path of a batch conversion: outDir/<input name less its
// extension>.<extension of kind>.
std::string batchOutputPath(const std::string& outDir, const std::string& input,
                            xwdhost::FileKind kind);

}  // namespace xwdtool
