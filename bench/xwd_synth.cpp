// SPDX-License-Identifier: MIT
#include "bench/xwd_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/xwd_file_builder.h"

namespace xwdbench {

namespace {

// A cheap hash of the pixel position: neighbouring pixels and rows differ
// in every channel, so a swapped channel or a shifted row shows.
inline uint32_t mix(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  // The shifts carry high bits down into the low ones, which callers such as the one-bit and
  // eight-bit kinds use alone.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Colormap entry i as 16-bit components; the low bytes are noise that a
// reader must drop.
void colour(uint32_t i, uint16_t rgb[3]) {
  // The multipliers are odd, so over 256 entries no component's high byte occurs twice and a wrong
  // index shows in each channel. Entry 0 has the high bytes 11, 3 and 203.
  rgb[0] = uint16_t((((i * 37 + 11) & 255) << 8) | 0x5A);
  rgb[1] = uint16_t((((i * 101 + 3) & 255) << 8) | 0xA5);
  rgb[2] = uint16_t(((((255 - i) * 53) & 255) << 8) | 0x33);
}

struct Layout {
  uint32_t format;  // pixmap_format
  uint32_t depth;
  uint32_t bitsPerPixel;
  uint32_t byteOrder;
  uint32_t bitOrder;
  uint32_t visual;
  uint32_t masks[3];
  uint32_t ncolors;
  // Kept in 64 bits so that writeXwd can see a length too large for the header's 32-bit field.
  uint64_t bytesPerLine;
};

Layout layoutOf(Kind kind, uint32_t width) {
  // Starts from zero, so a kind that sets no masks or no ncolors has none. The values below are
  // the common case, a ZPixmap with both orders LSBFirst; the XY and X10 kinds override what
  // differs.
  Layout l{};
  l.format = 2;
  l.byteOrder = 0;
  l.bitOrder = 0;
  switch (kind) {
    case Kind::Pseudo8:
      l.depth = l.bitsPerPixel = 8;
      l.visual = 3;
      l.ncolors = 256;
      break;
    case Kind::True32:
    case Kind::Photo32:
    case Kind::Screen32:
      l.depth = 24;
      l.bitsPerPixel = 32;
      l.visual = 4;
      l.masks[0] = 0xFF0000;
      l.masks[1] = 0xFF00;
      l.masks[2] = 0xFF;
      break;
    case Kind::Packed24:
      l.depth = l.bitsPerPixel = 24;
      l.visual = 4;
      l.masks[0] = 0xFF0000;
      l.masks[1] = 0xFF00;
      l.masks[2] = 0xFF;
      break;
    case Kind::Rgb565:
    case Kind::Grad565:
      l.depth = l.bitsPerPixel = 16;
      l.visual = 4;
      l.masks[0] = 0xF800;
      l.masks[1] = 0x07E0;
      l.masks[2] = 0x001F;
      break;
    case Kind::XYPixmap24:
      // Planes as a big-endian server stores them: a plain bit stream.
      l.format = 1;
      l.depth = 24;
      l.bitsPerPixel = 1;
      l.byteOrder = 1;
      l.bitOrder = 1;
      l.visual = 4;
      l.masks[0] = 0xFF0000;
      l.masks[1] = 0xFF00;
      l.masks[2] = 0xFF;
      break;
    case Kind::Bit1:
      l.depth = l.bitsPerPixel = 1;
      l.visual = 0;
      l.ncolors = 2;
      break;
    case Kind::X10Z8:
      // For this kind writeXwd uses only bytesPerLine, since header10 fills in its own fields.
      l.format = 1;
      l.depth = l.bitsPerPixel = 8;
      l.visual = 3;
      l.ncolors = 256;
      break;
  }
  l.bytesPerLine =
      xwdtest::paddedRowBytes(width, l.format == 1 && kind != Kind::X10Z8 ? 1 : l.bitsPerPixel);
  return l;
}

uint8_t clampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Photo-like: three smooth fields (long waves across the picture, a
// vignette) with a grain of a few levels, as a camera gives.
void photoRow(uint32_t y, uint32_t width, uint32_t height, uint32_t* values) {
  const double fy = double(y) / height;
  for (uint32_t x = 0; x < width; ++x) {
    const double fx = double(x) / width;
    const double d = (fx - 0.5) * (fx - 0.5) + (fy - 0.5) * (fy - 0.5);
    // d is the squared distance from the centre, 0 in the middle and 0.5 at a corner, so the
    // brightness falls from 1.0 to 0.55.
    const double shade = 1.0 - 0.9 * d;
    const uint32_t h = mix(x, y);
    // From -3 to 4, the same for red and green; blue takes two other bits of the hash and varies
    // from -1 to 2.
    const int grain = int(h & 7) - 3;
    const int r = int(shade * (120 + 90 * std::sin(6.1 * fx + 2.3 * fy))) + grain;
    const int g = int(shade * (110 + 80 * std::sin(4.3 * fy - 3.1 * fx + 1.0))) + grain;
    const int b = int(shade * (100 + 70 * std::cos(5.2 * (fx + fy)))) + int((h >> 3) & 3) - 1;
    values[x] = uint32_t(clampByte(r)) << 16 | uint32_t(clampByte(g)) << 8 | clampByte(b);
  }
}

// A desktop: a flat background, overlapping windows with a frame, a title
// bar shaded from left to right and lines of black text on white.
void screenRow(uint32_t y, uint32_t width, uint32_t height, uint32_t* values) {
  std::fill(values, values + width, 0x3A6EA5u);
  // Both divisions drop the fraction: 1024 x 1024 gives 12 + 2 * 2 = 16 windows, and a picture
  // under 512 on either side gives 12.
  const uint32_t windows = 12 + (width / 512) * (height / 512);
  // Later windows paint over earlier ones. Their place and size come from a hash of i alone, so
  // each row works out the same windows again and they line up from row to row.
  for (uint32_t i = 0; i < windows; ++i) {
    const uint32_t a = mix(i, 7), b = mix(i, 11);
    // At a width of 1024 a window is 160 to 500 pixels wide. The maximum with 1 avoids a remainder
    // by zero when the picture is narrower or lower than 3 pixels.
    const uint32_t w = 160 + a % std::max(1u, width / 3), h = 120 + b % std::max(1u, height / 3);
    const uint32_t left = (a >> 12) % width, top = (b >> 12) % height;
    if (y < top || y >= top + h) continue;
    const uint32_t right = std::min(width, left + w), row = y - top;
    for (uint32_t x = left; x < right; ++x) {
      const uint32_t col = x - left;
      uint32_t v;
      // The frame is tested against the full w and h, so a window cut off by the picture's edge
      // shows no border there.
      if (row == 0 || row == h - 1 || col == 0 || col == w - 1) {
        v = 0x404040;
      } else if (row < 22) {
        // t runs from 0 at the left to at most 254, so no component spills into the next: the
        // largest blue is 0x80 + 127 = 0xFF. Column 100 of 200 gives t = 127 and the colour
        // 0x2F5ABF.
        const uint32_t t = col * 255 / w;
        v = (0x10u + t / 4) << 16 | (0x30u + t / 3) << 8 | (0x80u + t / 2);
      } else {
        v = 0xFFFFFF;
        // Character cells of 8 x 16, glyphs of 6 x 10 from a hash.
        const uint32_t cx = col / 8, cy = (row - 22) / 16, gx = col % 8, gy = (row - 22) % 16;
        const uint32_t glyph = mix(cx * 131 + i, cy) % 96;
        // Leaves gaps like spaces between words, keeps the right margin clear and makes glyphs 0
        // to 7 empty.
        const bool blank = (cx + cy * 7 + i) % 11 == 0 || cx * 8 + 16 > w || glyph < 8;
        // The dots depend only on the glyph number and the place in the cell, so a glyph looks the
        // same wherever it recurs. About a quarter of its 6 x 10 pixels are black.
        if (!blank && gx < 6 && gy >= 3 && gy < 13 && (mix(glyph, gy * 8 + gx) & 3) == 0) {
          v = 0x000000;
        }
      }
      values[x] = v;
    }
  }
}

// The pixel values of row y: colormap indices or 24-bit RGB (16 bits for 5-6-5).
void rowValues(Kind kind, uint32_t y, uint32_t width, uint32_t height, uint32_t* values) {
  if (kind == Kind::Photo32) return photoRow(y, width, height, values);
  if (kind == Kind::Screen32) return screenRow(y, width, height, values);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t h = mix(x, y);
    switch (kind) {
      case Kind::Pseudo8:
      case Kind::X10Z8:
        values[x] = h & 0xFF;
        break;
      case Kind::Rgb565:
        values[x] = h & 0xFFFF;
        break;
      case Kind::Grad565: {
        // Red grows to the right, green downwards and blue along the diagonal, each reaching its
        // top value at the last pixel. At a width of 640, x = 320 gives red 320 * 31 / 639 = 15.
        // The maximum with 1 avoids dividing by zero in a picture one pixel wide or high.
        const uint32_t r = x * 31 / std::max(1u, width - 1), g = y * 63 / std::max(1u, height - 1);
        const uint32_t b = (x + y) * 31 / std::max(1u, width + height - 2);
        values[x] = r << 11 | g << 5 | b;
        break;
      }
      case Kind::Bit1:
        values[x] = h & 1;
        break;
      default:
        values[x] = h & 0xFFFFFF;
        break;
    }
  }
}

// A field as an X server's TrueColor colormap shows it: the high byte of its
// 16-bit intensity.
uint8_t scaled(uint32_t field, uint32_t max) { return uint8_t((field * 65535 / max) >> 8); }

bool putBytes(const xwdtest::Bytes& bytes, ByteSink& out) {
  return out.put(bytes.data(), bytes.size());
}

bool header11(const Layout& l, uint32_t width, uint32_t height, ByteSink& out) {
  XWDFileHeader h = xwdtest::withServer(
      xwdtest::header11(l.format, l.depth, l.bitsPerPixel, width, height, l.visual), l.byteOrder,
      l.bitOrder, 32);
  h = xwdtest::withMasks(h, l.masks[0], l.masks[1], l.masks[2]);
  h.bits_per_rgb = l.depth >= 16 ? 8u : l.depth;
  // Without colours the header still states a colormap size of 256, while ncolors stays 0 because
  // no entries follow.
  h.colormap_entries = l.ncolors != 0 ? l.ncolors : 256;
  h.ncolors = l.ncolors;
  std::vector<XWDColor> colors;
  for (uint32_t i = 0; i < l.ncolors; ++i) {
    uint16_t c[3];
    // Black for 0 and white for 1, the same rule writeExpectedPpm applies to Bit1; the two have to
    // change together.
    if (l.ncolors == 2) {
      c[0] = c[1] = c[2] = i == 0 ? 0 : 0xFFFF;
    } else {
      colour(i, c);
    }
    colors.push_back(xwdtest::color11(c[0], c[1], c[2], i));
  }
  // No pixels are passed here: writeXwd appends them row by row after the header and colormap.
  return putBytes(xwdtest::file11(h, colors, {}), out);
}

bool header10(uint32_t width, uint32_t height, ByteSink& out) {
  X10Header h = xwdtest::header10(XWD10_Z_FORMAT, 8, static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), XWD_PSEUDO_COLOR);
  h.window_width = static_cast<uint16_t>(width);
  h.window_height = static_cast<uint16_t>(height);
  h.window_ncolors = 256;
  std::vector<X10Color> colors;
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c[3];
    // The same colours as in header11, so writeExpectedPpm can treat Pseudo8 and X10Z8 alike.
    colour(i, c);
    colors.push_back(xwdtest::color10(c[0], c[1], c[2], static_cast<uint16_t>(i)));
  }
  return putBytes(xwdtest::file10(h, colors, {}), out);
}

}  // namespace

