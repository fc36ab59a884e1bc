// SPDX-License-Identifier: MIT
// libFuzzer target: describe and load of arbitrary bytes.
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return xwdfuzz::fuzzLoad(data, size);
}
