// xwdtool: describe and convert XWD files through the filter module, as a
// host of the module would.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/hostlib/atomic_file.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/xwd_host.h"
#include "tools/xwdtool/cli.h"

namespace {

// Pictures with fewer rows convert in a blink; they get no progress line.
constexpr uint32_t PROGRESS_MIN_ROWS = 1024;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

std::mutex outputLock;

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
  explicit ProgressLine(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { clear(); }

  void show(const std::string& text) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(outputLock);
    if (text == last_) return;
    last_ = text;
    shown_ = true;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
    last_.clear();
  }
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
  std::string last_;
};

int runInfo(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  int status = 0;
  if (options.json) std::printf("[");
  bool first = true;
  for (const std::string& file : options.files) {
    FileInfo info{};
    xwdhost::Outcome outcome;
    std::string failure =
        xwdtool::runGuarded([&] { outcome = xwdhost::describeXwd(module, file, info); });
    if (!failure.empty()) outcome = xwdhost::Outcome{ERROR_NO_MEMORY, failure};
    if (options.json) {
      std::printf("%s\n  {\"file\": %s, ", first ? "" : ",", xwdtool::jsonString(file).c_str());
      first = false;
      if (outcome.ok()) {
        std::printf(
            "\"format\": %s, \"formatId\": %u, \"version\": %d, \"width\": %u, \"height\": %u, "
            "\"bitsPerPixel\": %u, \"imageSize\": %u, \"compression\": %s}",
            xwdtool::jsonString(xwdhost::formatName(info.format)).c_str(), info.format,
            info.format == FORMAT_XWD11 ? 7 : 6, info.width, info.height, info.bitsPerPixel,
            info.imageSize, xwdtool::jsonString(xwdhost::compressionName(info)).c_str());
      } else {
        std::printf("\"error\": %s, \"result\": %d}", xwdtool::jsonString(outcome.message).c_str(),
                    outcome.result);
      }
    } else if (outcome.ok()) {
      std::printf(
          "%s: %s (version %d), %u x %u, %u bit%s per pixel, image size %u bytes, "
          "compression %s\n",
          file.c_str(), xwdhost::formatName(info.format).c_str(),
          info.format == FORMAT_XWD11 ? 7 : 6, info.width, info.height, info.bitsPerPixel,
          info.bitsPerPixel == 1 ? "" : "s", info.imageSize,
          xwdhost::compressionName(info).c_str());
    }
    if (!outcome.ok()) {
      std::fflush(stdout);
      complain(file, outcome.message);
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
    report = xwdhost::ConvertReport{};
    report.file = in;
    report.message = failure;
  }
  return report;
}

xwdhost::ConvertOptions convertOptions(const xwdtool::Options& options) {
  xwdhost::ConvertOptions c;
  c.xwdFormat = options.xwdFormat;
  c.depth = options.depth;
  c.dither = options.dither;
  return c;
}

int runConvert(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  ProgressLine line(!options.quiet);
  xwdhost::ConvertOptions c = convertOptions(options);
  if (line.enabled()) {
    c.progress = [&](uint32_t done, uint32_t total) {
      if (total < PROGRESS_MIN_ROWS) return;
      line.show("xwdtool: " + in + ": " + std::to_string(uint64_t{done} * 100 / total) + "%");
    };
  }
  xwdhost::ConvertReport report = convertGuarded(module, in, out, xwdhost::FileKind::Unknown, c);
  line.clear();
  if (!report.ok) {
    complain(report.file, report.message);
    return EXIT_FAILED;
  }
  if (!options.quiet && !report.note.empty()) complain(in, "note: " + report.note);
  return 0;
}

int runBatch(const xwdhost::FilterModule& module, const xwdtool::Options& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.outDir, ec);
  if (!std::filesystem::is_directory(options.outDir)) {
    complain(options.outDir, "cannot make the output folder" + (ec ? ": " + ec.message() : ""));
    return EXIT_FAILED;
  }
  const std::vector<std::string>& files = options.files;
  ProgressLine line(!options.quiet);
  std::atomic<size_t> next{0}, done{0}, failures{0};
  xwdhost::ConvertOptions c = convertOptions(options);

  // The module keeps nothing between calls, so files go through it side by
  // side, each on its own thread from start to end.
  auto worker = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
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
      size_t finished = ++done;
      xwdtool::runGuarded([&] {
        line.show("xwdtool: " + std::to_string(finished) + " of " + std::to_string(files.size()) +
                  " files");
      });
    }
  };
  unsigned threads = std::min<unsigned>(options.jobs, unsigned(files.size()));
  std::vector<std::thread> pool;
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
  worker();
  for (std::thread& t : pool) t.join();
  line.clear();
  return failures == 0 ? 0 : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  xwdhost::removeTemporariesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  xwdtool::Parsed parsed = xwdtool::parseArguments(args);
  if (!parsed.ok) {
    complain("", parsed.error);
    std::fprintf(stderr, "Try 'xwdtool --help'.\n");
    return EXIT_USAGE;
  }
  const xwdtool::Options& options = parsed.options;
  if (options.command == xwdtool::Command::Help) {
    std::fputs(xwdtool::usageText().c_str(), stdout);
    return 0;
  }
  std::string modulePath =
      options.modulePath.empty() ? xwdhost::FilterModule::defaultPath() : options.modulePath;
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
      default:
        break;
    }
  });
  if (!failure.empty()) {
    complain("", failure);
    return EXIT_FAILED;
  }
  return status;
}
