// SPDX-License-Identifier: MIT
// The xwdtool command line: what a person asked for, or why it cannot be
// done as asked.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/xwdhost.h"
#include "tools/hostlib/image_io.h"

namespace xwdtool {

enum class Command { Help, Version, Info, Convert };

struct Options {
  Command command = Command::Help;
  // info: the files; convert: IN OUT, or the batch's inputs. "-" is
  // standard input or output.
  std::vector<std::string> files;
  bool json = false;
  bool quiet = false;
  bool dither = true;
  uint32_t xwdFormat = FORMAT_XWD11;
  int32_t depth = 0;  // 0: the smallest that holds the picture
  bool xwdOptionGiven = false;
  unsigned jobs = 1;
  int pngLevel = -1;  // -1: each picture type's default
  bool batch = false;
  // The output's kind: a batch's, or one conversion's when given (needed
  // for standard output); Unknown takes it from the output's name.
  xwdhost::FileKind to = xwdhost::FileKind::Unknown;
  std::string outDir;
  xwdhost::Rgb background{255, 255, 255};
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
// The text of xwdtool --version.
std::string versionText();

// The output path of a batch conversion: outDir/<input name less its
// extension>.<extension of kind>. On Windows a backslash also ends a
// folder's name, and one joins the folder and the name.
std::string batchOutputPath(const std::string& outDir, const std::string& input,
                            xwdhost::FileKind kind);

// A --background value: white, black, #rgb or #rrggbb, case ignored.
bool parseColour(const std::string& text, xwdhost::Rgb& colour);
// A colour of an X colour database (rgb.txt: "R G B name" lines), matched
// as X matches names: without regard to case or spaces.
bool colourFromDatabase(const std::string& name, const std::string& database, xwdhost::Rgb& colour);

// Words with * or ? in their last part, as the files they match in name
// order (a word that matches none stays as it is). Only on Windows, whose
// shells leave that to the program; elsewhere words come back unchanged.
std::vector<std::string> expandWildcards(const std::vector<std::string>& words);

// A file name as a line of text shows it: control characters (a newline
// would split the line, an escape sequence would reach the terminal)
// written as \n, \t, \r or \xHH, everything else as it is.
std::string printableName(const std::string& name);

// text as a JSON string, quotes included. Control characters are escaped;
// a byte that is not part of well-formed UTF-8 (a file name need not be)
// becomes U+FFFD, written \ufffd, so that the output is always valid JSON.
std::string jsonString(const std::string& text);

// Runs one file's work. Running out of memory (or another exception) ends
// that file's work only: the text to report for it instead of an abort,
// "" when the work returned. What the work was writing is removed as the
// exception passes.
template <typename Work>
std::string runGuarded(Work&& work) {
  try {
    work();
    return "";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("stopped by an internal error: ") + e.what();
  }
}

}  // namespace xwdtool
