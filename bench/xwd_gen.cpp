// SPDX-License-Identifier: MIT
// xwd_gen: writes the synthetic files that bench/compare.sh times.
//   xwd_gen kinds                        the kinds, one per line: name, tab, description,
//                                        tab, "content" or "noise"
//   xwd_gen xwd KIND W H OUT [EXPECTED]  an XWD file and the PPM it converts to
//   xwd_gen ppm W H OUT                  a PPM of varied colours
//   xwd_gen many N DIR                   N small XWD files of every kind, DIR/fNNNN.xwd
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/xwd_synth.h"

namespace {

using xwdbench::Kind;

int usage() {
  std::fprintf(stderr,
               "usage: xwd_gen kinds | xwd KIND W H OUT [EXPECTED] | ppm W H OUT | many N DIR\n");
  return 2;
}

bool number(const char* text, uint32_t& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
  value = uint32_t(v);
  return true;
}

template <typename Write>
bool toFile(const std::string& path, Write write) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  bool ok;
  {
    xwdbench::FileSink sink(file);
    ok = write(sink) && sink.flush();
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "xwd_gen: %s: cannot write\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "kinds" && argc == 2) {
    for (const auto& k : xwdbench::kindNames()) {
      std::printf("%s\t%s\t%s\n", k.name, k.description, k.content ? "content" : "noise");
    }
    return 0;
  }
  if (command == "xwd" && (argc == 6 || argc == 7)) {
    Kind kind;
    uint32_t w, h;
    if (!xwdbench::kindFromName(argv[2], kind) || !number(argv[3], w) || !number(argv[4], h)) {
      return usage();
    }
    if (!toFile(argv[5], [&](xwdbench::ByteSink& s) { return xwdbench::writeXwd(kind, w, h, s); }))
      return 1;
    if (argc == 7 && !toFile(argv[6], [&](xwdbench::ByteSink& s) {
          return xwdbench::writeExpectedPpm(kind, w, h, s);
        }))
      return 1;
    return 0;
  }
  if (command == "ppm" && argc == 5) {
    uint32_t w, h;
    if (!number(argv[2], w) || !number(argv[3], h)) return usage();
    return toFile(argv[4], [&](xwdbench::ByteSink& s) { return xwdbench::writeSourcePpm(w, h, s); })
               ? 0
               : 1;
  }
  if (command == "many" && argc == 4) {
    uint32_t n;
    if (!number(argv[2], n)) return usage();
    const auto& kinds = xwdbench::kindNames();
    for (uint32_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%04u.xwd", i);
      // Small pictures of every kind and a few sizes, as a folder of
      // screenshots of widgets would hold.
      const Kind kind = kinds[i % kinds.size()].kind;
      const uint32_t w = 64 + (i % 5) * 17, h = 48 + (i % 3) * 11;
      if (!toFile(std::string(argv[3]) + name,
                  [&](xwdbench::ByteSink& s) { return xwdbench::writeXwd(kind, w, h, s); }))
        return 1;
    }
    return 0;
  }
  return usage();
}
