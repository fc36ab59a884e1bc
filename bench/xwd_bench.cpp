// SPDX-License-Identifier: MIT
// Google Benchmark cases for the module's hot routines: row conversion,
// plane merging, pixel expansion, and describe and load of whole files
// served from memory. Every load case first checks that the rows it gets
// give the picture the file holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "bench/xwd_synth.h"
#include "format/xwd_size.h"
#include "host/imgcore.h"
#include "host/xwdfilter.h"
#include "reader/xwd_byte_order.h"
#include "reader/xwd_expand.h"
#include "reader/xwd_planes.h"
#include "reader/xwd_row_plan.h"
#include "tests/support/xwd_file_builder.h"

namespace {

using xwdbench::Kind;

uint32_t padded(uint32_t width, uint32_t bits) { return uint32_t(xwdPaddedRow(width, bits)); }

// A little-endian server's orders and unit: the cases that need others set them.
XWDFileHeader zHeader(uint32_t width, uint32_t depth, uint32_t bits) {
  // A depth above 8 gets TrueColor, a smaller one PseudoColor; BM_ExpandRow replaces the class
  // with its case's own.
  return xwdtest::withServer(xwdtest::header11(XWD_Z_PIXMAP, depth, bits, width, 1,
                                               depth > 8 ? XWD_TRUE_COLOR : XWD_PSEUDO_COLOR),
                             XWD_LSB_FIRST, XWD_LSB_FIRST, 32);
}

std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The fixed seed gives the same bytes on each run, so timings and checks are repeatable.
  uint32_t s = 0x12345678;
  for (uint8_t& b : bytes) {
    s = s * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = uint8_t(s >> 24);
  }
  return bytes;
}

// ------------------------------------------------------------ conversion

struct ConvertCase {
  const char* name;
  uint32_t bits;  // bits_per_pixel of a ZPixmap row
  uint32_t byteOrder, bitOrder, unit;
};

// By the definition below, the one-bit cases need in turn: only bit reversal, both unit and bit
// reversal, only unit reversal, and no change. Of the deep cases, the three MSBFirst ones reverse
// each pixel's bytes and bits32_lsb changes nothing, so it times the path with no work on the
// bytes.
constexpr ConvertCase CONVERT_CASES[] = {
    {"bits1_lsb_bit_reverse", 1, XWD_LSB_FIRST, XWD_LSB_FIRST, 32},
    {"bits1_unit32_and_bits", 1, XWD_MSB_FIRST, XWD_LSB_FIRST, 32},
    {"bits1_unit16", 1, XWD_LSB_FIRST, XWD_MSB_FIRST, 16},
    {"bits1_as_stored", 1, XWD_LSB_FIRST, XWD_MSB_FIRST, 8},
    {"bits16_msb", 16, XWD_MSB_FIRST, XWD_MSB_FIRST, 32},
    {"bits24_msb", 24, XWD_MSB_FIRST, XWD_MSB_FIRST, 32},
    {"bits32_msb", 32, XWD_MSB_FIRST, XWD_MSB_FIRST, 32},
    {"bits32_lsb", 32, XWD_LSB_FIRST, XWD_LSB_FIRST, 32},
};

// A row brought to host order by the definition: bitmap rows have each
// unit's bytes reversed when the byte and bit orders differ (a short tail
// as a shorter unit), then every byte's bits when bits come LSBFirst;
// deep Z rows have each pixel's bytes reversed when bytes come MSBFirst.
std::vector<uint8_t> convertedByDefinition(std::vector<uint8_t> row, const XWDFileHeader& h) {
  auto reverse = [&](size_t at, size_t n) {
    std::reverse(row.begin() + long(at), row.begin() + long(at + n));
  };
  if (h.bits_per_pixel == 1) {
    if (h.byte_order != h.bitmap_bit_order && h.bitmap_unit != 8) {
      const size_t unit = h.bitmap_unit / 8;
      // The minimum shortens the last unit: a 6-byte row with 4-byte units reverses bytes 0 to 3,
      // then bytes 4 and 5.
      for (size_t i = 0; i < row.size(); i += unit) reverse(i, std::min(unit, row.size() - i));
    }
    if (h.bitmap_bit_order == XWD_LSB_FIRST) {
      for (uint8_t& b : row) {
        uint8_t r = 0;
        // Bit k moves to bit 7 - k, so 0x06 becomes 0x60.
        for (int k = 0; k < 8; ++k) r = uint8_t(r | (((b >> k) & 1) << (7 - k)));
        b = r;
      }
    }
  } else if (h.byte_order == XWD_MSB_FIRST) {
    const size_t size = h.bits_per_pixel / 8;
    // The bound leaves alone any tail bytes that do not make up a whole pixel.
    for (size_t i = 0; i + size <= row.size(); i += size) reverse(i, size);
  }
  return row;
}

