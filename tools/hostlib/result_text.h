// SPDX-License-Identifier: MIT
// Result codes in plain words, for messages that name a file.
#pragma once

#include <cstdint>
#include <string>

namespace xwdhost {

// What a host callback returns when the host itself fails (its output
// cannot be written, its source cannot be read, the filter broke the
// protocol). The detail is kept by the host beside the request, so the
// filter, which passes the value back unchanged, only carries the code.
constexpr int32_t HOST_ERROR = -1000;

// One short sentence for a result code of the filter, e.g. for
// ERROR_FILE_FORMAT "not an XWD file, or one this filter cannot read".
std::string resultMessage(int32_t code);

}  // namespace xwdhost
