#include "tools/xwdtool/cli.h"

#include <cstdio>
#include <set>

namespace xwdtool {

namespace {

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

bool writable(xwdhost::FileKind kind) {
  using xwdhost::FileKind;
  return kind == FileKind::Xwd || kind == FileKind::Png || kind == FileKind::Pam ||
         kind == FileKind::Ppm || kind == FileKind::Pgm || kind == FileKind::Pnm;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(const std::string& text, size_t i) {
  auto at = [&](size_t k) -> unsigned { return k < text.size() ? uint8_t(text[k]) : 0x100u; };
  auto tail = [&](size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
  const unsigned lead = at(i);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms and no surrogates.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return at(i + 1) >= low && at(i + 1) <= high && tail(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms and nothing past U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return at(i + 1) >= low && at(i + 1) <= high && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

Parsed fail(std::string message) {
  Parsed parsed;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    const size_t length = utf8Length(text, i);
    if (length == 0) {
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
         "\n"
         "info      one line a file: format, size, bits per pixel, image size, compression\n"
         "convert   XWD to PNG, PAM, PPM, PGM or PNM, and those to XWD, by file extension\n"
         "\n"
         "options:\n"
         "  --json            info: print a JSON array instead of lines (a byte of a\n"
         "                    file name that is not UTF-8 is shown as U+FFFD)\n"
         "  --version 7|6     XWD output: version 7 (X11, the default) or 6 (X10)\n"
         "  --depth N         XWD output: 1, 4 or 8 bits a pixel with 2, 16 or 256 colours,\n"
         "                    or 24 for full colour, stored as 32-bit TrueColor pixels\n"
         "                    (16 and 32 give the same file as 24; version 6 holds at\n"
         "                    most 8 bits, so deeper requests become 256 colours there);\n"
         "                    by default the smallest that holds the picture without loss\n"
         "  --no-dither       when colours must be reduced, map each to the nearest\n"
         "                    instead of spreading the error\n"
         "  --to FORMAT       batch: xwd, png, pam, ppm, pgm or pnm\n"
         "  -o DIR            batch: the folder for the outputs (made if missing)\n"
         "  -j N              batch: convert N files at a time\n"
         "  -q, --quiet       no progress line and no notes\n"
         "  --module PATH     the filter module to load (default: beside xwdtool)\n"
         "  -h, --help        this text\n"
         "\n"
         "Transparent parts of PNG and PAM input are laid over white.\n"
         "Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.\n";
}

std::string batchOutputPath(const std::string& outDir, const std::string& input,
                            xwdhost::FileKind kind) {
  size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  std::string folder = outDir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name + "." + xwdhost::kindExtension(kind);
}

Parsed parseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  bool haveCommand = false;
  bool endOfOptions = false;
  bool sawJobs = false;
  bool sawTo = false;
  bool sawOut = false;
  bool sawJson = false;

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
    // --name=value and -jN carry their value in the same word.
    std::string name = arg, value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o')) {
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
    } else if (name == "--json" && flag()) {
      o.json = true;
      sawJson = true;
    } else if ((name == "-q" || name == "--quiet") && flag()) {
      o.quiet = true;
    } else if (name == "--no-dither" && flag()) {
      o.dither = false;
      o.xwdOptionGiven = true;
    } else if (name == "--version") {
      std::string v;
      if (!takeValue(v)) return fail("--version needs a value: 7 or 6");
      if (v == "7") {
        o.xwdFormat = FORMAT_XWD11;
      } else if (v == "6") {
        o.xwdFormat = FORMAT_XWD10;
      } else {
        return fail("--version must be 7 or 6, not '" + v + "'");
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
    } else if (name == "-j" || name == "--jobs") {
      std::string v;
      unsigned long n = 0;
      if (!takeValue(v)) return fail("-j needs a number of files to convert at a time");
      if (!parseUnsigned(v, n) || n < 1 || n > 256) {
        return fail("-j must be a number from 1 to 256, not '" + v + "'");
      }
      o.jobs = unsigned(n);
      sawJobs = true;
    } else if (name == "--to") {
      std::string v;
      if (!takeValue(v)) return fail("--to needs a format: xwd, png, pam, ppm, pgm or pnm");
      o.to = xwdhost::kindFromWord(v);
      if (!writable(o.to)) {
        return fail("--to must be xwd, png, pam, ppm, pgm or pnm, not '" + v + "'");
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
      break;
    case Command::Info:
      if (o.files.empty()) return fail("info needs at least one file");
      if (o.xwdOptionGiven || sawJobs || sawTo || sawOut) {
        return fail("info takes only --json, --quiet and --module");
      }
      break;
    case Command::Convert: {
      if (sawJson) return fail("--json is for info");
      o.batch = sawTo || sawOut;
      if (o.batch) {
        if (!sawTo) return fail("a batch conversion needs --to FORMAT");
        if (!sawOut) return fail("a batch conversion needs -o DIR");
        if (o.files.empty()) return fail("a batch conversion needs at least one input file");
        std::set<std::string> outputs;
        for (const std::string& in : o.files) {
          std::string out = batchOutputPath(o.outDir, in, o.to);
          if (!outputs.insert(out).second) {
            return fail("two inputs would both be written to " + out);
          }
        }
        if (o.xwdOptionGiven && o.to != xwdhost::FileKind::Xwd) {
          return fail("--version, --depth and --no-dither only apply to XWD output");
        }
      } else {
        if (o.files.size() != 2) {
          return fail("convert needs an input and an output file (or --to FORMAT -o DIR FILE...)");
        }
        if (sawJobs) return fail("-j is for batch conversions (--to FORMAT -o DIR FILE...)");
        xwdhost::FileKind out = xwdhost::kindFromName(o.files[1]);
        if (!writable(out)) {
          return fail("cannot tell what to write from the name '" + o.files[1] +
                      "'; use .xwd, .png, .pam, .ppm, .pgm or .pnm");
        }
        if (o.xwdOptionGiven && out != xwdhost::FileKind::Xwd) {
          return fail("--version, --depth and --no-dither only apply to XWD output");
        }
      }
      break;
    }
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace xwdtool
