// SPDX-License-Identifier: MIT
// A fake host for saves: it owns a bitmap, converts it on request to the
// depth the filter asks for (rows padded to 32 bits), hands rows out
// through the GetRowCallback and records every callback it receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/xwdhost.h"

namespace writertest {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, as XWD stores numbers.
Bytes be32(std::initializer_list<uint32_t> values);
Bytes be16(std::initializer_list<uint32_t> values);
Bytes operator+(Bytes a, const Bytes& b);

// Byte k of converted row r: differs between rows and along a row, so a
// swapped, reordered or shifted row shows.
uint8_t rowByte(uint32_t row, uint32_t k);

enum class Kind { Convert, Release, GetRow };

struct Event {
  Kind kind;
  int32_t depth = 0;           // Convert: target depth asked for
  uint32_t row = 0;            // GetRow: row index
  uint32_t flags = 0;          // Convert, Release: *flagsCopy; GetRow: flags
  int32_t one = 0;             // Convert, GetRow: the constant argument
  const void* slots[4] = {};   // Convert, Release: converted, flags, row, palette addresses
  const void* values[3] = {};  // GetRow: converted, row buffer, palette as received
  const void* bitmap = nullptr;
  const void* argA = nullptr;
  const void* argB = nullptr;
};

struct FakeHost {
  // hostWidth x hostHeight at hostDepth, saved as `format` at `requested`.
  FakeHost(uint32_t format, int32_t requested, uint32_t width, uint32_t height,
           uint32_t hostDepth = 24);
  // The request points into the host itself.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  SaveRequest request{};
  BitmapRecord bitmap{};     // the host's own bitmap
  BitmapRecord converted{};  // filled by the ConvertCallback
  Bytes rowBuffer;
  PaletteRecord palette{};
  std::vector<Bytes> rows;  // rows of the converted bitmap
  std::string fileName = "out.xwd";
  int hostArgA = 0;
  int hostArgB = 0;

  int32_t convertResult = 1;
  uint32_t extraRowBytes = 0;            // padding the conversion adds to each row
  std::function<void(FakeHost&)> onRow;  // runs inside every GetRowCallback
  std::map<int, int32_t> getRowResults;  // by GetRow call, counted from 1
  int getRowCalls = 0;
  std::vector<Event> events;

  // Runs fltSave on the request.
  int32_t save();
  // "C<depth>" for Convert, "G<row>" for GetRow, "R" for Release.
  std::string trace() const;
  // The rows the filter should have written, in fetch order.
  Bytes rowsInFetchOrder() const;
  // Convert and Release paired and given the same slots; every GetRow
  // between them and given what Convert produced and the request's fields.
  testing::AssertionResult protocolHeld() const;
};

// Names a parameterised case by its `name` field.
struct ByName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

// The file written through the test double (empty when there is none).
Bytes fileOf(const std::string& name);

}  // namespace writertest
