// SPDX-License-Identifier: MIT
// The fuzz targets' entry code, shared by the libFuzzer targets and by the
// replay driver that the ordinary test run uses for the regression inputs.
// Each entry returns 0 and aborts, with a line on stderr, on anything the
// module must never do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xwdfuzz {

// Describes and loads the bytes as an XWD file through the real imgcore.
int fuzzLoad(const uint8_t* data, size_t size);
// Saves a bitmap whose sizes, depths, format, orientation and callback
// results come from the bytes, then loads the file back.
int fuzzSave(const uint8_t* data, size_t size);
// Converts the bytes after the first, read as a PNG, netpbm or XWD file,
// through the host library to the output the first byte picks, and reads
// the result back (fuzz_image.cpp; built only with the host library).
int fuzzImage(const uint8_t* data, size_t size);

// The result of the last save (fuzzSave), load (fuzzLoad) or conversion
// (fuzzImage: SUCCESS, or 0 when it failed), or NOT_RUN when the input
// never got that far: lets the replay driver insist that the seed corpus
// holds valid files.
constexpr int32_t NOT_RUN = -1000;
int32_t lastResult();

}  // namespace xwdfuzz
