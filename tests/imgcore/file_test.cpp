// SPDX-License-Identifier: MIT
// The files of the real imgcore: open modes, buffered reads and writes
// against a plain in-memory model, seeks, short reads and bad handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/imgcore.h"
#include "imgcore/imgcore_host.h"
#include "imgcore_test_util.h"

namespace {

using imgcoretest::diskBytes;
using imgcoretest::pattern;
using imgcoretest::putDiskBytes;

constexpr uint32_t WINDOW = 64 * 1024;  // imgcore's buffer size, for crossing its edges

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class FileTest : public imgcoretest::ScratchTest {};

struct OpenCase {
  const char* label;
  uint32_t access;
  uint32_t permission;
  bool exists;  // the file is there before the open
  bool opens;
};

const OpenCase OPEN_CASES[] = {
    {"load_existing", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION, true, true},
    {"load_missing", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION, false, false},
    {"save_missing_creates", CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION, false, true},
    {"save_existing", CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION, true, true},
    {"read_write_missing", CORE_ACCESS_READ_WRITE, CORE_SAVE_PERMISSION, false, false},
    {"write_only_creates", CORE_ACCESS_WRITE_ONLY | CORE_ACCESS_CREATE, CORE_SAVE_PERMISSION, false,
     true},
    {"exclusive_missing", CORE_SAVE_ACCESS | CORE_ACCESS_EXCLUSIVE, CORE_SAVE_PERMISSION, false,
     true},
    {"exclusive_existing", CORE_SAVE_ACCESS | CORE_ACCESS_EXCLUSIVE, CORE_SAVE_PERMISSION, true,
     false},
    {"exclusive_without_create", CORE_ACCESS_READ_WRITE | CORE_ACCESS_EXCLUSIVE,
     CORE_SAVE_PERMISSION, true, false},
    {"both_directions", CORE_ACCESS_READ_WRITE | CORE_ACCESS_WRITE_ONLY, CORE_SAVE_PERMISSION, true,
     false},
    {"truncate_read_only", CORE_ACCESS_TRUNCATE, CORE_LOAD_PERMISSION, true, false},
    {"unknown_access_append", 0x008, CORE_LOAD_PERMISSION, true, false},
    {"unknown_access_binary", 0x8000, CORE_LOAD_PERMISSION, true, false},
    {"unknown_permission", CORE_LOAD_ACCESS, 0x001, true, false},
};

TEST_F(FileTest, OpenModes) {
  for (const OpenCase& c : OPEN_CASES) {
    SCOPED_TRACE(c.label);
    std::string name = path(c.label);
    if (c.exists) putDiskBytes(name, bytesOf("0123456789"));
    CoreFile file = coreOpenFile(name.c_str(), c.access, c.permission);
    EXPECT_EQ(file != CORE_FILE_INVALID, c.opens);
    if (file != CORE_FILE_INVALID) {
      EXPECT_EQ(coreCloseFile(file), 1);
    }
    bool created = !c.exists && c.opens;
    EXPECT_EQ(std::filesystem::exists(name), c.exists || created);
    if (c.exists) {
      EXPECT_EQ(diskBytes(name), bytesOf("0123456789"));
    }
    if (created) {
      EXPECT_TRUE(diskBytes(name).empty());
    }
  }
}

TEST_F(FileTest, RefusesNamesThatAreNotFiles) {
  EXPECT_EQ(coreOpenFile(nullptr, CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION), CORE_FILE_INVALID);
  EXPECT_EQ(coreOpenFile(nullptr, CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION), CORE_FILE_INVALID);
  EXPECT_EQ(coreOpenFile(dir_.string().c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION),
            CORE_FILE_INVALID);
  // The name is used as given: no expansion of wildcards or variables.
  putDiskBytes(path("a1"), bytesOf("x"));
  EXPECT_EQ(coreOpenFile(path("a?").c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION),
            CORE_FILE_INVALID);
  EXPECT_EQ(coreOpenFile("$HOME", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION), CORE_FILE_INVALID);
}

struct WriteCase {
  const char* label;
  uint32_t access;
  uint32_t permission;
  uint32_t written;   // what writing "AB" at the start reports
  const char* read;   // what reading 3 bytes from the start then gives
  const char* after;  // the file once closed
};

const WriteCase WRITE_CASES[] = {
    {"load_refuses_write", CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION, 0, "012", "0123456789"},
    // Opened as a save opens it, a file is written in place: the rest stays.
    {"save_open_keeps_the_rest", CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION, 2, "AB2", "AB23456789"},
    {"update_keeps_the_rest", CORE_ACCESS_READ_WRITE, CORE_SAVE_PERMISSION, 2, "AB2", "AB23456789"},
    {"truncate_empties", CORE_SAVE_ACCESS | CORE_ACCESS_TRUNCATE, CORE_SAVE_PERMISSION, 2, "AB",
     "AB"},
    {"write_only_refuses_read", CORE_ACCESS_WRITE_ONLY, CORE_SAVE_PERMISSION, 2, "", "AB23456789"},
};

TEST_F(FileTest, WhatAModeAllows) {
  for (const WriteCase& c : WRITE_CASES) {
    SCOPED_TRACE(c.label);
    std::string name = path(c.label);
    putDiskBytes(name, bytesOf("0123456789"));
    CoreFile file = coreOpenFile(name.c_str(), c.access, c.permission);
    ASSERT_NE(file, CORE_FILE_INVALID);
    EXPECT_EQ(coreWriteFile(file, "AB", 2), c.written);
    EXPECT_EQ(coreSeekFile(file, 0, 0), 0);
    char got[3] = {};
    uint32_t n = coreReadFile(file, got, 3);
    EXPECT_EQ(std::string(got, n), c.read);
    EXPECT_EQ(coreCloseFile(file), 1);
    EXPECT_EQ(diskBytes(name), bytesOf(c.after));
  }
}

// A write of nothing ends the file where the handle is: a save over a
// longer file leaves exactly what it wrote, however its writes were placed
// (large and small, across buffer edges, rewritten), and bytes held in
// buffers past the end are gone too.
TEST_F(FileTest, WriteOfNothingEndsTheFileThere) {
  const struct {
    const char* label;
    uint32_t body;       // bytes written behind a 16-byte header
    uint32_t oldLength;  // the file there before
  } cases[] = {{"small", 100, 5000},
               {"across_windows", 3 * WINDOW + 17, 5 * WINDOW},
               {"longer_than_before", WINDOW + 1, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = path(c.label);
    putDiskBytes(name, std::vector<uint8_t>(c.oldLength, 0xAA));
    std::vector<uint8_t> body = pattern(c.body, 7);
    CoreFile file = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
    ASSERT_NE(file, CORE_FILE_INVALID);
    ASSERT_EQ(coreWriteFile(file, "................", 16), 16u);
    ASSERT_EQ(coreWriteFile(file, body.data(), c.body), c.body);
    // Buffered bytes past the end, then the end set before them.
    ASSERT_EQ(coreWriteFile(file, "tail", 4), 4u);
    ASSERT_EQ(coreSeekFile(file, 0, 0), 0);
    ASSERT_EQ(coreWriteFile(file, "0123456789abcdef", 16), 16u);
    ASSERT_EQ(coreSeekFile(file, 16 + c.body, 0), 0);
    EXPECT_EQ(coreWriteFile(file, "", 0), 0u);
    char after[4];
    EXPECT_EQ(coreReadFile(file, after, 4), 0u);
    EXPECT_EQ(coreCloseFile(file), 1);
    std::vector<uint8_t> expected = bytesOf("0123456789abcdef");
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(diskBytes(name), expected);
  }
}

// A host writing in place through a save's open, without that write of
// nothing, loses nothing it did not write over.
TEST_F(FileTest, InPlaceWriteKeepsTheOtherBytes) {
  std::string name = path("in_place");
  std::vector<uint8_t> old = pattern(1000, 3);
  putDiskBytes(name, old);
  CoreFile file = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  ASSERT_EQ(coreWriteFile(file, "WXYZ", 4), 4u);
  EXPECT_EQ(coreCloseFile(file), 1);
  std::copy_n("WXYZ", 4, old.begin());
  EXPECT_EQ(diskBytes(name), old);
}

TEST_F(FileTest, CreatedFileIsWritableWhenPermissionSaysSo) {
  const struct {
    uint32_t permission;
    bool ownerWrite;
  } cases[] = {{CORE_PERMISSION_WRITE, true},
               {CORE_PERMISSION_READ, false},
               {CORE_PERMISSION_READ | CORE_PERMISSION_WRITE, true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permission);
    std::string name = path("created" + std::to_string(i++));
    CoreFile file = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, c.permission);
    ASSERT_NE(file, CORE_FILE_INVALID);
    EXPECT_EQ(coreWriteFile(file, "xyz", 3), 3u);  // the open itself may still write
    EXPECT_EQ(coreCloseFile(file), 1);
    auto perms = std::filesystem::status(name).permissions();
    EXPECT_EQ((perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none,
              c.ownerWrite);
    EXPECT_EQ(diskBytes(name), bytesOf("xyz"));
  }
}

// What a file should hold after a run of calls, kept in memory.
struct Model {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;

  uint32_t read(uint8_t* out, uint32_t count) {
    uint64_t available = position < bytes.size() ? bytes.size() - position : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, available));
    if (n == 0) return 0;
    std::copy_n(bytes.begin() + static_cast<long>(position), n, out);
    position += n;
    return n;
  }
  void write(const uint8_t* data, uint32_t count) {
    if (bytes.size() < position + count) bytes.resize(static_cast<size_t>(position + count), 0);
    std::copy_n(data, count, bytes.begin() + static_cast<long>(position));
    position += count;
  }
  int32_t seek(uint32_t offset, int32_t origin) {
    int64_t base = origin == 1   ? static_cast<int64_t>(position)
                   : origin == 2 ? static_cast<int64_t>(bytes.size())
                                 : 0;
    int64_t distance = origin == 0 ? static_cast<int64_t>(offset)
                                   : static_cast<int64_t>(static_cast<int32_t>(offset));
    if (base + distance < 0) return -1;
    position = static_cast<uint64_t>(base + distance);
    return 0;
  }
};

