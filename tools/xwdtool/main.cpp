// SPDX-License-Identifier: MIT
// xwdtool: describe and convert XWD files through the filter module, as a
// host of the module would.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/hostlib/atomic_file.h"
#include "tools/hostlib/batch_memory.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/image_io.h"
#include "tools/hostlib/input_file.h"
#include "tools/hostlib/xwd_host.h"
#include "tools/xwdtool/cli.h"

namespace {

// Pictures with fewer rows convert in a blink; they get no progress line.
constexpr uint32_t PROGRESS_MIN_ROWS = 1024;

// The statuses promised at the end of the help text. A module that cannot be loaded or an output
// folder that cannot be made also gives 1, while 2 means that the arguments have to change.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Guards standard error and the state of ProgressLine, since batch workers report side by side. It
// is not recursive, so code that holds it must not call complain, show or clear.
std::mutex outputLock;

// Prints one whole line under the lock, so messages from several threads do not mix. An empty file
// marks a message about the run as a whole.
void complain(const std::string& file, const std::string& message) {
  std::lock_guard<std::mutex> lock(outputLock);
  if (file.empty()) {
    std::fprintf(stderr, "xwdtool: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "xwdtool: %s: %s\n", file.c_str(), message.c_str());
  }
}

// A progress line on standard error, only when that is a terminal,
// redrawn in place.
class ProgressLine {
 public:
  // enabled_ is fixed here and not changed afterwards, which is why show and enabled may read it
  // without the lock.
  explicit ProgressLine(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { clear(); }

  void show(const std::string& text) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(outputLock);
    // Drawing is skipped when nothing changed. A conversion may report many rows within the same
    // percent, and each would otherwise cost a write to the terminal.
    if (text == last_) return;
    last_ = text;
    shown_ = true;
    // The carriage return goes back to the start of the line and the escape sequence erases from
    // the cursor to the line's end, so a shorter text leaves nothing of a longer one behind. No
    // newline is written, so the next draw lands on the same line.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
  }
  // Does nothing unless a line is on the screen, so it can be called before any message and again
  // from the destructor.
  void clear() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
    // Without this, show would take the same text for unchanged and not draw it again after a
    // message.
    last_.clear();
  }
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
  std::string last_;
};

// A line built by appending: a thousand files would otherwise make and free
// dozens of short-lived strings each.
class LineText {
 public:
  // Room for a usual line up front, so that appending seldom has to grow the string. Longer lines
  // still work.
  LineText() { text_.reserve(640); }
  LineText& operator<<(const std::string& part) {
    text_ += part;
    return *this;
  }
  LineText& operator<<(const char* part) {
    text_ += part;
    return *this;
  }
  // Every field shown is a 32-bit one, signed or not.
  LineText& operator<<(int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check. It writes no closing zero, hence the append up to
    // the returned end.
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  LineText& hex(uint32_t value) {
    // A 32-bit value has at most eight hex digits. They are not padded, so 0xff00 is shown as such
    // and zero as 0x0.
    char digits[8];
    text_ += "0x";
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
    return *this;
  }
  // Only a count of exactly 1 takes the singular, so zero reads as "0 bits".
  LineText& plural(uint32_t count, const char* one, const char* many) {
    return *this << count << " " << (count == 1 ? one : many);
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// One line, built in line (what it held is dropped): the header as stored,
// then what a host is given.
std::string& infoLine(LineText& line, const std::string& name, const xwdhost::StoredHeader& h,
                      const FileInfo& info) {
  line.text().clear();
  line << xwdtool::printableName(name) << ": XWD version " << h.version << ", "
       << xwdhost::layoutName(h) << ", ";
  if (h.version == XWD_FILE_VERSION_11) {
    const XWDFileHeader& v = h.v7;
    line << v.pixmap_width << " x " << v.pixmap_height << ", depth " << v.pixmap_depth << ", ";
    line.plural(v.bits_per_pixel, "bit", "bits")
        << " per pixel, " << xwdhost::visualClassName(v.visual_class) << ", masks ";
    line.hex(v.red_mask) << " ";
    line.hex(v.green_mask) << " ";
    line.hex(v.blue_mask) << ", byte order " << xwdhost::orderName(v.byte_order) << ", bit order "
                          << xwdhost::orderName(v.bitmap_bit_order) << ", unit " << v.bitmap_unit
                          << ", pad " << v.bitmap_pad << ", ";
    line.plural(v.colormap_entries, "colormap entry", "colormap entries")
        << " (" << v.ncolors << " in the file)";
  } else {
    const X10Header& v = h.v6;
    line << v.pixmap_width << " x " << v.pixmap_height << ", depth " << v.display_planes << ", ";
    if (v.pixmap_format == XWD10_Z_FORMAT) {
      line.plural(uint32_t(v.display_planes), "bit", "bits") << " per pixel, ";
    }
    line << xwdhost::visualClassName(v.display_type) << ", ";
    line.plural(uint32_t(v.window_ncolors), "colormap entry", "colormap entries");
  }
  if (h.windowName.empty()) {
    line << ", no window name";
  } else {
    line << ", window name " << xwdtool::jsonString(h.windowName);
  }
  line << "; the host gets " << xwdhost::formatName(info.format) << ", ";
  line.plural(info.bitsPerPixel, "bit", "bits")
      << " per pixel, image size in the file " << info.imageSize << " bytes, compression "
      << xwdhost::compressionName(info) << "\n";
  return line.text();
}

// The same as JSON members, every key present for both versions (null
// where version 6 has no such field).
std::string infoJson(const xwdhost::StoredHeader& h, const FileInfo& info) {
  using xwdtool::jsonString;
  // The two differ only in how they widen their argument. A 32-bit -1 passed to number would
  // become 18446744073709551615, while signedNumber keeps it as -1.
  auto number = [](uint64_t v) { return std::to_string(v); };
  auto signedNumber = [](int64_t v) { return std::to_string(v); };
  const bool v7 = h.version == XWD_FILE_VERSION_11;
  const XWDFileHeader& a = h.v7;
  const X10Header& b = h.v6;
  // Values go into the output as they are, so null stays without quotes and every text has to pass
  // through jsonString first.
  const std::string none = "null";
  struct Member {
    const char* key;
    std::string value;
  };
  // The table's order is the order of the keys in the output. A new member needs a value for both
  // versions, or none where one lacks the field.
  const Member members[] = {
      {"version", number(h.version)},
      {"layout", jsonString(xwdhost::layoutName(h))},
      {"width", v7 ? number(a.pixmap_width) : signedNumber(b.pixmap_width)},
      {"height", v7 ? number(a.pixmap_height) : signedNumber(b.pixmap_height)},
      {"depth", v7 ? number(a.pixmap_depth) : signedNumber(b.display_planes)},
      {"bitsPerPixel", v7                                  ? number(a.bits_per_pixel)
                       : b.pixmap_format == XWD10_Z_FORMAT ? signedNumber(b.display_planes)
                                                           : none},
      {"bytesPerLine", v7 ? number(a.bytes_per_line) : none},
      {"visualClass", jsonString(xwdhost::visualClassName(v7 ? a.visual_class : b.display_type))},
      {"byteOrder", v7 ? jsonString(xwdhost::orderName(a.byte_order)) : none},
      {"bitOrder", v7 ? jsonString(xwdhost::orderName(a.bitmap_bit_order)) : none},
      {"unit", v7 ? number(a.bitmap_unit) : none},
      {"pad", v7 ? number(a.bitmap_pad) : none},
      {"xOffset", v7 ? number(a.xoffset) : none},
      {"redMask", v7 ? number(a.red_mask) : none},
      {"greenMask", v7 ? number(a.green_mask) : none},
      {"blueMask", v7 ? number(a.blue_mask) : none},
      {"bitsPerRgb", v7 ? number(a.bits_per_rgb) : none},
      {"colormapEntries", v7 ? number(a.colormap_entries) : signedNumber(b.window_ncolors)},
      {"colors", v7 ? number(a.ncolors) : signedNumber(b.window_ncolors)},
      {"headerSize", number(v7 ? a.header_size : b.header_size)},
      {"windowName", jsonString(h.windowName)},
      {"windowWidth", number(v7 ? a.window_width : b.window_width)},
      {"windowHeight", number(v7 ? a.window_height : b.window_height)},
      {"windowX", v7 ? signedNumber(int32_t(a.window_x)) : number(b.window_x)},
      {"windowY", v7 ? signedNumber(int32_t(a.window_y)) : number(b.window_y)},
      {"borderWidth", number(v7 ? a.window_bdrwidth : b.window_bdrwidth)},
  };
  std::string out;
  // Every member ends in a comma because the host object always follows. The braces around it all
  // are written by runInfo, which puts the file name first.
  for (const Member& m : members) out += std::string("\"") + m.key + "\": " + m.value + ", ";
  out += "\"host\": {\"format\": " + jsonString(xwdhost::formatName(info.format)) +
         ", \"formatId\": " + number(info.format) +
         ", \"bitsPerPixel\": " + number(info.bitsPerPixel) +
         ", \"imageSize\": " + number(info.imageSize) +
         ", \"compression\": " + jsonString(xwdhost::compressionName(info)) + "}";
  return out;
}

// A file that fails does not stop the others: it is reported, the status becomes 1 and stays so,
// and the loop goes on.
int runInfo(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  int status = 0;
  if (options.json) std::printf("[");
  bool first = true;
  LineText line;
  for (const std::string& file : options.files) {
    const std::string name = xwdhost::shownInputName(file);
    // Made afresh for each file, so nothing from the one before can show up in this one's result.
    FileInfo info{};
    xwdhost::StoredHeader stored;
    xwdhost::Outcome outcome;
    std::string failure = xwdtool::runGuarded([&] {
      xwdhost::InputFile input;
      std::string error;
      if (!input.open(file, error)) {
        outcome = xwdhost::Outcome{ERROR_FILE_OPEN, error};
        // Leaves only the guarded work. The failure is then reported below, together with all the
        // other kinds.
        return;
      }
      outcome = xwdhost::describeStored(module, input.path(), info, stored);
    });
    // Any exception takes this result code, not only a lack of memory; the message tells them
    // apart.
    if (!failure.empty()) outcome = xwdhost::Outcome{ERROR_NO_MEMORY, failure};
    if (options.json) {
      // The comma goes before every element but the first, so the array is valid wherever the list
      // ends. A failed file gets an element too, with error and result in place of the header. The
      // name is the argument as given, so standard input stays a dash.
      std::printf("%s\n  {\"file\": %s, ", first ? "" : ",", xwdtool::jsonString(file).c_str());
      first = false;
      if (outcome.ok()) {
        std::printf("%s}", infoJson(stored, info).c_str());
      } else {
        std::printf("\"error\": %s, \"result\": %d}", xwdtool::jsonString(outcome.message).c_str(),
                    outcome.result);
      }
    } else if (outcome.ok()) {
      const std::string& text = infoLine(line, name, stored, info);
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    if (!outcome.ok()) {
      // Standard output may be buffered while the complaint is not. Flushing first keeps the lines
      // in the order of the files when both streams go to the same place.
      std::fflush(stdout);
      complain(name, outcome.message);
      status = EXIT_FAILED;
    }
  }
  if (options.json) std::printf("\n]\n");
  return status;
}

// One file's conversion; running out of memory fails that file alone,
// named, with its temporary file removed.
xwdhost::ConvertReport convertGuarded(const xwdhost::FilterModule& module, const std::string& in,
                                      const std::string& out, xwdhost::FileKind kind,
                                      const xwdhost::ConvertOptions& options) {
  xwdhost::ConvertReport report;
  std::string failure =
      xwdtool::runGuarded([&] { report = xwdhost::convertFile(module, in, out, kind, options); });
  if (!failure.empty()) {
    // Starts from a fresh report and fills in only the name and the reason. Callers test
    // report.ok, so this relies on a new report not being ok.
    report = xwdhost::ConvertReport{};
    report.file = xwdhost::shownInputName(in);
    report.message = failure;
  }
  return report;
}

// Copies what shapes the picture. The PNG level is not among it, as main sets that once for the
// whole run, and progress is left for runConvert to add.
xwdhost::ConvertOptions convertOptions(const xwdtool::Options& options) {
  xwdhost::ConvertOptions c;
  c.xwdFormat = options.xwdFormat;
  c.depth = options.depth;
  c.dither = options.dither;
  c.background = options.background;
  return c;
}

int runConvert(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  const std::string name = xwdhost::shownInputName(in);
  ProgressLine line(!options.quiet);
  xwdhost::ConvertOptions c = convertOptions(options);
  // The callback is set only if its line would be drawn. It refers to line and name, which both
  // outlive the conversion.
  if (line.enabled()) {
    c.progress = [&](uint32_t done, uint32_t total) {
      // This also keeps a total of zero from reaching the division below.
      if (total < PROGRESS_MIN_ROWS) return;
      // Widened to 64 bits first, as done * 100 would overflow 32 bits from 42949673 rows on. Row
      // 512 of 2048 gives 25%.
      line.show("xwdtool: " + name + ": " + std::to_string(uint64_t{done} * 100 / total) + "%");
    };
  }
  xwdhost::ConvertReport report = convertGuarded(module, in, out, options.to, c);
  // The progress line goes first, so that a message does not start in the middle of it.
  line.clear();
  if (!report.ok) {
    complain(report.file, report.message);
    return EXIT_FAILED;
  }
  if (!options.quiet && !report.note.empty()) complain(name, "note: " + report.note);
  return 0;
}

int runBatch(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.outDir, ec);
  // This test decides, not ec: a folder that already exists is fine, and ec only adds the reason
  // when there is no folder in the end.
  if (!std::filesystem::is_directory(options.outDir)) {
    complain(options.outDir, "cannot make the output folder" + (ec ? ": " + ec.message() : ""));
    return EXIT_FAILED;
  }
  const std::vector<std::string>& files = options.files;
  // Each file frees what the next one asks for again.
  if (files.size() > 1) xwdhost::keepFreedMemoryForReuse();
  ProgressLine line(!options.quiet);
  // Shared by all workers without a lock: next hands out the indexes, done drives the progress
  // line, and failures sets the exit status.
  std::atomic<size_t> next{0}, done{0}, failures{0};
  xwdhost::ConvertOptions c = convertOptions(options);

  // The module keeps nothing between calls, so files go through it side by
  // side, each on its own thread from start to end.
  auto worker = [&] {
    // One for each worker, kept over all the files it converts rather than made anew for each.
    xwdhost::SharedTemporaryFolder folder;
    // next++ gives each index to exactly one worker, so a slow file holds up only the thread that
    // has it. With 3 files and 2 workers, next ends at 5, as each worker draws one index past the
    // end before it stops.
    for (size_t i = next++; i < files.size(); i = next++) {
      // convertGuarded already guards the conversion. This outer guard covers the path and the
      // messages, because an exception that left a thread's function would end the whole program.
      std::string failure = xwdtool::runGuarded([&] {
        std::string out = xwdtool::batchOutputPath(options.outDir, files[i], options.to);
        xwdhost::ConvertReport report = convertGuarded(module, files[i], out, options.to, c);
        if (!report.ok) {
          ++failures;
          line.clear();
          complain(report.file, report.message);
        } else if (!options.quiet && !report.note.empty()) {
          line.clear();
          complain(files[i], "note: " + report.note);
        }
      });
      if (!failure.empty()) {
        ++failures;
        complain(files[i], failure);
      }
      // The new value is kept in a local, as other workers may raise done again before the text is
      // built.
      size_t finished = ++done;
      // The returned text is ignored on purpose: a progress line that cannot be built is no reason
      // to fail a file that is already done.
      xwdtool::runGuarded([&] {
        line.show("xwdtool: " + std::to_string(finished) + " of " + std::to_string(files.size()) +
                  " files");
      });
    }
  };
  // More threads than files would find nothing to do, so -j 8 with 3 files uses 3.
  unsigned threads = std::min<unsigned>(options.jobs, unsigned(files.size()));
  std::vector<std::thread> pool;
  // Counting starts at 1 because this thread is a worker too.
  for (unsigned t = 1; t < threads; ++t) {
    // Short of memory for another thread's stack, the batch goes on with
    // those it has.
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  // Runs here even if no other thread could be started, so every file is handled in any case.
  worker();
  // The workers refer to this function's locals, so all must have ended before it returns.
  // Destroying a thread that was not joined would also end the program.
  for (std::thread& t : pool) t.join();
  // Only after the joins, when no worker can draw the line again.
  line.clear();
  if (failures == 0) return 0;
  complain("", std::to_string(files.size() - failures) + " converted, " +
                   std::to_string(failures.load()) + " failed");
  return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before everything else, so that it is in place before the first output is begun.
  xwdhost::removeTemporariesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  xwdtool::Parsed parsed = xwdtool::parseArguments(args);
  if (!parsed.ok) {
    complain("", parsed.error);
    std::fprintf(stderr, "Try 'xwdtool --help'.\n");
    return EXIT_USAGE;
  }
  const xwdtool::Options& options = parsed.options;
  // Help and version are answered before the module is loaded, so they work even where it cannot
  // be found.
  if (options.command == xwdtool::Command::Help) {
    std::fputs(xwdtool::usageText().c_str(), stdout);
    return 0;
  }
  if (options.command == xwdtool::Command::Version) {
    std::fputs(xwdtool::versionText().c_str(), stdout);
    return 0;
  }
  // A level below zero means that none was given. It is set before any conversion or thread
  // starts, as it is not part of the options handed to each file.
  if (options.pngLevel >= 0 && !xwdhost::setPngCompressionLevel(options.pngLevel)) {
    complain("",
             "--png-level: this build writes PNG through the system's codec, which takes no level");
    return EXIT_USAGE;
  }
  // The order of the tests matters: only a convert that is not a batch is sure to have a second
  // file to look at.
  if (options.command == xwdtool::Command::Convert && !options.batch && options.files[1] == "-" &&
      isatty(STDOUT_FILENO) == 1) {
    complain("", "standard output is a terminal; redirect it to a file or a pipe");
    return EXIT_USAGE;
  }
  std::string modulePath =
      options.modulePath.empty() ? xwdhost::FilterModule::defaultPath() : options.modulePath;
  // Made with empty entry points and filled in by load, so it must not be used before load has
  // succeeded.
  xwdhost::FilterModule module(xwdhost::FilterEntryPoints{});
  std::string error;
  if (!xwdhost::FilterModule::load(modulePath, module, error)) {
    complain("", error);
    return EXIT_FAILED;
  }
  int status = 0;
  // Each file's work is guarded on its own; this is for what lies between.
  std::string failure = xwdtool::runGuarded([&] {
    switch (options.command) {
      case xwdtool::Command::Info:
        status = runInfo(module, options);
        break;
      case xwdtool::Command::Convert:
        status = options.batch ? runBatch(module, options) : runConvert(module, options);
        break;
      // Help and Version have already returned above, so nothing is left to do for them here.
      default:
        break;
    }
  });
  // Whatever status the command had reached is dropped, as it did not run to its end.
  if (!failure.empty()) {
    complain("", failure);
    return EXIT_FAILED;
  }
  return status;
}
