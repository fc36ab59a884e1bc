// SPDX-License-Identifier: MIT
// Many threads loading and saving different files at once, through the
// module as a host loads it, the real imgcore and the host library: every
// file written and every picture loaded is byte for byte what the same work
// gives when done alone. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/host_bitmap.h"
#include "tools/hostlib/xwd_host.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A picture of a few colours or many, made from its seed alone.
class Picture : public xwdhost::RowSource {
 public:
  Picture(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed)
      : width_(width), height_(height), colours_(colours), seed_(seed) {}
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  bool readRow(uint8_t* rgb, std::string&) override {
    for (uint32_t x = 0; x < width_; ++x) {
      uint32_t v = (x * 7 + row_ * 13 + seed_ * 31) % colours_;
      v = v * 2654435761u + seed_;
      rgb[3 * x] = static_cast<uint8_t>(v >> 24);
      rgb[3 * x + 1] = static_cast<uint8_t>(v >> 16);
      rgb[3 * x + 2] = static_cast<uint8_t>(v >> 8);
    }
    ++row_;
    return true;
  }
  bool rewind(std::string&) override {
    row_ = 0;
    return true;
  }

 private:
  uint32_t width_, height_, colours_, seed_;
  uint32_t row_ = 0;
};

struct Job {
  std::string name;
  std::string input;  // a file to load, or empty: save a picture first
  uint32_t format = FORMAT_XWD11;
  int32_t depth = 0;
  uint32_t width = 0, height = 0, colours = 0;
};

struct Result {
  int32_t saved = SUCCESS;
  Bytes written;
  int32_t loaded = 0;
  Bytes rows;  // every row of the loaded bitmap, top first
  std::vector<RGBQuad> palette;
  bool operator==(const Result& o) const {
    return saved == o.saved && written == o.written && loaded == o.loaded && rows == o.rows &&
           palette.size() == o.palette.size() &&
           std::equal(palette.begin(), palette.end(), o.palette.begin(),
                      [](const RGBQuad& a, const RGBQuad& b) {
                        return a.blue == b.blue && a.green == b.green && a.red == b.red &&
                               a.reserved == b.reserved;
                      });
  }
};

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

Result runJob(const xwdhost::FilterModule& module, const Job& job, const fs::path& scratch) {
  Result r;
  fs::path load = job.input;
  if (job.input.empty()) {
    load = scratch / (job.name + ".xwd");
    Picture picture(job.width, job.height, job.colours, static_cast<uint32_t>(job.name.size()));
    xwdhost::SaveOptions options;
    options.format = job.format;
    options.depth = job.depth;
    options.dither = false;
    r.saved = xwdhost::saveXwd(module, load.string(), picture, options).result;
    r.written = readAll(load);
  }
  xwdhost::HostBitmap bitmap;
  r.loaded = xwdhost::loadXwd(module, load.string(), nullptr, &bitmap).result;
  if (bitmap.hasPixels()) {
    for (uint32_t y = 0; y < bitmap.height(); ++y) {
      const uint8_t* row = bitmap.imageRow(y);
      r.rows.insert(r.rows.end(), row, row + bitmap.bytesPerLine());
    }
    r.palette = bitmap.paletteColours();
  }
  return r;
}

std::vector<Job> jobs() {
  std::vector<Job> out;
  uint32_t n = 0;
  for (uint32_t format : {FORMAT_XWD11, FORMAT_XWD10}) {
    for (int32_t depth : {1, 4, 8, 24}) {
      for (uint32_t colours : {2u, 200u, 5000u}) {
        Job j;
        j.name = std::string(format == FORMAT_XWD11 ? "v7" : "v6") + "-d" + std::to_string(depth) +
                 "-c" + std::to_string(colours);
        j.format = format;
        j.depth = depth;
        j.width = 13 + 17 * (n % 5);
        j.height = 9 + 5 * (n % 4);
        j.colours = colours;
        out.push_back(j);
        ++n;
      }
    }
  }
  for (const char* dir : {XWD_SAMPLES_DIR, XWD_CORPUS_DIR}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".xwd") continue;
      Job j;
      j.name = entry.path().filename().string();
      j.input = entry.path().string();
      out.push_back(j);
    }
  }
  return out;
}

TEST(Concurrency, ThreadsGiveWhatASequentialRunGives) {
  xwdhost::FilterModule module(xwdhost::FilterEntryPoints{});
  std::string error;
  ASSERT_TRUE(xwdhost::FilterModule::load(XWD_MODULE_PATH, module, error)) << error;

  const std::vector<Job> work = jobs();
  ASSERT_GT(work.size(), 30u);
  const fs::path root =
      fs::path(testing::TempDir()) / ("xwd-concurrency-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "alone");

  std::vector<Result> alone;
  for (const Job& job : work) {
    alone.push_back(runJob(module, job, root / "alone"));
    EXPECT_EQ(alone.back().loaded, SUCCESS) << job.name;
    EXPECT_EQ(alone.back().saved, SUCCESS) << job.name;
    EXPECT_FALSE(alone.back().rows.empty()) << job.name;
  }

  // Every thread runs every job, each starting at a different one, so that
  // different files are saved and loaded at the same moment and the same
  // inputs are read by several threads at once.
  constexpr unsigned THREADS = 8;
  std::vector<std::vector<Result>> together(THREADS, std::vector<Result>(work.size()));
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    const fs::path scratch = root / ("thread" + std::to_string(t));
    fs::create_directories(scratch);
    threads.emplace_back([&, t, scratch] {
      ++ready;
      while (ready.load() < THREADS) std::this_thread::yield();
      for (size_t k = 0; k < work.size(); ++k) {
        const size_t i = (k + t * work.size() / THREADS) % work.size();
        together[t][i] = runJob(module, work[i], scratch);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (unsigned t = 0; t < THREADS; ++t) {
    for (size_t i = 0; i < work.size(); ++i) {
      EXPECT_TRUE(together[t][i] == alone[i]) << work[i].name << " in thread " << t;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace reliability
