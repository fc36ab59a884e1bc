// SPDX-License-Identifier: MIT
// A small host for the kernel tests: saves a 13 x 5 picture whose rows and
// colours differ everywhere, at whatever depth the module asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace probehost {

// fltSave of the picture to path (removed first) as format at depth.
int32_t saveSample(const std::string& path, uint32_t format, int32_t depth);
std::vector<uint8_t> fileBytes(const std::string& path);

}  // namespace probehost