// The order here is the order in which the benchmarks are registered and in which "xwd_gen many"
// cycles through the kinds. A new kind needs an entry here, a case in layoutOf and a packing case
// in writeXwd; without its own case in rowValues and writeExpectedPpm it is treated as 24-bit RGB.
const std::vector<KindName>& kindNames() {
  static const std::vector<KindName> names = {
      {Kind::Pseudo8, "pseudo8", "8-bit PseudoColor, 256 colours (v7 ZPixmap)"},
      {Kind::True32, "true32", "24-bit TrueColor in 32-bit pixels (v7 ZPixmap)"},
      {Kind::Packed24, "packed24", "24-bit TrueColor in 24-bit pixels (v7 ZPixmap)"},
      {Kind::Rgb565, "rgb565", "16-bit TrueColor 5-6-5 (v7 ZPixmap)"},
      {Kind::XYPixmap24, "xy24", "24-plane TrueColor (v7 XYPixmap)"},
      {Kind::Bit1, "bit1", "1-bit StaticGray, LSBFirst bits (v7 ZPixmap)"},
      {Kind::X10Z8, "x10z8", "8-bit with colormap (v6 Z format)"},
      {Kind::Photo32, "photo32", "photo-like, 24-bit in 32-bit pixels", true},
      {Kind::Screen32, "screen32", "desktop of windows and text, 32-bit pixels", true},
      {Kind::Grad565, "grad565", "16-bit 5-6-5 smooth gradient", true},
  };
  return names;
}

