// Runs saved inputs through a fuzz target's entry code without libFuzzer:
// the ordinary test run replays every regression input and the seed corpus
// this way. Usage: xwd_fuzz_replay load|save|image DIR_OR_FILE... (image
// where the host library is built).
// Fails when no input was found, so an empty or missing corpus cannot pass.
// With --valid first, every input must also save or load with SUCCESS (the
// seed corpus holds valid files and parameters only where named so).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "host/xwdhost.h"

namespace {

int replay(int (*entry)(const uint8_t*, size_t), const std::filesystem::path& path, bool valid) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  if (entry(bytes.data(), bytes.size()) != 0) return 1;
  if (valid && xwdfuzz::lastResult() != SUCCESS) {
    std::fprintf(stderr, "%s: result %d, not SUCCESS\n", path.c_str(), xwdfuzz::lastResult());
    return 1;
  }
  return 0;
}

// Seed inputs that exercise a failure say so in their name.
bool expectedToFail(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  for (const char* word : {"fails", "stop", "unknown", "host-depth", "requested-depth", "empty"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool valid = false;
  if (argc > 1 && std::strcmp(argv[1], "--valid") == 0) {
    valid = true;
    first = 2;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--valid] load|save|image DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  int (*entry)(const uint8_t*, size_t) = nullptr;
  if (std::strcmp(argv[first], "load") == 0) entry = xwdfuzz::fuzzLoad;
  if (std::strcmp(argv[first], "save") == 0) entry = xwdfuzz::fuzzSave;
#ifdef XWDFUZZ_IMAGE
  if (std::strcmp(argv[first], "image") == 0) entry = xwdfuzz::fuzzImage;
#endif
  if (entry == nullptr) {
    std::fprintf(stderr, "unknown target %s\n", argv[first]);
    return 2;
  }
  size_t inputs = 0;
  for (int i = first + 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& item : std::filesystem::directory_iterator(path)) {
        if (item.is_regular_file() && item.path().filename().string()[0] != '.') {
          files.push_back(item.path());
        }
      }
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (replay(entry, file, valid && !expectedToFail(file)) != 0) return 1;
      ++inputs;
    }
  }
  std::printf("%zu inputs replayed through the %s target\n", inputs, argv[first]);
  return inputs == 0 ? 1 : 0;
}
