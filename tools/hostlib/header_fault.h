// SPDX-License-Identifier: MIT
// Why the filter refuses a file's header: the rule it breaks, in the
// header's own field names and values.
#pragma once

#include <string>

namespace xwdhost {

// "bitmap_pad 64 is not 8, 16 or 32" for the XWD file at path, or "" when
// its header breaks no rule (or is no XWD header: the file's start names
// neither version).
std::string headerFault(const std::string& path);

}  // namespace xwdhost
