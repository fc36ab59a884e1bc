// SPDX-License-Identifier: MIT
// A bare in-memory IMGCORE for the benchmarks: files are byte vectors that
// the caller keeps alive, memory is malloc, palettes are numbers. Unlike the
// test double it records nothing, so a benchmark times the module alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/xwdhost.h"

namespace benchcore {

// Serves bytes (not copied; they must outlive every open of name).
void addFile(const std::string& name, const std::vector<uint8_t>* bytes);
void removeAll();
// The entries of a palette the kernel made; null for an unknown one. Grey
// palettes run from black to white; fixed ones are grey as well.
const std::vector<RGBQuad>* paletteColours(CorePalette palette);

}  // namespace benchcore
