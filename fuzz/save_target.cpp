// SPDX-License-Identifier: MIT
// libFuzzer target: save with fuzzed parameters, then load what was written.
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return xwdfuzz::fuzzSave(data, size);
}
