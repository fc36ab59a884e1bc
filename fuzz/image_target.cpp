// SPDX-License-Identifier: MIT
// libFuzzer target: the host's image readers and sinks, through conversions.
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return xwdfuzz::fuzzImage(data, size);
}