void BM_ConvertRow(benchmark::State& state, ConvertCase c) {
  // 4096 pixels wide: a row of 512 bytes at one bit, 16 KiB at 32 bits.
  XWDFileHeader h = zHeader(4096, c.bits == 1 ? 1 : 24, c.bits);
  // A depth of 24 would not fit in pixels of 16 bits.
  if (c.bits == 16) h.pixmap_depth = 16;
  h.byte_order = c.byteOrder;
  h.bitmap_bit_order = c.bitOrder;
  h.bitmap_unit = c.unit;
  std::vector<uint8_t> row = noise(h.bytes_per_line);
  std::vector<uint8_t> once = row;
  // The check runs on a copy, so the timed loop still starts from the raw noise.
  if (xwdConvertRow(once.data(), h.bytes_per_line, &h) != SUCCESS ||
      once != convertedByDefinition(row, h)) {
    state.SkipWithError("the converted row differs from the definition");
    return;
  }
  for (auto _ : state) {
    // The row is converted in place again and again without being restored. By the definition
    // above a second conversion undoes the first, so the buffer alternates between two forms and
    // the amount of work stays the same.
    if (xwdConvertRow(row.data(), h.bytes_per_line, &h) != SUCCESS) {
      state.SkipWithError("conversion refused the row");
      // SkipWithError does not end a range-for loop over the state, so the break is needed to stop
      // further iterations.
      break;
    }
    // Together these two calls make the compiler treat the row as read, so it can't drop the
    // conversion as unused work.
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * h.bytes_per_line);
}

// ---------------------------------------------------------------- merging

