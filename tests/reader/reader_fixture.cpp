// SPDX-License-Identifier: MIT
#include "tests/reader/reader_fixture.h"

namespace readertest {

namespace {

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
  // The row is copied because the test looks at it after the load has returned. The call count
  // taken here lets a test tell which service calls came before this row.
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
  // An unlikely start value, the same as Outcome's default, shows whether the reader set the count
  // at all.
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

Bytes encodeBitmap(const std::vector<int>& bits, uint32_t bytesPerLine, uint32_t unit,
                   uint32_t byteOrder, uint32_t bitOrder) {
  Bytes out(bytesPerLine, 0);
  const uint32_t unitBytes = unit / 8;
  for (uint32_t x = 0; x < bits.size(); ++x) {
    if (!bits[x]) continue;
    const uint32_t k = x % unit;
    // Example with MSB-first bytes, LSB-first bits and 16-bit units: pixel 9 is bit 9 of the unit,
    // significance 1, stored byte 0, mask 0x02.
    const uint32_t bit = bitOrder == XWD_MSB_FIRST ? unit - 1 - k : k;
    const uint32_t significance = bit / 8;  // 0: the unit's least significant byte
    const uint32_t stored =
        byteOrder == XWD_MSB_FIRST ? unitBytes - 1 - significance : significance;
    out[x / unit * unitBytes + stored] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return out;
}

Outcome load11(const XWDFileHeader& header, const Bytes& file, uint32_t rowLength, Stop stop) {
  return run(header, file, rowLength, stop, xwdLoad11);
}

Outcome load10(const X10Header& header, const Bytes& file, uint32_t rowLength, Stop stop) {
  return run(header, file, rowLength, stop, xwdLoad10);
}

uint32_t flagsOf(uint32_t j, uint32_t h) {
  // A single-row picture (j 0, h 1) gets both the first and the last flag.
  return ROW_FLAGS_ALWAYS | (j == 0 ? ROW_FLAG_FIRST : 0u) | (j == h - 1 ? ROW_FLAG_LAST : 0u);
}

}  // namespace readertest
