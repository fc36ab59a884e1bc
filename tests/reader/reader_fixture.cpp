#include "tests/reader/reader_fixture.h"

#include <cstring>

namespace readertest {

namespace {

void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

struct Recorder {
  uint32_t rowLength;
  Stop stop;
  std::vector<Delivered> rows;
  bool infoPassed = true;
};

int32_t XWD_CALL recordRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t flags,
                           uint32_t rowIndex, uint32_t rowCount, void* callbackInfo) {
  auto* recorder = static_cast<Recorder*>(userData);
  if (callbackInfo != userData) recorder->infoPassed = false;
  recorder->rows.push_back({rowIndex, flags, rowCount, Bytes(row, row + recorder->rowLength),
                            coredouble::calls().size()});
  if (static_cast<int>(rowIndex) == recorder->stop.atRow) return recorder->stop.value;
  return 1;
}

template <typename Header, typename Load>
Outcome run(const Header& header, const Bytes& file, uint32_t rowLength, Stop stop, Load load) {
  const std::string name = "reader-test.xwd";
  coredouble::addFile(name, file);
  CoreFile handle = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  EXPECT_NE(handle, CORE_FILE_INVALID);
  const size_t blocksBefore = coredouble::liveBlocks();
  Recorder recorder{rowLength, stop, {}, true};
  BitmapRecord bitmap{};
  bitmap.paletteCount = -12345;
  LoadRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = recordRow;
  request.userData = &recorder;
  request.callbackInfo = &recorder;
  Outcome outcome;
  outcome.result = load(&header, handle, &request);
  outcome.leftBlocks = coredouble::liveBlocks() - blocksBefore;
  coreCloseFile(handle);
  outcome.rows = std::move(recorder.rows);
  outcome.palette = bitmap.palette;
  outcome.paletteCount = bitmap.paletteCount;
  outcome.attachCalls = coredouble::countOf(coredouble::Service::SetBitmapPalette);
  EXPECT_TRUE(recorder.infoPassed) << "callbackInfo not passed through";
  EXPECT_EQ(outcome.leftBlocks, 0u) << "the reader left blocks allocated";
  return outcome;
}

}  // namespace

XWDFileHeader header11(uint32_t format, uint32_t depth, uint32_t bitsPerPixel, uint32_t width,
                       uint32_t height) {
  XWDFileHeader h{};
  h.header_size = XWD_HEADER_SIZE_11;
  h.file_version = XWD_FILE_VERSION_11;
  h.pixmap_format = format;
  h.pixmap_depth = depth;
  h.pixmap_width = width;
  h.pixmap_height = height;
  h.byte_order = XWD_LSB_FIRST;
  h.bitmap_unit = 8;
  h.bitmap_bit_order = XWD_MSB_FIRST;
  h.bitmap_pad = 32;
  h.bits_per_pixel = bitsPerPixel;
  const uint32_t rowBits = format == XWD_Z_PIXMAP ? bitsPerPixel : 1;
  h.bytes_per_line = hostRow(width, rowBits);
  h.visual_class = XWD_PSEUDO_COLOR;
  h.window_width = width;
  h.window_height = height;
  return h;
}

X10Header header10(uint32_t format, int32_t planes, int32_t width, int32_t height) {
  X10Header h{};
  h.header_size = XWD_HEADER_SIZE_10;
  h.file_version = XWD_FILE_VERSION_10;
  h.display_type = XWD_PSEUDO_COLOR;
  h.display_planes = planes;
  h.pixmap_format = format;
  h.pixmap_width = width;
  h.pixmap_height = height;
  return h;
}

XWDColor color11(uint16_t red, uint16_t green, uint16_t blue, uint32_t pixel) {
  XWDColor c{};
  c.pixel = pixel;
  c.red = red;
  c.green = green;
  c.blue = blue;
  c.flags = XWD_DO_RED | XWD_DO_GREEN | XWD_DO_BLUE;
  return c;
}

X10Color color10(uint16_t red, uint16_t green, uint16_t blue, uint16_t pixel) {
  return X10Color{pixel, red, green, blue};
}

Bytes file11(const XWDFileHeader& header, const std::vector<XWDColor>& colors,
             const Bytes& pixels) {
  Bytes out;
  uint32_t fields[25];
  static_assert(sizeof(fields) == sizeof(XWDFileHeader));
  std::memcpy(fields, &header, sizeof(fields));
  for (uint32_t v : fields) put32(out, v);
  out.resize(header.header_size, 0);
  for (const XWDColor& c : colors) {
    put32(out, c.pixel);
    put16(out, c.red);
    put16(out, c.green);
    put16(out, c.blue);
    out.push_back(c.flags);
    out.push_back(c.pad);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes file10(const X10Header& header, const std::vector<X10Color>& colors, const Bytes& pixels) {
  Bytes out;
  put32(out, header.header_size);
  put32(out, header.file_version);
  put32(out, header.display_type);
  put32(out, static_cast<uint32_t>(header.display_planes));
  put32(out, header.pixmap_format);
  put32(out, static_cast<uint32_t>(header.pixmap_width));
  put32(out, static_cast<uint32_t>(header.pixmap_height));
  put16(out, header.window_width);
  put16(out, header.window_height);
  put16(out, header.window_x);
  put16(out, header.window_y);
  put16(out, header.window_bdrwidth);
  put16(out, static_cast<uint16_t>(header.window_ncolors));
  out.resize(header.header_size, 0);
  for (const X10Color& c : colors) {
    put16(out, c.pixel);
    put16(out, c.red);
    put16(out, c.green);
    put16(out, c.blue);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes encodeBitmap(const std::vector<int>& bits, uint32_t bytesPerLine, uint32_t unit,
                   uint32_t byteOrder, uint32_t bitOrder) {
  Bytes out(bytesPerLine, 0);
  const uint32_t unitBytes = unit / 8;
  for (uint32_t x = 0; x < bits.size(); ++x) {
    if (!bits[x]) continue;
    const uint32_t k = x % unit;
    const uint32_t bit = bitOrder == XWD_MSB_FIRST ? unit - 1 - k : k;
    const uint32_t significance = bit / 8;  // 0: the unit's least significant byte
    const uint32_t stored =
        byteOrder == XWD_MSB_FIRST ? unitBytes - 1 - significance : significance;
    out[x / unit * unitBytes + stored] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return out;
}

uint32_t hostRow(uint32_t width, uint32_t bits) {
  return static_cast<uint32_t>(((uint64_t{width} * bits + 31) / 32) * 4);
}

Outcome load11(const XWDFileHeader& header, const Bytes& file, uint32_t rowLength, Stop stop) {
  return run(header, file, rowLength, stop, xwdLoad11);
}

Outcome load10(const X10Header& header, const Bytes& file, uint32_t rowLength, Stop stop) {
  return run(header, file, rowLength, stop, xwdLoad10);
}

uint32_t flagsOf(uint32_t j, uint32_t h) {
  return ROW_FLAGS_ALWAYS | (j == 0 ? ROW_FLAG_FIRST : 0u) | (j == h - 1 ? ROW_FLAG_LAST : 0u);
}

}  // namespace readertest