void BM_MergePlanes(benchmark::State& state) {
  const uint32_t planes = uint32_t(state.range(0));
  const uint32_t width = 4096;
  const uint32_t planeLength = padded(width, 1);
  const uint32_t mergedLength = padded(width, planes);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<const uint8_t*> table;
  for (uint32_t k = 0; k < planes; ++k) rows.push_back(noise(planeLength + k));
  for (auto& r : rows) table.push_back(r.data());
  std::vector<uint8_t> merged(mergedLength);

  // The whole-byte path must agree with the bit-at-a-time definition.
  std::vector<uint8_t> expected(mergedLength, 0);
  uint64_t pos = 0;
  // Builds the merged row as one stream of bits, pixel after pixel, with pos as the next bit to
  // fill, counted from the top of byte 0. Each pixel takes one bit from each plane, the
  // highest-numbered plane first. With 3 planes, pixel 0 puts bit 7 of table[2], table[1] and
  // table[0] into bits 7, 6 and 5 of expected[0].
  for (uint32_t s = 0; s < planeLength; ++s) {
    for (int b = 7; b >= 0; --b) {
      for (uint32_t k = planes; k-- > 0;) {
        if ((table[k][s] >> b) & 1u) expected[pos / 8] |= uint8_t(0x80u >> (pos % 8));
        ++pos;
      }
    }
  }
  xwdMergePlanes(planes, merged.data(), int32_t(mergedLength), table.data(), int32_t(planeLength),
                 1);
  if (merged != expected) state.SkipWithError("merged row differs from the definition");

  for (auto _ : state) {
    xwdMergePlanes(planes, merged.data(), int32_t(mergedLength), table.data(), int32_t(planeLength),
                   1);
    benchmark::DoNotOptimize(merged.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * width);
  // Counts the bytes read from all planes, so the rate can be set beside a Memcpy case of the same
  // size: 8 planes of 512 bytes match the 4096-byte one.
  state.SetBytesProcessed(int64_t(state.iterations()) * planeLength * planes);
}

// -------------------------------------------------------------- expansion

struct ExpandCase {
  const char* name;
  uint32_t format, depth, bits;
  uint32_t masks[3];
  uint32_t visual;
  uint32_t ncolors;
};

// Only the DirectColor case has ncolors above 0, so it alone passes a colormap to
// xwdPlanChannels11; the others pass null or, when repacking, skip that call.
constexpr ExpandCase EXPAND_CASES[] = {
    {"z16_565", XWD_Z_PIXMAP, 16, 16, {0xF800, 0x07E0, 0x001F}, XWD_TRUE_COLOR, 0},
    {"z24_packed", XWD_Z_PIXMAP, 24, 24, {0xFF0000, 0xFF00, 0xFF}, XWD_TRUE_COLOR, 0},
    {"z32_bgr_masks", XWD_Z_PIXMAP, 24, 32, {0xFF, 0xFF00, 0xFF0000}, XWD_TRUE_COLOR, 0},
    {"z32_direct_colormap", XWD_Z_PIXMAP, 24, 32, {0xFF0000, 0xFF00, 0xFF}, XWD_DIRECT_COLOR, 256},
    {"xy24_merged", XWD_XY_PIXMAP, 24, 1, {0xFF0000, 0xFF00, 0xFF}, XWD_TRUE_COLOR, 0},
    {"z4_in_8_repack", XWD_Z_PIXMAP, 4, 8, {0, 0, 0}, XWD_PSEUDO_COLOR, 0},
};

void BM_ExpandRow(benchmark::State& state, ExpandCase c) {
  const uint32_t width = 4096;
  XWDFileHeader h = zHeader(width, c.depth, c.bits);
  h.pixmap_format = c.format;
  h.red_mask = c.masks[0];
  h.green_mask = c.masks[1];
  h.blue_mask = c.masks[2];
  h.visual_class = c.visual;
  h.ncolors = c.ncolors;
  // In an XYPixmap the line length is that of a single plane, at one bit per pixel.
  if (c.format == XWD_XY_PIXMAP) h.bytes_per_line = padded(width, 1);
  XwdRowPlan plan{};
  // A reference, so it also shows what xwdPlanChannels11 later writes into the plan.
  const XwdExpansion& pixels = plan.pixels;
  // A row kept as stored would leave xwdExpandRow nothing to do, so such a plan counts as an error
  // in the case table.
  if (xwdPlanRows11(&h, &plan) != SUCCESS || pixels.mode == XWD_ROW_AS_STORED) {
    state.SkipWithError("the header does not call for expansion");
    return;
  }
  std::vector<XWDColor> colormap(c.ncolors);
  for (uint32_t i = 0; i < c.ncolors; ++i) {
    // The three components follow different ramps, so that mixing up two channels changes the
    // result: entry 255 has 0xFF00, 0 and 0xFFFF.
    colormap[i] =
        XWDColor{i, uint16_t(i << 8), uint16_t((255 - i) << 8), uint16_t(i * 0x101), 7, 0};
  }
  // This has to follow xwdPlanRows11, which fills in the mode and the colorsUsed passed here.
  // Repacked rows keep their pixel values and need no channel mapping.
  if (pixels.mode == XWD_ROW_TRUECOLOR) {
    xwdPlanChannels11(&plan, &h, c.ncolors != 0 ? colormap.data() : nullptr, plan.colorsUsed);
  }
  const uint32_t sourceLength =
      c.format == XWD_XY_PIXMAP ? plan.rows.mergedLength : plan.rows.fileLength;
  std::vector<uint8_t> source = noise(sourceLength);
  std::vector<uint8_t> host(pixels.hostLength);

  // Pixel by pixel, through the channel mapping itself.
  std::vector<uint8_t> expected(pixels.hostLength, 0);
  const uint32_t bits = pixels.sourceBits;
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t value = 0;
    // Packed pixels are read as a stream with the most significant bit first. The others are whole
    // bytes with the lowest first, which is why the second loop counts down: the bytes 34 12 give
    // 0x1234.
    if (pixels.sourcePacked) {
      for (uint32_t b = 0; b < bits; ++b) {
        const uint32_t at = x * bits + b;
        value = value << 1 | ((source[at / 8] >> (7 - at % 8)) & 1u);
      }
    } else {
      for (uint32_t b = bits / 8; b-- > 0;) value = value << 8 | source[x * (bits / 8) + b];
    }
    if (pixels.mode == XWD_ROW_REPACK) {
      // Only the low hostBits bits of the value are kept, then placed from the left. With hostBits
      // at 4, pixel 0 is shifted by 4 into the high half of byte 0 and pixel 1 by 0 into the low
      // half.
      const uint32_t keep = value & ((1u << pixels.hostBits) - 1);
      const uint32_t at = x * pixels.hostBits;
      expected[at / 8] = uint8_t(expected[at / 8] | keep << (8 - pixels.hostBits - at % 8));
    } else {
      // Host pixels lie in the order blue, green, red. The fourth byte stays 0 in expected, and
      // since whole rows are compared, xwdExpandRow has to leave it 0 as well.
      expected[4 * x] = xwdChannelMap(&pixels.blue, value);
      expected[4 * x + 1] = xwdChannelMap(&pixels.green, value);
      expected[4 * x + 2] = xwdChannelMap(&pixels.red, value);
    }
  }
  xwdExpandRow(&pixels, source.data(), sourceLength, host.data());
  if (host != expected) {
    state.SkipWithError("the expanded row differs from the channel mapping");
    return;
  }
  for (auto _ : state) {
    xwdExpandRow(&pixels, source.data(), sourceLength, host.data());
    benchmark::DoNotOptimize(host.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * width);
  state.SetBytesProcessed(int64_t(state.iterations()) * sourceLength);
}

// ------------------------------------------------------------- reference

// A memcpy of as many bytes as a case reads: what "a small multiple of a
// memcpy" is measured against.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  const std::vector<uint8_t> from = noise(bytes);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// ---------------------------------------------------- describe and load

void BM_Describe(benchmark::State& state, Kind kind) {
  // Static, because addFile stores only a pointer to the vector and reads go through that pointer
  // until removeAll.
  static std::vector<uint8_t> bytes;
  bytes = xwdbench::makeXwd(kind, 640, 480);
  benchcore::addFile("describe.xwd", &bytes);
  FileInfo info{};
  InfoRequest request{};
  request.info = &info;
  for (auto _ : state) {
    // Opening and closing are part of the timed work. Each open starts again at position 0, so no
    // seek is needed between iterations.
    request.fileHandle = coreOpenFile("describe.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
    const int32_t result = fltInfo(&request);
    coreCloseFile(request.fileHandle);
    if (result != SUCCESS || info.width != 640 || info.height != 480) {
      state.SkipWithError("describe failed");
      break;
    }
    benchmark::DoNotOptimize(info);
  }
  benchcore::removeAll();
}

// What onRow receives through userData. The width is repeated here so that decode can find where a
// row starts in rgb.
struct Delivery {
  BitmapRecord* bitmap = nullptr;
  uint32_t width = 0;
  uint32_t rows = 0;
  uint64_t checksum = 0;
  std::vector<uint8_t>* rgb = nullptr;  // when set, every row decoded here
};

// Row rowIndex decoded to R, G, B as the host would show it.
void decode(const Delivery& d, const uint8_t* row, uint32_t rowIndex) {
  // The row index, not the order of arrival, decides where a row lands.
  uint8_t* out = d.rgb->data() + size_t{rowIndex} * d.width * 3;
  const uint32_t bits = d.bitmap->bitsPerPixel;
  const std::vector<RGBQuad>* palette = benchcore::paletteColours(d.bitmap->palette);
  for (uint32_t x = 0; x < d.width; ++x, out += 3) {
    // Rows of 32 bits hold blue, green, red and an ignored byte, and use no palette.
    if (bits == 32) {
      out[0] = row[4 * x + 2];
      out[1] = row[4 * x + 1];
      out[2] = row[4 * x];
      continue;
    }
    const uint32_t bit = x * bits;
    // Takes the pixel out of its byte, leftmost pixel in the highest bits: with 4 bits, pixel 1
    // has bit = 4 and a shift of 0, the low half of byte 0. This works for 1, 2, 4 and 8 bits,
    // where no pixel crosses a byte.
    const uint32_t v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    RGBQuad q{};
    // An index outside the palette, or a missing palette, leaves q at zero and shows as black.
    if (palette != nullptr && v < palette->size()) q = (*palette)[v];
    out[0] = q.red;
    out[1] = q.green;
    out[2] = q.blue;
  }
}

int32_t XWD_CALL onRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t,
                       uint32_t rowIndex, uint32_t, void*) {
  auto* d = static_cast<Delivery*>(userData);
  // Reads one byte of each row and sums it, which costs the timed loads almost nothing. Decoding
  // happens only in the checking load, where rgb is set.
  d->checksum += row[0];
  if (d->rgb != nullptr) decode(*d, row, rowIndex);
  ++d->rows;
  return 1;
}

void BM_Load(benchmark::State& state, Kind kind) {
  const uint32_t width = 1024, height = 1024;
  static std::vector<uint8_t> bytes;
  bytes = xwdbench::makeXwd(kind, width, height);
  benchcore::addFile("load.xwd", &bytes);

  FileInfo info{};
  InfoRequest describe{};
  describe.info = &info;
  describe.fileHandle = coreOpenFile("load.xwd", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  // The file has to be described before it is loaded, since the bitmap's pixel size and row length
  // are taken from info.
  fltInfo(&describe);
  coreCloseFile(describe.fileHandle);

  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = info.bitsPerPixel;
  bitmap.bytesPerLine = padded(width, info.bitsPerPixel);
  Delivery d;
  d.bitmap = &bitmap;
  d.width = width;
  LoadRequest request{};
  request.fileName = "load.xwd";
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.userData = &d;

  // Once with every row decoded and compared with the picture.
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  d.rgb = &rgb;
  std::vector<uint8_t> expected;
  xwdbench::VectorSink sink(expected);
  xwdbench::writeExpectedPpm(kind, width, height, sink);
  // What expected holds beyond the pixels is the PPM header, 17 bytes for 1024 x 1024, so the
  // comparison starts at the first pixel.
  const size_t head = expected.size() - rgb.size();
  // The order of the tests matters: fltLoad fills rgb and counts the rows before either is looked
  // at.
  if (fltLoad(&request) != SUCCESS || d.rows != height ||
      std::memcmp(rgb.data(), expected.data() + head, rgb.size()) != 0) {
    state.SkipWithError("the loaded picture differs from the file's");
    benchcore::removeAll();
    return;
  }
  // Back to null, so that decoding is not part of the timed loads.
  d.rgb = nullptr;

  for (auto _ : state) {
    // The callback only adds to the count; without the reset the height test would fail on the
    // first timed load.
    d.rows = 0;
    if (fltLoad(&request) != SUCCESS || d.rows != height) {
      state.SkipWithError("load failed");
      break;
    }
  }
  // Marks the sum as used, so the row reads behind it are not optimised away.
  benchmark::DoNotOptimize(d.checksum);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
  benchcore::removeAll();
}

int registerAll() {
  for (const ConvertCase& c : CONVERT_CASES) {
    benchmark::RegisterBenchmark((std::string("ConvertRow/") + c.name).c_str(), BM_ConvertRow, c);
  }
  benchmark::RegisterBenchmark("MergePlanes", BM_MergePlanes)
      ->ArgName("planes")
      ->Arg(1)
      ->Arg(2)
      ->Arg(3)
      ->Arg(4)
      ->Arg(6)
      ->Arg(8)
      ->Arg(12)
      ->Arg(16)
      ->Arg(24)
      ->Arg(32);
  for (const ExpandCase& c : EXPAND_CASES) {
    benchmark::RegisterBenchmark((std::string("ExpandRow/") + c.name).c_str(), BM_ExpandRow, c);
  }
  // The bytes of the cases above: planes of 512 bytes, rows of 4096 pixels.
  benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)
      ->ArgName("bytes")
      ->Arg(1024)
      ->Arg(1536)
      ->Arg(2048)
      ->Arg(4096)
      ->Arg(8192)
      ->Arg(12288)
      ->Arg(16384);
  for (const auto& k : xwdbench::kindNames()) {
    benchmark::RegisterBenchmark((std::string("Describe/") + k.name).c_str(), BM_Describe, k.kind);
  }
  for (const auto& k : xwdbench::kindNames()) {
    benchmark::RegisterBenchmark((std::string("Load1024/") + k.name).c_str(), BM_Load, k.kind)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

// The initialiser runs before main, so the cases are registered by the time the library looks for
// them. kindNames builds its list on first call, which makes it usable here whatever the order in
// which the source files are initialised.
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