// When no name matches, kind is left as it was.
bool kindFromName(const std::string& name, Kind& kind) {
  for (const KindName& k : kindNames()) {
    if (name == k.name) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

const char* kindName(Kind kind) {
  for (const KindName& k : kindNames()) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

bool VectorSink::put(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out_.insert(out_.end(), p, p + count);
  return true;
}

bool FileSink::put(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Buffered bytes go out first so that the order is kept. A block that reaches the write below
  // therefore finds the buffer empty.
  if (buffer_.size() + count > BUFFER && !flush()) return false;
  if (count >= BUFFER) {
    if (std::fwrite(p, 1, count, file_) != count) failed_ = true;
    return !failed_;
  }
  buffer_.insert(buffer_.end(), p, p + count);
  return !failed_;
}

// Hands the buffer to stdio only; closing the file pushes it further. The buffer is emptied even
// after an error, but failed_ stays set, so later calls keep returning false.
bool FileSink::flush() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    failed_ = true;
  }
  buffer_.clear();
  return !failed_;
}

bool writeXwd(Kind kind, uint32_t width, uint32_t height, ByteSink& out) {
  // A zero size has to stop here, before screenRow takes remainders by width and height.
  if (width == 0 || height == 0) return false;
  const Layout l = layoutOf(kind, width);
  if (l.bytesPerLine > 0xFFFFFFFFu) return false;
  if (!(kind == Kind::X10Z8 ? header10(width, height, out) : header11(l, width, height, out))) {
    return false;
  }
  std::vector<uint32_t> values(width);
  std::vector<uint8_t> row(size_t(l.bytesPerLine));
  // An XYPixmap stores one complete plane after another, so the whole picture is generated 24
  // times, with one bit of each pixel kept per pass.
  const uint32_t planes = kind == Kind::XYPixmap24 ? 24 : 1;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < height; ++y) {
      // The bit-packed kinds only set bits, so without the clearing those of the row above would
      // remain. It also zeroes the padding and the fourth byte of 32-bit pixels.
      std::memset(row.data(), 0, row.size());
      rowValues(kind, y, width, height, values.data());
      uint8_t* p = row.data();
      switch (kind) {
        case Kind::Pseudo8:
        case Kind::X10Z8:
          for (uint32_t x = 0; x < width; ++x) p[x] = uint8_t(values[x]);
          break;
        case Kind::True32:
        case Kind::Photo32:
        case Kind::Screen32:
          for (uint32_t x = 0; x < width; ++x, p += 4) {
            // Lowest byte first, to match byteOrder 0 in the layout: 0x112233 is stored as 33 22
            // 11 00.
            p[0] = uint8_t(values[x]);
            p[1] = uint8_t(values[x] >> 8);
            p[2] = uint8_t(values[x] >> 16);
          }
          break;
        case Kind::Packed24:
          for (uint32_t x = 0; x < width; ++x, p += 3) {
            p[0] = uint8_t(values[x]);
            p[1] = uint8_t(values[x] >> 8);
            p[2] = uint8_t(values[x] >> 16);
          }
          break;
        case Kind::Rgb565:
        case Kind::Grad565:
          for (uint32_t x = 0; x < width; ++x, p += 2) {
            p[0] = uint8_t(values[x]);
            p[1] = uint8_t(values[x] >> 8);
          }
          break;
        case Kind::XYPixmap24: {
          // The plane stored first holds the most significant bit.
          const uint32_t bit = 23 - plane;
          for (uint32_t x = 0; x < width; ++x) {
            if ((values[x] >> bit) & 1u) p[x / 8] = uint8_t(p[x / 8] | (0x80u >> (x % 8)));
          }
          break;
        }
        case Kind::Bit1:
          // LSBFirst: the leftmost pixel in the least significant bit.
          for (uint32_t x = 0; x < width; ++x) {
            // Pixel 9 sets 0x02 in byte 1.
            if (values[x]) p[x / 8] = uint8_t(p[x / 8] | (1u << (x % 8)));
          }
          break;
      }
      if (!out.put(row.data(), row.size())) return false;
    }
  }
  return true;
}

