// SPDX-License-Identifier: MIT
#include "tools/hostlib/header_fault.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "format/xwd_format.h"

namespace xwdhost {
namespace {

using Fields = std::vector<std::pair<const char*, long long>>;

Fields fieldsOf(const XWDFileHeader& h) {
  return {{"header_size", h.header_size},
          {"file_version", h.file_version},
          {"pixmap_format", h.pixmap_format},
          {"pixmap_depth", h.pixmap_depth},
          {"pixmap_width", h.pixmap_width},
          {"pixmap_height", h.pixmap_height},
          {"byte_order", h.byte_order},
          {"bitmap_unit", h.bitmap_unit},
          {"bitmap_bit_order", h.bitmap_bit_order},
          {"bitmap_pad", h.bitmap_pad},
          {"bits_per_pixel", h.bits_per_pixel},
          {"bytes_per_line", h.bytes_per_line},
          {"ncolors", h.ncolors}};
}

Fields fieldsOf(const X10Header& h) {
  return {{"header_size", h.header_size},     {"file_version", h.file_version},
          {"display_type", h.display_type},   {"display_planes", h.display_planes},
          {"pixmap_format", h.pixmap_format}, {"pixmap_width", h.pixmap_width},
          {"pixmap_height", h.pixmap_height}, {"window_ncolors", h.window_ncolors}};
}

// Each field the rule names, followed by its value.
std::string withValues(const char* rule, const Fields& fields) {
  std::istringstream words(rule);
  std::string out, word;
  while (words >> word) {
    if (!out.empty()) out += ' ';
    out += word;
    for (const auto& [name, value] : fields) {
      if (word == name) {
        // Appended apart: g++ 12 at -O2 warns of a " " + string (GCC bug 105651).
        out += ' ';
        out += std::to_string(value);
      }
    }
  }
  return out;
}

// The rule a header of either version breaks, read from its file bytes.
template <class Header>
std::string faultOf(const unsigned char* bytes, int32_t (*swap)(Header*),
                    const char* (*fault)(const Header*)) {
  Header h;
  std::memcpy(&h, bytes, sizeof h);
  if (swap(&h) != SUCCESS) return "";
  const char* rule = fault(&h);
  return rule == nullptr ? "" : withValues(rule, fieldsOf(h));
}

}  // namespace

std::string headerFault(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char bytes[XWD_HEADER_SIZE_11] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  const auto got = static_cast<size_t>(in.gcount());
  if (got < 8) return "";
  const uint32_t version =
      uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7];
  if (version == XWD_FILE_VERSION_11 && got >= XWD_HEADER_SIZE_11) {
    return faultOf<XWDFileHeader>(bytes, xwdSwapHeader11, xwdHeaderFault11);
  }
  if (version == XWD_FILE_VERSION_10 && got >= XWD_HEADER_SIZE_10) {
    return faultOf<X10Header>(bytes, xwdSwapHeader10, xwdHeaderFault10);
  }
  return "";
}

}  // namespace xwdhost