enum class Op { Read, Write, Seek };

struct Step {
  Op op;
  int64_t offset;  // Seek
  int32_t origin;  // Seek
  uint32_t count;  // Read, Write
};

// Runs one step on the handle and on the model and compares what each gave.
void runStep(CoreFile file, Model& model, const Step& step, uint32_t seed) {
  if (step.op == Op::Seek) {
    uint32_t offset = static_cast<uint32_t>(step.offset);
    EXPECT_EQ(coreSeekFile(file, offset, step.origin), model.seek(offset, step.origin));
  } else if (step.op == Op::Write) {
    std::vector<uint8_t> data = pattern(step.count, seed);
    model.write(data.data(), step.count);
    EXPECT_EQ(coreWriteFile(file, data.data(), step.count), step.count);
  } else {
    std::vector<uint8_t> want(step.count), got(step.count, 0xEE);
    uint32_t wantCount = model.read(want.data(), step.count);
    uint32_t gotCount = coreReadFile(file, got.data(), step.count);
    ASSERT_EQ(gotCount, wantCount);
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + wantCount, got.begin()));
    EXPECT_TRUE(
        std::all_of(got.begin() + gotCount, got.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// Reads, writes and seeks that cross the buffer's edges, overwrite buffered
// and unbuffered bytes, read past the end and leave a hole.
const Step SCRIPT[] = {
    {Op::Write, 0, 0, 100000},                                // more than one buffer at once
    {Op::Seek, 10, 0, 0},          {Op::Read, 0, 0, 200000},  // short: to the end
    {Op::Read, 0, 0, 10},                                     // at the end
    {Op::Seek, WINDOW - 6, 0, 0},  {Op::Write, 0, 0, 20},     // across a buffer edge
    {Op::Seek, WINDOW - 36, 0, 0}, {Op::Read, 0, 0, 100},
    {Op::Seek, -50, 1, 0},         {Op::Read, 0, 0, 30},
    {Op::Seek, 3, 0, 0},           {Op::Write, 0, 0, 7},  // into bytes just read
    {Op::Seek, 0, 0, 0},           {Op::Read, 0, 0, 16},
    {Op::Seek, 120000, 0, 0},      {Op::Read, 0, 0, 10},     // past the end
    {Op::Write, 0, 0, 5},                                    // leaves a hole
    {Op::Seek, 99990, 0, 0},       {Op::Read, 0, 0, 40000},  // data, hole, data, end
    {Op::Seek, -3, 2, 0},          {Op::Read, 0, 0, 10},
    {Op::Seek, 1000, 0, 0},        {Op::Write, 0, 0, 70000},  // large, over buffered bytes
    {Op::Seek, 990, 0, 0},         {Op::Read, 0, 0, 100},
    {Op::Seek, 30000, 0, 0},       {Op::Write, 0, 0, 40000},  // buffered, across an edge
    {Op::Write, 0, 0, 1},          {Op::Read, 0, 0, 3},       // write then read on
    {Op::Seek, -1, 0, 0},          {Op::Read, 0, 0, 1},       // far past the end
    {Op::Seek, 0, 0, 0},           {Op::Read, 0, 0, 130000},
    {Op::Seek, 0, 0, 0},           {Op::Read, 0, 0, 1},  // after a direct read
};

TEST_F(FileTest, InterleavedCallsMatchAPlainFile) {
  std::string name = path("script");
  CoreFile file = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  Model model;
  uint32_t seed = 0;
  for (const Step& step : SCRIPT) {
    SCOPED_TRACE(seed);
    runStep(file, model, step, ++seed);
  }
  EXPECT_EQ(coreCloseFile(file), 1);
  EXPECT_EQ(diskBytes(name), model.bytes);
}

// Long random runs on a file larger than every buffer together, so that
// buffers with unstored writes are pushed out and refilled.
TEST_F(FileTest, RandomCallsMatchAPlainFile) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::string name = path("random" + std::to_string(seed));
    Model model;
    model.bytes = pattern(40 * WINDOW, seed);
    putDiskBytes(name, model.bytes);
    CoreFile file = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
    ASSERT_NE(file, CORE_FILE_INVALID);
    std::mt19937 random(seed);
    auto below = [&](uint64_t n) { return static_cast<uint32_t>(random() % n); };
    for (uint32_t i = 0; i < 2000; ++i) {
      Step step{};
      uint32_t kind = below(10);
      step.op = kind < 4 ? Op::Seek : kind < 7 ? Op::Read : Op::Write;
      uint32_t size = below(10);
      step.count = size < 6 ? 1 + below(64) : size < 9 ? 64 + below(3 * WINDOW / 2) : 2 * WINDOW;
      step.origin = static_cast<int32_t>(below(3));
      if (step.origin == 0) {
        step.offset = below(model.bytes.size() + 2 * WINDOW);
      } else {
        step.offset = static_cast<int64_t>(below(4 * WINDOW)) - 3 * static_cast<int64_t>(WINDOW);
      }
      runStep(file, model, step, seed * 10000 + i);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(coreCloseFile(file), 1);
    EXPECT_EQ(diskBytes(name), model.bytes);
  }
}

// Rows of several bit planes read in turn, as an XY image is merged: each
// plane keeps its own buffered place, also with more planes than buffers.
TEST_F(FileTest, ReadsRowsOfManyPlanesInTurn) {
  const struct {
    uint32_t planes, rowBytes, rows;
  } cases[] = {{24, 512, 200}, {40, 300, 300}, {8, 37, 10}, {3, 70000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planes);
    uint32_t planeBytes = c.rowBytes * c.rows;
    std::vector<uint8_t> bytes = pattern(size_t{planeBytes} * c.planes + 5, c.planes);
    std::string name = path("planes" + std::to_string(c.planes));
    putDiskBytes(name, bytes);
    CoreFile file = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
    ASSERT_NE(file, CORE_FILE_INVALID);
    std::vector<uint8_t> row(c.rowBytes);
    uint32_t wrong = 0;
    for (uint32_t r = 0; r < c.rows; ++r) {
      for (uint32_t p = 0; p < c.planes; ++p) {
        uint32_t at = p * planeBytes + r * c.rowBytes;
        EXPECT_EQ(coreSeekFile(file, at, 0), 0);
        EXPECT_EQ(coreReadFile(file, row.data(), c.rowBytes), c.rowBytes);
        if (!std::equal(row.begin(), row.end(), bytes.begin() + at)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(coreCloseFile(file), 1);
  }
}

TEST_F(FileTest, ShortReadAtTheEnd) {
  std::vector<uint8_t> bytes = pattern(37, 5);
  std::string name = path("short");
  putDiskBytes(name, bytes);
  const struct {
    uint32_t at, count, got;
  } cases[] = {{0, 100, 37}, {30, 10, 7}, {36, 1, 1}, {37, 1, 0}, {1000, 5, 0}, {0, 37, 37}};
  CoreFile file = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(coreSeekFile(file, c.at, 0), 0);
    std::vector<uint8_t> got(c.count);
    ASSERT_EQ(coreReadFile(file, got.data(), c.count), c.got);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.got, bytes.begin() + c.at));
    EXPECT_EQ(coreReadFile(file, got.data(), c.count), 0u);  // nothing more
  }
  EXPECT_EQ(coreCloseFile(file), 1);
}

TEST_F(FileTest, RefusedSeeksLeaveThePosition) {
  std::vector<uint8_t> bytes = pattern(10, 9);
  std::string name = path("seek");
  putDiskBytes(name, bytes);
  CoreFile file = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  ASSERT_EQ(coreSeekFile(file, 4, 0), 0);
  const struct {
    uint32_t offset;
    int32_t origin;
  } refused[] = {{static_cast<uint32_t>(-5), 1}, {static_cast<uint32_t>(-11), 2}, {0, 3}, {0, -1}};
  for (const auto& c : refused) EXPECT_EQ(coreSeekFile(file, c.offset, c.origin), -1);
  uint8_t got = 0;
  EXPECT_EQ(coreReadFile(file, &got, 1), 1u);
  EXPECT_EQ(got, bytes[4]);
  EXPECT_EQ(coreCloseFile(file), 1);
}

TEST_F(FileTest, UnknownHandlesAreHarmless) {
  std::string name = path("closed");
  putDiskBytes(name, bytesOf("abc"));
  CoreFile closed = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
  ASSERT_NE(closed, CORE_FILE_INVALID);
  EXPECT_EQ(coreCloseFile(closed), 1);
  for (CoreFile file : {CORE_FILE_INVALID, CoreFile{0}, CoreFile{0x7654321}, closed}) {
    SCOPED_TRACE(file);
    char buffer[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(coreReadFile(file, buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer, 4), "qqqq");
    EXPECT_EQ(coreWriteFile(file, "zz", 2), 0u);
    EXPECT_EQ(coreSeekFile(file, 0, 0), -1);
    EXPECT_EQ(coreCloseFile(file), 0);
  }
  EXPECT_EQ(diskBytes(name), bytesOf("abc"));
}

TEST_F(FileTest, HandlesAreDistinct) {
  std::string name = path("many");
  putDiskBytes(name, bytesOf("abc"));
  std::vector<CoreFile> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION));
    EXPECT_NE(files.back(), CORE_FILE_INVALID);
  }
  std::vector<CoreFile> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Each handle has its own position.
  char first = 0;
  EXPECT_EQ(coreSeekFile(files[0], 2, 0), 0);
  EXPECT_EQ(coreReadFile(files[1], &first, 1), 1u);
  EXPECT_EQ(first, 'a');
  for (CoreFile file : files) EXPECT_EQ(coreCloseFile(file), 1);
}

