// SPDX-License-Identifier: MIT
#include "tests/writer/fake_host.h"

#include <algorithm>

#include "host/xwdfilter.h"
#include "tests/double/imgcore_double.h"
#include "tests/support/xwd_file_builder.h"

namespace writertest {
namespace {

// The ReleaseCallback carries no pass-through value, so the host under
// test is found here.
FakeHost* current = nullptr;

// A targetDepth outside 1 to 32 falls back to 32 bits. The outputs are filled in whatever
// convertResult says, so a test can return a failure code with valid pointers behind it.
int32_t XWD_CALL onConvert(BitmapRecord* bitmap, BitmapRecord** converted, int32_t targetDepth,
                           uint32_t* flagsCopy, uint8_t** rowBuffer, int32_t one, void* hostArgA,
                           void* hostArgB, PaletteRecord** palette) {
  FakeHost& host = *current;
  Event event{Kind::Convert};
  event.depth = targetDepth;
  event.flags = *flagsCopy;
  event.one = one;
  // The addresses of the caller's variables are kept, not their contents, so protocolHeld() can
  // tell whether Release receives the very same variables.
  event.slots[0] = converted;
  event.slots[1] = flagsCopy;
  event.slots[2] = rowBuffer;
  event.slots[3] = palette;
  event.bitmap = bitmap;
  event.argA = hostArgA;
  event.argB = hostArgB;
  host.events.push_back(event);

  // Rows padded to 32 bits at the depth asked for, as a host makes them.
  uint32_t bits = targetDepth >= 1 && targetDepth <= 32 ? static_cast<uint32_t>(targetDepth) : 32;
  host.converted.width = bitmap->width;
  host.converted.height = bitmap->height;
  host.converted.bitsPerPixel = bits;
  // Width 10 at 1 bit needs 2 bytes, padded to 4; extraRowBytes of 8 makes the row 12.
  host.converted.bytesPerLine =
      static_cast<uint32_t>(xwdtest::paddedRowBytes(bitmap->width, bits)) + host.extraRowBytes;
  host.rows.assign(bitmap->height, Bytes(host.converted.bytesPerLine));
  for (uint32_t r = 0; r < bitmap->height; ++r) {
    for (uint32_t k = 0; k < host.converted.bytesPerLine; ++k) host.rows[r][k] = rowByte(r, k);
  }
  host.rowBuffer.assign(host.converted.bytesPerLine, 0);
  *converted = &host.converted;
  *rowBuffer = host.rowBuffer.data();
  *palette = &host.palette;
  return host.convertResult;
}

int32_t XWD_CALL onRelease(BitmapRecord* bitmap, BitmapRecord** converted, uint32_t* flagsCopy,
                           uint8_t** rowBuffer, PaletteRecord** palette) {
  Event event{Kind::Release};
  // Read again at release time, so a change to the flags copy since Convert shows up in
  // protocolHeld().
  event.flags = *flagsCopy;
  event.slots[0] = converted;
  event.slots[1] = flagsCopy;
  event.slots[2] = rowBuffer;
  event.slots[3] = palette;
  event.bitmap = bitmap;
  current->events.push_back(event);
  return 0;  // ignored by the filter
}

int32_t XWD_CALL onGetRow(BitmapRecord* bitmap, BitmapRecord* converted, uint8_t* rowBuffer,
                          uint32_t rowIndex, int32_t one, uint32_t flags, void* hostArgA,
                          void* hostArgB, PaletteRecord* palette) {
  FakeHost& host = *current;
  Event event{Kind::GetRow};
  event.row = rowIndex;
  event.flags = flags;
  event.one = one;
  event.values[0] = converted;
  event.values[1] = rowBuffer;
  event.values[2] = palette;
  event.bitmap = bitmap;
  event.argA = hostArgA;
  event.argB = hostArgB;
  host.events.push_back(event);
  // Counted before the hook and the lookup, so the first call is 1 and matches key 1 in
  // getRowResults.
  int call = ++host.getRowCalls;
  // The hook runs before the copy, so changes it makes to rows or getRowResults affect this very
  // call.
  if (host.onRow) host.onRow(host);
  // An index past the last row leaves the buffer untouched, though the call is still logged and
  // still returns its result.
  if (rowIndex < host.rows.size()) {
    std::copy(host.rows[rowIndex].begin(), host.rows[rowIndex].end(), rowBuffer);
  }
  auto result = host.getRowResults.find(call);
  return result == host.getRowResults.end() ? 1 : result->second;
}

}  // namespace

Bytes be32(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) xwdtest::putBe32(out, v);
  return out;
}