bool writeExpectedPpm(Kind kind, uint32_t width, uint32_t height, ByteSink& out) {
  char head[64];
  // Two ten-digit sizes make a header of 29 characters, well within the 64.
  int n = std::snprintf(head, sizeof head, "P6\n%u %u\n255\n", width, height);
  if (!out.put(head, size_t(n))) return false;
  std::vector<uint32_t> values(width);
  std::vector<uint8_t> rgb(size_t{width} * 3);
  for (uint32_t y = 0; y < height; ++y) {
    rowValues(kind, y, width, height, values.data());
    uint8_t* p = rgb.data();
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t v = values[x];
      switch (kind) {
        case Kind::Pseudo8:
        case Kind::X10Z8: {
          uint16_t c[3];
          colour(v, c);
          // Only the high byte counts; a reader that lets the low noise bytes through gives a
          // different picture.
          p[0] = uint8_t(c[0] >> 8);
          p[1] = uint8_t(c[1] >> 8);
          p[2] = uint8_t(c[2] >> 8);
          break;
        }
        case Kind::Rgb565:
        case Kind::Grad565:
          p[0] = scaled((v >> 11) & 31, 31);
          p[1] = scaled((v >> 5) & 63, 63);
          p[2] = scaled(v & 31, 31);
          break;
        case Kind::Bit1:
          p[0] = p[1] = p[2] = v ? 255 : 0;
          break;
        default:
          // The remaining kinds hold red, green and blue from the high byte down, the reverse of
          // the byte order in which writeXwd stores them.
          p[0] = uint8_t(v >> 16);
          p[1] = uint8_t(v >> 8);
          p[2] = uint8_t(v);
          break;
      }
    }
    if (!out.put(rgb.data(), rgb.size())) return false;
  }
  return true;
}

bool writeSourcePpm(uint32_t width, uint32_t height, ByteSink& out) {
  return writeExpectedPpm(Kind::True32, width, height, out);
}

std::vector<uint8_t> makeXwd(Kind kind, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes;
  VectorSink sink(bytes);
  // Drops whatever was written before a failure, so callers get either a whole file or an empty
  // vector.
  if (!writeXwd(kind, width, height, sink)) bytes.clear();
  return bytes;
}

}  // namespace xwdbench
