// SPDX-License-Identifier: MIT
#include "tools/xwdtool/cli.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "xwdfilter_version.h"

namespace xwdtool {

namespace {

// Reads decimal digits only: a sign, a space or an empty text fails, and out is then left
// untouched. The limit of nine characters is what rules out overflow, as 999999999 fits even a
// 32-bit unsigned long. Leading zeros count towards the nine.
bool parseUnsigned(const std::string& text, unsigned long& out) {
  if (text.empty() || text.size() > 9) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  out = value;
  return true;
}

#if defined(_WIN32)
// The set of characters that end a folder's name, for searching; kSeparator is the single one
// written when a path is joined.
constexpr const char* kSeparators = "/\\";
constexpr char kSeparator = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
#endif

// Wording for error messages only. What --to accepts is decided by kindFromWord and writableKind,
// so the two have to be kept in step by hand.
constexpr const char* kFormats = "xwd, png, pam, ppm, pgm, pbm or pnm";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(const std::string& text, size_t i) {
  // Past the end this gives 0x100, which no byte can equal and which fails every range test below,
  // so a sequence cut short at the end of the text is malformed without separate length checks.
  auto at = [&](size_t k) -> unsigned { return k < text.size() ? uint8_t(text[k]) : 0x100u; };
  auto tail = [&](size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
  const unsigned lead = at(i);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0, as does a
  // stray continuation byte from 0x80 to 0xBF.
  if (lead >= 0xC2 && lead <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms and no surrogates.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    // Only the second byte has a range that depends on the lead. E0 80 80 is refused because 0x80
    // is below 0xA0, and ED A0 80, a surrogate, because 0xA0 is above 0x9F.
    return at(i + 1) >= low && at(i + 1) <= high && tail(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms and nothing past U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return at(i + 1) >= low && at(i + 1) <= high && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

// A result whose ok keeps its default of false. Options read so far are dropped, so a caller may
// use only error from it.
Parsed fail(std::string message) {
  Parsed parsed;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

// Walks the text one UTF-8 sequence at a time, with utf8Length deciding how far each step goes.
// Longer sequences are copied whole, and single bytes are escaped where JSON or a terminal would
// trip over them.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    const size_t length = utf8Length(text, i);
    if (length == 0) {
      // Only one byte is skipped, so that a good character after a bad byte is still found. The
      // cut-off pair E2 82 at the end of a text gives two replacement characters, one for each
      // byte.
      out += "\\ufffd";
      ++i;
    } else if (length > 1) {
      out.append(text, i, length);
      i += length;
    } else {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += char(c);
      }
      ++i;
    }
  }
  return out + "\"";
}

std::string usageText() {
  return "usage: xwdtool info [--json] FILE...\n"
         "       xwdtool convert [options] IN OUT\n"
         "       xwdtool convert [options] --to FORMAT -o DIR FILE...\n"
         "       xwdtool --help | --version\n"
         "\n"
         "info      one line a file: the XWD header as stored (version, layout, size,\n"
         "          depth, bits per pixel, visual class, byte and bit order, unit, pad,\n"
         "          masks, colormap, window name) and what a host is given\n"
         "convert   XWD to PNG, PAM, PPM, PGM, PBM or PNM, and those to XWD, by the\n"
         "          output's extension or --to\n"
         "\n"
         "A file named - is standard input, or standard output, which needs --to.\n"
         "\n"
         "options:\n"
         "  --json              info: print a JSON array instead of lines (a byte of a\n"
         "                      file name that is not UTF-8 is shown as U+FFFD)\n"
         "  --xwd-version 7|6   XWD output: version 7 (X11, the default) or 6 (X10)\n"
         "  --depth N           XWD output: 1, 4 or 8 bits a pixel with 2, 16 or 256\n"
         "                      colours, or 24 for full colour, stored as 32-bit\n"
         "                      TrueColor pixels (16 and 32 give the same file as 24;\n"
         "                      version 6 holds at most 8 bits, so deeper requests\n"
         "                      become 256 colours there); by default the smallest\n"
         "                      that holds the picture without loss\n"
         "  --no-dither         when colours must be reduced, map each to the nearest\n"
         "                      instead of spreading the error\n"
         "  --background COLOR  the colour laid under transparent parts of PNG and PAM\n"
         "                      input: white (the default), an X colour name (black,\n"
         "                      light gray, ...), #rgb or #rrggbb\n"
         "  -t, --to FORMAT     xwd, png, pam, ppm, pgm, pbm or pnm: a batch's outputs,\n"
         "                      or one output's when its name does not say (as for -)\n"
         "  -o DIR              batch: the folder for the outputs (made if missing);\n"
         "                      a name with a picture's extension is refused unless\n"
         "                      it is a folder: one output is named after its input\n"
         "  --png-level N       PNG output: 0 (fastest, largest) to 12 (slowest,\n"
         "                      smallest); by default 2 for colour and grey, 6 for\n"
         "                      palettes and greys under 8 bits\n"
         "  -j N                batch: convert N files at a time\n"
         "  -q, --quiet         no progress line and no notes\n"
         "  --module PATH       the filter module to load (default: beside xwdtool)\n"
         "  -h, --help          this text\n"
         "  --version           xwdtool's version\n"
         "\n"
         "A note on standard error tells what a conversion lost: colours reduced,\n"
         "transparency laid over the background, 16-bit samples reduced to 8 bits.\n"
         ".pnm output is PBM for a black-and-white picture, PGM for grey, else PPM.\n"
         "Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.\n";
}

std::string printableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string versionText() { return std::string("xwdtool (xwdfilter) ") + XWDFILTER_VERSION + "\n"; }

// Works on the text alone and touches no file. parseArguments calls it to find clashing outputs
// and runBatch to name them, so both see the same path for the same input.
std::string batchOutputPath(const std::string& outDir, const std::string& input,
                            xwdhost::FileKind kind) {
  size_t slash = input.find_last_of(kSeparators);
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  // Only the last extension goes: shots/a.b.xwd becomes a.b before the new one is added. A dot in
  // first place is part of the name, so .hidden is kept whole.
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  std::string folder = outDir;
  // The separator is added only where outDir lacks one, so out and out/ give the same path. An
  // empty outDir stays empty, which leaves a path relative to the current folder.
  if (!folder.empty() && std::string(kSeparators).find(folder.back()) == std::string::npos) {
    folder += kSeparator;
  }
  return folder + name + "." + xwdhost::kindExtension(kind);
}

namespace {

// X matches colour names without regard to case or spaces: "Light Gray"
// is "lightgray".
std::string colourKey(const std::string& name) {
  std::string key;
  for (unsigned char c : name) {
    if (c != ' ') key += static_cast<char>(std::tolower(c));
  }
  return key;
}

// The X colours most asked for, for systems without X's colour database.
struct NamedColour {
  const char* key;
  xwdhost::Rgb colour;
};
constexpr NamedColour kCommonColours[] = {
    {"red", {255, 0, 0}},           {"green", {0, 255, 0}},        {"blue", {0, 0, 255}},
    {"yellow", {255, 255, 0}},      {"cyan", {0, 255, 255}},       {"magenta", {255, 0, 255}},
    {"gray", {190, 190, 190}},      {"grey", {190, 190, 190}},     {"lightgray", {211, 211, 211}},
    {"lightgrey", {211, 211, 211}}, {"darkgray", {169, 169, 169}}, {"darkgrey", {169, 169, 169}},
    {"orange", {255, 165, 0}},      {"purple", {160, 32, 240}},    {"brown", {165, 42, 42}},
    {"pink", {255, 192, 203}},      {"navy", {0, 0, 128}},         {"maroon", {176, 48, 96}},
};

}  // namespace

bool colourFromDatabase(const std::string& name, const std::string& database,
                        xwdhost::Rgb& colour) {
  std::ifstream in(database);
  const std::string key = colourKey(name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '!') continue;
    std::istringstream fields(line);
    int r = -1, g = -1, b = -1;
    if (!(fields >> r >> g >> b) || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
      continue;
    }
    std::string rest;
    std::getline(fields, rest);
    if (colourKey(rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()))) == key) {
      colour = xwdhost::Rgb{uint8_t(r), uint8_t(g), uint8_t(b)};
      return true;
    }
  }
  return false;
}

namespace {

bool namedColour(const std::string& name, xwdhost::Rgb& colour) {
  for (const char* database : {"/etc/X11/rgb.txt", "/usr/share/X11/rgb.txt"}) {
    if (colourFromDatabase(name, database, colour)) return true;
  }
  const std::string key = colourKey(name);
  for (const NamedColour& known : kCommonColours) {
    if (key == known.key) {
      colour = known.colour;
      return true;
    }
  }
  return false;
}

}  // namespace

bool parseColour(const std::string& text, xwdhost::Rgb& colour) {
  std::string word = text;
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "white") {
    colour = xwdhost::Rgb{255, 255, 255};
    return true;
  }
  if (word == "black") {
    colour = xwdhost::Rgb{0, 0, 0};
    return true;
  }
  if (word.empty()) return false;
  if (word[0] != '#') return namedColour(text, colour);
  if (word.size() != 4 && word.size() != 7) return false;
  if (word[0] != '#') return false;
  int digits[6] = {};
  for (size_t i = 1; i < word.size(); ++i) {
    digits[i - 1] = hexDigit(word[i]);
    if (digits[i - 1] < 0) return false;
  }
  // #rgb is #rrggbb with each digit doubled.
  auto channel = [&](int i) {
    return word.size() == 4 ? uint8_t(digits[i] * 17)
                            : uint8_t(digits[2 * i] * 16 + digits[2 * i + 1]);
  };
  colour = xwdhost::Rgb{channel(0), channel(1), channel(2)};
  return true;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& words) {
#if defined(_WIN32)
  std::vector<std::string> out;
  for (const std::string& word : words) {
    const size_t slash = word.find_last_of(kSeparators);
    // The separator stays on the end, because the search returns bare file names and this text is
    // put in front of each to make a usable path again.
    const std::string folder = slash == std::string::npos ? "" : word.substr(0, slash + 1);
    // The search for * and ? starts after the folder, so one in a folder's name does not count and
    // the word is passed on as it is.
    if (word.find_first_of("*?", folder.size()) == std::string::npos) {
      out.push_back(word);
      continue;
    }
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(word.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // Folders can match a pattern such as * too, but only files can be read as pictures.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          found.push_back(folder + entry.cFileName);
        }
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
    // Sorting is within one word's matches. The words themselves keep the order in which they were
    // given.
    std::sort(found.begin(), found.end());
    if (found.empty()) found.push_back(word);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
#else
  return words;
#endif
}

Parsed parseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  bool haveCommand = false;
  bool endOfOptions = false;
  bool sawJobs = false;
  bool sawPngLevel = false;
  bool sawTo = false;
  bool sawOut = false;
  bool sawJson = false;
  bool sawBackground = false;

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!haveCommand) {
        if (arg == "info") {
          o.command = Command::Info;
        } else if (arg == "convert") {
          o.command = Command::Convert;
        } else if (arg == "help") {
          o.command = Command::Help;
        } else {
          return fail("unknown command '" + arg + "'; the commands are info and convert");
        }
        haveCommand = true;
      } else {
        o.files.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    // --name=value, -jN, -oDIR and -tFORMAT carry their value in the same
    // word.
    std::string name = arg, value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o' || arg[1] == 't')) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inlineValue = true;
    }
    auto takeValue = [&](std::string& out) -> bool {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto flag = [&](void) -> bool { return !inlineValue; };

    if (name == "-h" || name == "--help") {
      o.command = Command::Help;
      parsed.ok = true;
      return parsed;
    } else if (name == "--version") {
      // Once the XWD version of the output; a script that still means that
      // is stopped rather than served the program's version.
      const std::string next = inlineValue ? value : i + 1 < args.size() ? args[i + 1] : "";
      if (inlineValue || next == "6" || next == "7") {
        return fail("--version prints xwdtool's version; the XWD version of the output is " +
                    std::string("--xwd-version ") + (next.empty() ? "7|6" : next));
      }
      o.command = Command::Version;
      parsed.ok = true;
      return parsed;
    } else if (name == "--json" && flag()) {
      o.json = true;
      sawJson = true;
    } else if ((name == "-q" || name == "--quiet") && flag()) {
      o.quiet = true;
    } else if (name == "--no-dither" && flag()) {
      o.dither = false;
      o.xwdOptionGiven = true;
    } else if (name == "--xwd-version") {
      std::string v;
      if (!takeValue(v)) return fail("--xwd-version needs a value: 7 or 6");
      if (v == "7") {
        o.xwdFormat = FORMAT_XWD11;
      } else if (v == "6") {
        o.xwdFormat = FORMAT_XWD10;
      } else {
        return fail("--xwd-version must be 7 or 6, not '" + v + "'");
      }
      o.xwdOptionGiven = true;
    } else if (name == "--depth") {
      std::string v;
      unsigned long d = 0;
      if (!takeValue(v)) return fail("--depth needs a value: 1, 4, 8, 16, 24 or 32");
      if (!parseUnsigned(v, d) || !(d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32)) {
        return fail("--depth must be 1, 4, 8, 16, 24 or 32, not '" + v + "'");
      }
      o.depth = int32_t(d);
      o.xwdOptionGiven = true;
    } else if (name == "--background") {
      std::string v;
      if (!takeValue(v)) return fail("--background needs a colour: a name, #rgb or #rrggbb");
      if (!parseColour(v, o.background)) {
        return fail("--background must be an X colour name, #rgb or #rrggbb, not '" + v + "'");
      }
      sawBackground = true;
    } else if (name == "--png-level") {
      std::string v;
      unsigned long n = 0;
      // Appended, not "literal" + string, which g++ 12 at -O3 warns of (GCC bug 105651).
      std::string range = "from 0 to ";
      range += std::to_string(xwdhost::kPngLevelMax);
      if (!takeValue(v)) return fail("--png-level needs a level " + range);
      if (!parseUnsigned(v, n) || n > unsigned(xwdhost::kPngLevelMax)) {
        return fail("--png-level must be a number " + range + ", not '" + v + "'");
      }
      o.pngLevel = int(n);
      sawPngLevel = true;
    } else if (name == "-j" || name == "--jobs") {
      std::string v;
      unsigned long n = 0;
      if (!takeValue(v)) return fail("-j needs a number of files to convert at a time");
      if (!parseUnsigned(v, n) || n < 1 || n > 256) {
        return fail("-j must be a number from 1 to 256, not '" + v + "'");
      }
      o.jobs = unsigned(n);
      sawJobs = true;
    } else if (name == "-t" || name == "--to") {
      std::string v;
      if (!takeValue(v)) return fail(std::string("--to needs a format: ") + kFormats);
      o.to = xwdhost::kindFromWord(v);
      if (!xwdhost::writableKind(o.to)) {
        return fail(std::string("--to must be ") + kFormats + ", not '" + v + "'");
      }
      sawTo = true;
    } else if (name == "-o" || name == "--output-dir") {
      if (!takeValue(o.outDir) || o.outDir.empty()) return fail("-o needs a folder");
      sawOut = true;
    } else if (name == "--module") {
      if (!takeValue(o.modulePath) || o.modulePath.empty()) return fail("--module needs a path");
    } else {
      return fail("unknown option '" + arg + "'");
    }
  }

  if (!haveCommand) {
    if (o.command == Command::Help) return fail("no command given: info or convert");
  }
  switch (o.command) {
    case Command::Help:
    case Command::Version:
      break;
    case Command::Info:
      if (o.files.empty()) return fail("info needs at least one file");
      if (o.xwdOptionGiven || sawJobs || sawTo || sawOut || sawBackground || sawPngLevel) {
        return fail("info takes only --json, --quiet and --module");
      }
      o.files = expandWildcards(o.files);
      if (std::count(o.files.begin(), o.files.end(), "-") > 1) {
        return fail("standard input (-) can be read only once");
      }
      break;
    case Command::Convert: {
      if (sawJson) return fail("--json is for info");
      o.batch = sawOut;
      xwdhost::FileKind out = o.to;
      if (o.batch) {
        std::error_code ec;
        if (o.outDir == "-") {
          return fail(
              "-o names a folder; to write to standard output, convert one file: "
              "xwdtool convert IN - --to FORMAT");
        }
        if (xwdhost::kindFromName(o.outDir) != xwdhost::FileKind::Unknown &&
            !std::filesystem::is_directory(o.outDir, ec)) {
          return fail("-o names the folder for the outputs, and '" + o.outDir +
                      "' looks like a file name; to name the output, give it after the input: "
                      "xwdtool convert IN " +
                      o.outDir);
        }
        if (!sawTo) return fail("a batch conversion needs --to FORMAT");
        if (o.files.empty()) return fail("a batch conversion needs at least one input file");
        o.files = expandWildcards(o.files);
        if (std::find(o.files.begin(), o.files.end(), "-") != o.files.end()) {
          return fail(
              "standard input (-) cannot be part of a batch; convert it on its own: "
              "xwdtool convert - OUT");
        }
        std::set<std::string> outputs;
        for (const std::string& in : o.files) {
          std::string path = batchOutputPath(o.outDir, in, o.to);
          if (!outputs.insert(path).second) {
            return fail("two inputs would both be written to " + path);
          }
        }
      } else {
        if (sawTo && o.files.size() != 2) return fail("a batch conversion needs -o DIR");
        if (o.files.size() != 2) {
          return fail("convert needs an input and an output file (or --to FORMAT -o DIR FILE...)");
        }
        if (sawJobs) return fail("-j is for batch conversions (--to FORMAT -o DIR FILE...)");
        const std::string& name = o.files[1];
        const xwdhost::FileKind named =
            name == "-" ? xwdhost::FileKind::Unknown : xwdhost::kindFromName(name);
        if (sawTo) {
          if (named != xwdhost::FileKind::Unknown && named != o.to) {
            return fail("the output '" + name + "' is named as " + xwdhost::kindExtension(named) +
                        " but --to asks for " + xwdhost::kindExtension(o.to) +
                        " (a batch also needs -o DIR)");
          }
        } else if (name == "-") {
          return fail(std::string("writing to standard output (-) needs --to FORMAT: ") + kFormats);
        } else if (!xwdhost::writableKind(named)) {
          return fail("cannot tell what to write from the name '" + name +
                      "'; use .xwd, .png, .pam, .ppm, .pgm, .pbm or .pnm, or --to FORMAT");
        } else {
          out = named;
        }
      }
      if (o.xwdOptionGiven && out != xwdhost::FileKind::Xwd) {
        return fail("--xwd-version, --depth and --no-dither only apply to XWD output");
      }
      if (o.pngLevel >= 0 && out != xwdhost::FileKind::Png) {
        return fail("--png-level only applies to PNG output");
      }
      break;
    }
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace xwdtool
