// SPDX-License-Identifier: MIT
// Runs saved inputs through a fuzz target's entry code without libFuzzer:
// the ordinary test run replays every regression input and the seed corpus
// this way. Usage: xwd_fuzz_replay [--expect LIST] load|save|image
// DIR_OR_FILE... (image where the host library is built).
// Fails when no input was found, so an empty or missing corpus cannot pass.
// With --expect, every input must also end with the result LIST gives for
// it ("target/name result" lines), SUCCESS when LIST does not name it.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "host/xwdhost.h"

namespace {

constexpr int32_t NOT_CHECKED = INT32_MIN;

int replay(int (*entry)(const uint8_t*, size_t), const std::filesystem::path& path,
           int32_t expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  if (entry(bytes.data(), bytes.size()) != 0) return 1;
  if (expected != NOT_CHECKED && xwdfuzz::lastResult() != expected) {
    std::fprintf(stderr, "%s: result %d, not %d\n", path.c_str(), xwdfuzz::lastResult(), expected);
    return 1;
  }
  return 0;
}

// The results inputs are expected to end with, by "target/name".
bool readExpected(const char* listPath, std::map<std::string, int32_t>& expected) {
  std::ifstream in(listPath);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    int32_t result = 0;
    if (!(words >> name >> result)) return false;
    expected[name] = result;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool checked = false;
  std::map<std::string, int32_t> expected;
  if (argc > 2 && std::strcmp(argv[1], "--expect") == 0) {
    if (!readExpected(argv[2], expected)) {
      std::fprintf(stderr, "cannot read the expected results in %s\n", argv[2]);
      return 2;
    }
    checked = true;
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--expect LIST] load|save|image DIR_OR_FILE...\n", argv[0]);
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
      int32_t wanted = NOT_CHECKED;
      if (checked) {
        auto listed = expected.find(std::string(argv[first]) + "/" + file.filename().string());
        wanted = listed == expected.end() ? SUCCESS : listed->second;
      }
      if (replay(entry, file, wanted) != 0) return 1;
      ++inputs;
    }
  }
  std::printf("%zu inputs replayed through the %s target\n", inputs, argv[first]);
  return inputs == 0 ? 1 : 0;
}
