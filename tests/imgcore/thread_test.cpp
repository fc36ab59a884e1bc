// SPDX-License-Identifier: MIT
// imgcore's handle and palette tables used from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/imgcore.h"
#include "imgcore/imgcore_host.h"
#include "imgcore_test_util.h"

namespace {

// Several threads open, write and read files or make and release palettes at once, and the main
// thread judges the outcome after joining them. Workers report through an atomic counter or a
// vector slot picked by their thread number, so the tests need no lock of their own. THREADS and
// OPS set both the load and the expected totals: 4 threads with 300 rounds make 1200 records or
// kept palettes.
constexpr int THREADS = 4;
constexpr uint32_t OPS = 300;

class ThreadTest : public imgcoretest::ScratchTest {};

// Each thread writes records into its own file through one handle and reads
// each back through handles it opens and closes meanwhile.
TEST_F(ThreadTest, HandlesFromSeveralThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      std::string name = path("thread" + std::to_string(t));
      CoreFile writer = coreOpenFile(name.c_str(), CORE_SAVE_ACCESS, CORE_SAVE_PERMISSION);
      if (writer == CORE_FILE_INVALID) {
        ++wrong;
        return;
      }
      for (uint32_t i = 0; i < OPS; ++i) {
        // Thread number and round together make each record unique, so data from another file or
        // an earlier round does not match.
        uint32_t record[2] = {static_cast<uint32_t>(t), i};
        if (coreWriteFile(writer, record, sizeof record) != sizeof record) ++wrong;
        // Moving by 0 from the current place leaves the next write where it was. Without this step
        // the reader opened next could miss a record that is still buffered.
        if (coreSeekFile(writer, 0, 1) != 0) ++wrong;  // stores what was written
        CoreFile reader = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
        uint32_t back[2] = {};
        // The conditions run in order and stop at the first failure, so a round adds at most one
        // here. Record i starts at byte i * 8.
        if (reader == CORE_FILE_INVALID || reader == writer ||
            coreSeekFile(reader, i * 8, 0) != 0 ||
            coreReadFile(reader, back, sizeof back) != sizeof back ||
            std::memcmp(back, record, sizeof back) != 0 || coreCloseFile(reader) != 1) {
          ++wrong;
        }
      }
      if (coreCloseFile(writer) != 1) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < THREADS; ++t) {
    std::vector<uint8_t> bytes = imgcoretest::diskBytes(path("thread" + std::to_string(t)));
    // 300 records of 8 bytes make 2400; a lost or repeated write changes the size. Stopping here
    // also protects the copy of the last record below.
    ASSERT_EQ(bytes.size(), size_t{OPS} * 8);
    uint32_t last[2];
    std::memcpy(last, bytes.data() + bytes.size() - 8, 8);
    EXPECT_EQ(last[0], static_cast<uint32_t>(t));
    EXPECT_EQ(last[1], OPS - 1);
  }
}

// Threads sharing one handle each take whole reads: every record comes out
// exactly once.
TEST_F(ThreadTest, OneHandleReadByEveryThread) {
  constexpr uint32_t RECORDS = THREADS * OPS;
  std::vector<uint8_t> bytes(RECORDS * 4);
  // Each record holds its own index, so the sorted results must be exactly 0 to 1199.
  for (uint32_t i = 0; i < RECORDS; ++i) std::memcpy(bytes.data() + 4 * i, &i, 4);
  std::string name = path("shared");
  imgcoretest::putDiskBytes(name, bytes);
  CoreFile file = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  std::vector<std::vector<uint32_t>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // A read must copy its bytes and advance the shared position as one step; otherwise two
      // threads could get the same record or skip one. Each thread stops at its first read of
      // fewer than 4 bytes.
      uint32_t record = 0;
      while (coreReadFile(file, &record, 4) == 4) seen[static_cast<size_t>(t)].push_back(record);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  // Which thread gets which record is not fixed, so order is restored before comparing.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{RECORDS});
  for (uint32_t i = 0; i < RECORDS; ++i) EXPECT_EQ(all[i], i);
  EXPECT_EQ(coreCloseFile(file), 1);
}

// Threads make palettes of their own colours while others make and release
// theirs: no id is given twice and each palette keeps its maker's colours.
TEST(PaletteThreadTest, PalettesFromSeveralThreads) {
  std::vector<std::vector<CorePalette>> made(THREADS);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < OPS; ++i) {
        // The first entry names its maker: blue is the thread and green the low byte of the round,
        // so round 299 stores 43.
        RGBQuad colors[3] = {{static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0, 0},
                             {static_cast<uint8_t>(i >> 8), 0, 0, 0},
                             {1, 2, 3, 0}};
        CorePalette palette = coreCreatePaletteFromColors(colors, 1 + static_cast<int32_t>(i % 3));
        if (palette == CORE_PALETTE_NONE) ++wrong;
        // A failed palette is stored too, which keeps position i matched to round i for the checks
        // below.
        made[static_cast<size_t>(t)].push_back(palette);
        // This short-lived palette keeps ids being added and removed while other threads create
        // theirs.
        CorePalette passing = coreCreateGrayPalette(8);
        if (passing == CORE_PALETTE_NONE || coreReleasePalette(passing) != 1) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  std::vector<CorePalette> all;
  for (const auto& m : made) all.insert(all.end(), m.begin(), m.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (int t = 0; t < THREADS; ++t) {
    for (uint32_t i = 0; i < OPS; ++i) {
      CorePalette palette = made[static_cast<size_t>(t)][i];
      RGBQuad got[3] = {};
      // The size cycles through 1, 2 and 3 with the round, so a mixed-up id can show in the count
      // as well as in the colours.
      ASSERT_EQ(coreGetPaletteColors(palette, got, 3), 1 + static_cast<int32_t>(i % 3));
      EXPECT_EQ(got[0].blue, t);
      EXPECT_EQ(got[0].green, static_cast<uint8_t>(i));
      EXPECT_EQ(coreReleasePalette(palette), 1);
    }
  }
}

}  // namespace