Bytes be16(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) xwdtest::putBe16(out, v);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sum wraps modulo 256: row 1, k 2 gives 53 + 22 + 90 = 165, or 0xA5.
uint8_t rowByte(uint32_t row, uint32_t k) {
  return static_cast<uint8_t>(row * 0x35 + k * 0x0B + 0x5A);
}

FakeHost::FakeHost(uint32_t format, int32_t requested, uint32_t width, uint32_t height,
                   uint32_t hostDepth) {
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = hostDepth;
  bitmap.bytesPerLine = static_cast<uint32_t>(xwdtest::paddedRowBytes(width, hostDepth));
  for (uint32_t i = 0; i < 256; ++i) {
    // The reserved byte is set to show that the filter does not read it.
    palette.entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3 + 1),
                          static_cast<uint8_t>(255 - i), 0xCC};
  }
  palette.count = 256;
  request.fileName = fileName.c_str();
  request.bitmap = &bitmap;
  request.bitsPerPixel = requested;
  request.format = format;
  request.flags = 0x20;
  request.hostArgA = &hostArgA;
  request.hostArgB = &hostArgB;
  request.convertCallback = onConvert;
  request.releaseCallback = onRelease;
  request.getRowCallback = onGetRow;
}

int32_t FakeHost::save() {
  // Taken afresh because assigning to fileName after construction can invalidate the pointer
  // stored there.
  request.fileName = fileName.c_str();
  // Callbacks dereference this without a check, so they work only while fltSave runs, and for one
  // host at a time.
  current = this;
  int32_t result = fltSave(&request);
  current = nullptr;
  return result;
}

std::string FakeHost::trace() const {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case Kind::Convert:
        out += "C" + std::to_string(e.depth);
        break;
      case Kind::Release:
        out += "R";
        break;
      case Kind::GetRow:
        out += "G" + std::to_string(e.row);
        break;
    }
  }
  return out;
}

// A row fetched twice appears twice. Contents come from rows as it stands now, and at() throws for
// an index that was never a row.
Bytes FakeHost::rowsInFetchOrder() const {
  Bytes out;
  for (const Event& e : events) {
    if (e.kind == Kind::GetRow) out = out + rows.at(e.row);
  }
  return out;
}

// Walks the log with `convert` pointing at the open Convert event, or null when none is open.
// Stops at the first breach and names the event; an empty log passes.
testing::AssertionResult FakeHost::protocolHeld() const {
  const Event* convert = nullptr;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    std::string at = "event " + std::to_string(i) + " of [" + trace() + "]: ";
    if (e.bitmap != &bitmap) return testing::AssertionFailure() << at << "not the host bitmap";
    switch (e.kind) {
      case Kind::Convert:
        if (convert != nullptr) return testing::AssertionFailure() << at << "Convert unreleased";
        if (e.one != 1 || e.argA != &hostArgA || e.argB != &hostArgB) {
          return testing::AssertionFailure() << at << "Convert arguments";
        }
        convert = &e;
        break;
      case Kind::Release:
        if (convert == nullptr) return testing::AssertionFailure() << at << "Release alone";
        if (!std::equal(std::begin(e.slots), std::end(e.slots), std::begin(convert->slots))) {
          return testing::AssertionFailure() << at << "Release slots differ from Convert's";
        }
        if (e.flags != convert->flags) return testing::AssertionFailure() << at << "flags copy";
        convert = nullptr;
        break;
      case Kind::GetRow:
        if (convert == nullptr) return testing::AssertionFailure() << at << "GetRow outside";
        // Compared with the host's present buffer, so rowBuffer must not have been reallocated
        // since the rows were fetched.
        if (e.values[0] != &converted || e.values[1] != rowBuffer.data() ||
            e.values[2] != &palette || e.one != 1 || e.argA != request.hostArgA ||
            e.argB != request.hostArgB) {
          return testing::AssertionFailure() << at << "GetRow arguments";
        }
        break;
    }
  }
  if (convert != nullptr) return testing::AssertionFailure() << "Convert never released";
  return testing::AssertionSuccess();
}

Bytes fileOf(const std::string& name) {
  return coredouble::hasFile(name) ? coredouble::fileBytes(name) : Bytes{};
}

}  // namespace writertest