#if !defined(_WIN32)
// A device that is always full: a write that stays buffered is reported
// lost on close, and after a failure no write is taken. Windows has no such
// device.
TEST(FileFullTest, LostWritesShow) {
  const char* full = "/dev/full";
  ASSERT_TRUE(std::filesystem::exists(full)) << "this test needs Linux's /dev/full";
  std::vector<uint8_t> big(2 * WINDOW, 1);
  CoreFile buffered = coreOpenFile(full, CORE_ACCESS_READ_WRITE, CORE_SAVE_PERMISSION);
  ASSERT_NE(buffered, CORE_FILE_INVALID);
  EXPECT_EQ(coreWriteFile(buffered, big.data(), 100), 100u);
  EXPECT_EQ(coreCloseFile(buffered), -1);
  CoreFile direct = coreOpenFile(full, CORE_ACCESS_READ_WRITE, CORE_SAVE_PERMISSION);
  ASSERT_NE(direct, CORE_FILE_INVALID);
  EXPECT_EQ(coreWriteFile(direct, big.data(), 2 * WINDOW), 0u);
  EXPECT_EQ(coreWriteFile(direct, big.data(), 10), 0u);
  EXPECT_EQ(coreCloseFile(direct), -1);
  // Rows of a file far larger than the buffers, whose windows are stored
  // behind the caller: once one of those stores fails, writes stop being
  // taken, and the close says so.
  CoreFile behind = coreOpenFile(full, CORE_ACCESS_READ_WRITE, CORE_SAVE_PERMISSION);
  ASSERT_NE(behind, CORE_FILE_INVALID);
  const uint64_t total = 100 * WINDOW;
  uint64_t taken = 0;
  for (uint64_t at = 0; at < total; at += 4096) taken += coreWriteFile(behind, big.data(), 4096);
  EXPECT_LT(taken, total);
  EXPECT_EQ(coreWriteFile(behind, big.data(), 10), 0u);
  EXPECT_EQ(coreCloseFile(behind), -1);
}
#endif

TEST(AllocTest, BlocksAndNull) {
  void* empty1 = coreAlloc(0);
  void* empty2 = coreAlloc(0);
  ASSERT_NE(empty1, nullptr);
  ASSERT_NE(empty2, nullptr);
  EXPECT_NE(empty1, empty2);
  for (uint32_t size : {1u, 37u, 1u << 20}) {
    auto* block = static_cast<uint8_t*>(coreAlloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, size);  // the whole size is usable
    EXPECT_EQ(block[size - 1], 0x5A);
    EXPECT_EQ(coreFree(block), 1);
  }
  EXPECT_EQ(coreFree(empty1), 1);
  EXPECT_EQ(coreFree(empty2), 1);
  EXPECT_EQ(coreFree(nullptr), 0);
}

}  // namespace
